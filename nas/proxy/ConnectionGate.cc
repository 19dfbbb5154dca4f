#include "nas/proxy/ConnectionGate.h"

#include <event2/buffer.h>

#include <algorithm>
#include <utility>

#include "nas/proxy/ForwardTiming.h"
#include "nas/proxy/OversizeRefusal.h"
#include "core/timer/TimerLibevent.h"

namespace {

constexpr unsigned kWhole = 200;
constexpr unsigned kUriTooLong = 414;
constexpr unsigned kHeadTooLarge = 431;

}  // namespace

std::shared_ptr<ConnectionGate> ConnectionGate::install(evhtp_connection_t* connection,
                                                        std::function<void(evhtp_connection_t*)> forget) {
  std::shared_ptr<ConnectionGate> gate(new ConnectionGate(connection, std::move(forget)));
  bufferevent_getcb(gate->bev_, &gate->readCallback_, &gate->writeCallback_, &gate->eventCallback_,
                    &gate->callbackArg_);
  bufferevent_setcb(gate->bev_, &ConnectionGate::onRead, &ConnectionGate::onWrite, &ConnectionGate::onEvent,
                    gate.get());
  // What waits behind a request, or a head, is read this far ahead.
  bufferevent_setwatermark(gate->bev_, EV_READ, 0, kMaxHead + 1);
  gate->timer_ = evtimer_new(bufferevent_get_base(gate->bev_), &ConnectionGate::onTimeout, gate.get());
  gate->armTimer();  // a new connection owes its first head at once
  return gate;
}

ConnectionGate::ConnectionGate(evhtp_connection_t* connection, std::function<void(evhtp_connection_t*)> forget)
    : connection_(connection), bev_(evhtp_connection_get_bev(connection)), forget_(std::move(forget)) {}

ConnectionGate::~ConnectionGate() {
  if (timer_ != nullptr) event_free(timer_);
}

void ConnectionGate::close() {
  closed_ = true;
  if (timer_ != nullptr) event_del(timer_);
}

void ConnectionGate::startHead() {
  phase_ = Phase::kHead;
  scanned_ = 0;
  lineStart_ = 0;
  lines_ = 0;
  begun_ = false;
}

void ConnectionGate::armTimer() {
  if (timer_ == nullptr || evtimer_pending(timer_, nullptr)) return;
  const timeval bound = timevalFromSeconds(ForwardTiming::headSeconds());
  evtimer_add(timer_, &bound);
}

void ConnectionGate::onRead(bufferevent*, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_) return;
  switch (gate->phase_) {
    case Phase::kAnswering:
      return;  // the next request waits for this one's end
    case Phase::kMessage:
      gate->handOn();
      return;
    case Phase::kHead:
      gate->readHead();
      return;
  }
}

void ConnectionGate::readHead() {
  const unsigned status = scanHead();
  if (status == 0) {
    armTimer();  // from the first byte of a kept-alive connection's next head
    return;
  }
  if (status != kWhole) {
    refuse(status);
    return;
  }
  event_del(timer_);
  phase_ = Phase::kMessage;
  handOn();
}

void ConnectionGate::handOn() {
  evbuffer* output = bufferevent_get_output(bev_);
  // With the write event on, libevent would arm it for an answer made in
  // libevhtp's callback, write it in the next turn of the loop and disarm
  // it; it is sent below instead. Not while an earlier answer is queued:
  // that one goes on libevent's way, in order.
  if (evbuffer_get_length(output) == 0) holdWrites();
  inCallback_ = true;
  readCallback_(bev_, callbackArg_);
  inCallback_ = false;
  if (closed_ || !holding_) return;
  if (evbuffer_get_length(output) > 0) {
    // The bufferevent keeps the front of its output frozen except while it
    // writes; with its write event off it does not write, and this write
    // takes the same steps.
    evbuffer_unfreeze(output, 1);
    evbuffer_write_atmost(output, bufferevent_getfd(bev_), bufferevent_get_max_single_write(bev_));
    evbuffer_freeze(output, 1);
    // What the socket did not take, or an error, goes libevent's way.
    if (evbuffer_get_length(output) > 0) {
      releaseWrites();
      return;
    }
    afterWrite();  // as libevent does once the output drained
  }
  // Still off: what comes later goes through wantWrites first, armed then
  // as it would be with bytes queued.
}

void ConnectionGate::holdWrites() {
  if (holding_) return;
  holding_ = true;
  bufferevent_disable(bev_, EV_WRITE);  // not armed with nothing queued: no system call
}

void ConnectionGate::releaseWrites() {
  if (!holding_) return;
  holding_ = false;
  bufferevent_enable(bev_, EV_WRITE);
}

unsigned ConnectionGate::scanHead() {
  evbuffer* input = bufferevent_get_input(bev_);
  const std::size_t length = evbuffer_get_length(input);
  const std::size_t limit = std::min(length, kMaxHead + 1);
  const unsigned char* bytes = limit > 0 ? evbuffer_pullup(input, static_cast<ev_ssize_t>(limit)) : nullptr;
  for (; scanned_ < limit; ++scanned_) {
    const unsigned char c = bytes[scanned_];
    if (!begun_ && (c == '\r' || c == '\n')) {
      lineStart_ = scanned_ + 1;  // blank lines before a request are allowed
      continue;
    }
    begun_ = true;
    if (c != '\n') {
      if (scanned_ - lineStart_ >= kMaxLine) return lines_ == 0 ? kUriTooLong : kHeadTooLarge;
      continue;
    }
    std::size_t line = scanned_ - lineStart_;
    if (line > 0 && bytes[scanned_ - 1] == '\r') --line;
    if (line == 0) return kWhole;
    ++lines_;
    lineStart_ = scanned_ + 1;
  }
  if (length > kMaxHead) return lines_ == 0 ? kUriTooLong : kHeadTooLarge;
  return 0;
}

void ConnectionGate::refuse(unsigned status) {
  close();
  evhtp_connection_t* connection = connection_;
  std::function<void(evhtp_connection_t*)> forget = forget_;
  // Taking the socket removes libevhtp's hooks: its end is not reported.
  bufferevent* bev = evhtp_connection_take_ownership(connection);
  evhtp_connection_free(connection);
  if (forget) forget(connection);
  OversizeRefusal::start(bev, status);
}

void ConnectionGate::onWrite(bufferevent*, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_) return;
  gate->afterWrite();
}

void ConnectionGate::afterWrite() {
  writeCallback_(bev_, callbackArg_);
  // libevhtp drops a kept-alive request once its answer left.
  if (closed_ || phase_ != Phase::kAnswering || connection_->request != nullptr) return;
  startHead();
  if (evbuffer_get_length(bufferevent_get_input(bev_)) > 0) {
    bufferevent_trigger(bev_, EV_READ, BEV_TRIG_IGNORE_WATERMARKS | BEV_TRIG_DEFER_CALLBACKS);
  }
}

void ConnectionGate::onEvent(bufferevent* bev, short events, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_) return;
  gate->eventCallback_(bev, events, gate->callbackArg_);
}

void ConnectionGate::onTimeout(evutil_socket_t, short, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_ || gate->phase_ != Phase::kHead) return;
  evhtp_connection_free(gate->connection_);  // its end hook closes the gate
}
