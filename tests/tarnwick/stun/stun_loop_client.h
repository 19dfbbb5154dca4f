// A small STUN client on the main loop for tests against real servers: one
// UDP socket on 127.0.0.1 watched by the loop, requests retransmitted on
// the StunTimer schedule by timer sources, and answers validated by the
// caller's STUN agent on the loop thread. Only datagrams that validate as
// the answer to the request in flight end an exchange.
#ifndef TESTS_TARNWICK_STUN_STUN_LOOP_CLIENT_H_
#define TESTS_TARNWICK_STUN_STUN_LOOP_CLIENT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

#include "tarnwick/mainloop/gmain.h"
#include "tarnwick/stun/stunagent.h"
#include "stun/usages/timer.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace stuntest {

// Turns socket and timer callbacks into one blocking call. exchange() hands the request to the
// loop thread and sleeps on a promise, which finish() sets from on_readable() or on_timer(),
// whichever ends the exchange first. The exchange fields have no lock: the loop thread writes
// them, and the caller reads the result only after the promise is set. done_ doubles as the
// in-flight flag, so one client can run only one exchange at a time.
class StunLoopClient {
 public:
  // A copied Result still has msg.buffer pointing into the original's bytes, so whoever keeps a
  // copy must repoint it.
  struct Result {
    bool answered = false;  // false: timed out
    unsigned int sends = 0;
    std::vector<uint8_t> bytes;
    StunMessage msg;  // validated answer; buffer points into bytes
  };

  StunLoopClient() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
    // on_readable() reads until recv fails; on a blocking socket that last recv would hang the
    // loop thread.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    socklen_t len = sizeof(local);
    // The bind asked for port 0, so the kernel picked the port and it has to be read back.
    getsockname(fd_, reinterpret_cast<struct sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
    loop_.runOnLoop([this] {
      GIOChannel* channel = g_io_channel_unix_new(fd_);
      watch_ = g_io_create_watch(channel, G_IO_IN);
      g_source_set_callback(watch_, &StunLoopClient::on_readable, this, nullptr);
      g_source_attach(watch_, loop_.context());
      g_io_channel_unref(channel);
    });
  }

  ~StunLoopClient() {
    // The sources are taken down on the thread that dispatches them, so no callback is midway
    // through using this object. The descriptor is closed last, since the watch polls it.
    loop_.runOnLoop([this] {
      cancel_timer();
      g_source_destroy(watch_);
      g_source_unref(watch_);
    });
    loop_.stop();
    close(fd_);
  }

  StunLoopClient(const StunLoopClient&) = delete;
  StunLoopClient& operator=(const StunLoopClient&) = delete;

  uint16_t port() const { return port_; }

  // Sends the finished request to server:port and waits for the answer the
  // agent validates, or the timer's time-out.
  const Result& exchange(StunAgent* agent, const uint8_t* request, size_t len, uint16_t server_port,
                         const char* server_ip = "127.0.0.1", unsigned int delay_ms = 200,
                         unsigned int retransmissions = 6) {
    std::promise<void> done;
    loop_.runOnLoop([&] {
      agent_ = agent;
      // Retransmissions resend this copy byte for byte, so they all carry the same transaction id.
      request_.assign(request, request + len);
      memset(&server_, 0, sizeof(server_));
      server_.sin_family = AF_INET;
      server_.sin_port = htons(server_port);
      inet_pton(AF_INET, server_ip, &server_.sin_addr);
      result_ = Result();
      done_ = &done;
      send();
      stun_timer_start(&timer_, delay_ms, retransmissions);
      arm_timer();
    });
    done.get_future().wait();
    // Refers to the member, which the next exchange() overwrites.
    return result_;
  }

 private:
  void send() {
    sendto(fd_, request_.data(), request_.size(), 0, reinterpret_cast<struct sockaddr*>(&server_),
           sizeof(server_));
    result_.sends++;
  }

  void arm_timer() {
    cancel_timer();
    timer_source_ = g_timeout_source_new(stun_timer_remainder(&timer_));
    g_source_set_callback(timer_source_, &StunLoopClient::on_timer, this, nullptr);
    g_source_attach(timer_source_, loop_.context());
  }

  void cancel_timer() {
    if (timer_source_ == nullptr) return;
    g_source_destroy(timer_source_);
    g_source_unref(timer_source_);
    timer_source_ = nullptr;
  }

  void finish(bool answered) {
    cancel_timer();
    result_.answered = answered;
    std::promise<void>* done = done_;
    // Cleared before set_value(): the promise lives on the stack of exchange(), which may return
    // at once, and callbacks that come later must find no exchange in flight.
    done_ = nullptr;
    if (done != nullptr) done->set_value();
  }

  static bool on_timer(void* data) {
    StunLoopClient* self = static_cast<StunLoopClient*>(data);
    if (self->done_ == nullptr) return false;
    switch (stun_timer_refresh(&self->timer_)) {
      case STUN_USAGE_TIMER_RETURN_TIMEOUT:
        self->finish(false);
        return false;
      case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
        self->send();
        break;
      // Woken before the interval ran out: nothing is sent, and the timer is armed again for what
      // remains.
      case STUN_USAGE_TIMER_RETURN_SUCCESS:
        break;
    }
    self->arm_timer();
    // Each timeout source fires once; arm_timer() has already replaced this one.
    return false;
  }

  static bool on_readable(GIOChannel*, GIOCondition, void* data) {
    StunLoopClient* self = static_cast<StunLoopClient*>(data);
    uint8_t buf[2048];
    ssize_t n;
    // An empty datagram returns 0 and must not end the draining, so only a negative result does.
    while ((n = recv(self->fd_, buf, sizeof(buf), 0)) >= 0) {
      if (self->done_ == nullptr) continue;
      std::vector<uint8_t> bytes(buf, buf + n);
      StunMessage msg;
      StunValidationStatus st =
          stun_agent_validate(self->agent_, &msg, bytes.data(), bytes.size(), nullptr, nullptr);
      // A datagram that fails validation is dropped without touching the timer, so a stray packet
      // neither ends nor prolongs the exchange.
      if (st != STUN_VALIDATION_SUCCESS && st != STUN_VALIDATION_UNKNOWN_ATTRIBUTE) continue;
      self->result_.bytes = std::move(bytes);
      self->result_.msg = msg;
      self->result_.msg.buffer = self->result_.bytes.data();
      self->finish(true);
    }
    return true;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  looptest::LoopThread loop_;
  GSource* watch_ = nullptr;
  GSource* timer_source_ = nullptr;
  StunAgent* agent_ = nullptr;
  std::vector<uint8_t> request_;
  struct sockaddr_in server_;
  StunTimer timer_;
  Result result_;
  std::promise<void>* done_ = nullptr;
};

}  // namespace stuntest

#endif  // TESTS_TARNWICK_STUN_STUN_LOOP_CLIENT_H_
