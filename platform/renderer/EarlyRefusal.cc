/*
 * Sends a bodiless HTTP answer on a libevent connection and then discards input until the peer
 * closes, an error occurs or a timeout fires. start hands the new object to the three callbacks;
 * onWrite closes the sending half, and onEvent deletes the object. The constructor and destructor
 * keep the Live set in step, so that set must outlive its refusals.
 */
#include "platform/renderer/EarlyRefusal.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <sys/socket.h>

#include <string>

namespace platform::renderer {

namespace {

const char* reasonOf(unsigned status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    default:
      return "Refused";
  }
}

}  // namespace

void EarlyRefusal::start(bufferevent* bev, unsigned status, const char* headers, Live& live) {
  if (bev == nullptr) return;
  auto* refusal = new EarlyRefusal(bev, live);
  const timeval linger{kLingerSeconds, 0};
  bufferevent_set_timeouts(bev, &linger, &linger);
  // With a low mark of 0 the write callback waits until the output is empty, which onWrite relies
  // on before it shuts the sending half.
  bufferevent_setwatermark(bev, EV_WRITE, 0, 0);
  bufferevent_setcb(bev, &onRead, &onWrite, &onEvent, refusal);
  evbuffer* input = bufferevent_get_input(bev);
  // Input already buffered would not trigger the read callback by itself.
  evbuffer_drain(input, evbuffer_get_length(input));
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n" + headers +
                             "Content-Length: 0\r\nConnection: close\r\n\r\n";
  bufferevent_write(bev, answer.data(), answer.size());
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

EarlyRefusal::~EarlyRefusal() {
  live_.erase(this);
  bufferevent_free(bev_);
}

// Each delete erases its own entry, so the loop takes begin again instead of advancing an iterator
// that has become invalid.
void EarlyRefusal::endAll(Live& live) {
  while (!live.empty()) delete *live.begin();
}

void EarlyRefusal::onRead(bufferevent* bev, void*) {
  evbuffer* input = bufferevent_get_input(bev);
  evbuffer_drain(input, evbuffer_get_length(input));
}

void EarlyRefusal::onWrite(bufferevent* bev, void* arg) {
  auto* refusal = static_cast<EarlyRefusal*>(arg);
  if (refusal->shut_ || evbuffer_get_length(bufferevent_get_output(bev)) > 0) return;
  // Our half closes and reading goes on, so the client sees the answer
  // rather than a reset for body bytes it still had in flight.
  refusal->shut_ = true;
  const evutil_socket_t fd = bufferevent_getfd(bev);
  if (fd >= 0) shutdown(fd, SHUT_WR);
}

void EarlyRefusal::onEvent(bufferevent*, short events, void* arg) {
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) delete static_cast<EarlyRefusal*>(arg);
}

}  // namespace platform::renderer
