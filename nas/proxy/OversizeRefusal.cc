/*
 * Sends a short refusal on a bufferevent and then lingers until the connection ends. start
 * installs the callbacks and queues the answer, onWrite closes the sending half once the output is
 * empty, onRead throws input away, and onEvent frees everything.
 */
#include "nas/proxy/OversizeRefusal.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <sys/socket.h>

#include <string>

namespace {

const char* reason(unsigned status) {
  switch (status) {
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Payload Too Large";
  }
}

}  // namespace

void OversizeRefusal::start(bufferevent* bev, unsigned status) {
  if (bev == nullptr) return;
  auto* refusal = new OversizeRefusal(bev);
  const timeval linger{kLingerSeconds, 0};
  bufferevent_set_timeouts(bev, &linger, &linger);
  // With a low mark of 0 the write callback fires only when the output has drained, which is what
  // onWrite waits for.
  bufferevent_setwatermark(bev, EV_WRITE, 0, 0);
  bufferevent_setcb(bev, &onRead, &onWrite, &onEvent, refusal);
  // Input that arrived before the takeover is dropped here, since onRead runs only when more comes
  // in.
  evbuffer_drain(bufferevent_get_input(bev), evbuffer_get_length(bufferevent_get_input(bev)));
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  bufferevent_write(bev, answer.data(), answer.size());
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

OversizeRefusal::~OversizeRefusal() { bufferevent_free(bev_); }

void OversizeRefusal::onRead(bufferevent* bev, void*) {
  evbuffer* input = bufferevent_get_input(bev);
  evbuffer_drain(input, evbuffer_get_length(input));
}

void OversizeRefusal::onWrite(bufferevent* bev, void* arg) {
  auto* refusal = static_cast<OversizeRefusal*>(arg);
  // shut_ keeps the shutdown to one time, should the write callback fire again.
  if (refusal->shut_ || evbuffer_get_length(bufferevent_get_output(bev)) > 0) return;
  // Our half closes; reading on lets the client see the answer rather than
  // a reset for the body bytes it still had in flight.
  refusal->shut_ = true;
  const evutil_socket_t fd = bufferevent_getfd(bev);
  if (fd >= 0) shutdown(fd, SHUT_WR);
}

void OversizeRefusal::onEvent(bufferevent*, short events, void* arg) {
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
    // The destructor frees the bufferevent too, so neither may be touched after this.
    delete static_cast<OversizeRefusal*>(arg);
  }
}
