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

void ConnectionGate::onRead(bufferevent* bev, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_) return;
  switch (gate->phase_) {
    case Phase::kAnswering:
      return;  // the next request waits for this one's end
    case Phase::kMessage:
      gate->readCallback_(bev, gate->callbackArg_);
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
  readCallback_(bev_, callbackArg_);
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

void ConnectionGate::onWrite(bufferevent* bev, void* arg) {
  std::shared_ptr<ConnectionGate> gate = static_cast<ConnectionGate*>(arg)->shared_from_this();
  if (gate->closed_) return;
  gate->writeCallback_(bev, gate->callbackArg_);
  // libevhtp drops a kept-alive request once its answer left.
  if (gate->closed_ || gate->phase_ != Phase::kAnswering || gate->connection_->request != nullptr) return;
  gate->startHead();
  if (evbuffer_get_length(bufferevent_get_input(bev)) > 0) {
    bufferevent_trigger(bev, EV_READ, BEV_TRIG_IGNORE_WATERMARKS | BEV_TRIG_DEFER_CALLBACKS);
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
