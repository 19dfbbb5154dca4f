/*
 * Joins a GET and a POST with the same cookie to one destination socket, driven by libevent
 * callbacks. adopt() files a connection under its cookie's session; from then on POST bytes run
 * through the base64 decoder to the destination, and destination bytes go unchanged into the GET's
 * output. Each direction pauses its source when too much is queued and resumes it from the write
 * callback. A session ends in end(), which may leave the GET in closing_ until its output is sent.
 */
#include "rtsp_http_tunnel.h"

#include <event2/buffer.h>

#include "base64_stream.h"
#include "listener.h"
#include "peer_tcp.h"

namespace testbed {

namespace {

// What one side may hold for the other before that one stops reading.
const size_t kBound = 1 << 20;

const char kUnavailable[] = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// Passed to libevent as the callback argument, so one set of callbacks can tell which of the three
// connections fired. Its address must hold while the callbacks are set; the session sits behind a
// unique_ptr and does not move.
struct RtspHttpTunnel::Side {
  enum class Kind { kGet, kPost, kDestination };
  Kind kind;
  Session* session;
  bufferevent* bev = nullptr;
};

struct RtspHttpTunnel::Session {
  explicit Session(RtspHttpTunnel* t) : tunnel(t) {}
  RtspHttpTunnel* tunnel;
  std::string cookie;
  std::string contentType;
  Side get{Side::Kind::kGet, this};
  Side post{Side::Kind::kPost, this};
  Side destination{Side::Kind::kDestination, this};
  bool connected = false;
  Base64Stream base64;
  std::string decoded;  // the POST's bytes before the destination is connected
};

RtspHttpTunnel::RtspHttpTunnel(event_base* base) : base_(base) {}

RtspHttpTunnel::~RtspHttpTunnel() {
  while (!sessions_.empty()) end(*sessions_.begin()->second, false);
  // The sessions were ended without a flush and added nothing here; connections still in closing_
  // are freed even if output is unsent.
  for (bufferevent* bev : closing_) bufferevent_free(bev);
}

std::string RtspHttpTunnel::cookieOf(const HttpHead& head) { return head.header("x-sessioncookie"); }

RtspHttpTunnel::Session& RtspHttpTunnel::sessionFor(const std::string& cookie) {
  std::unique_ptr<Session>& s = sessions_[cookie];
  if (!s) {
    s = std::make_unique<Session>(this);
    s->cookie = cookie;
  }
  return *s;
}

void RtspHttpTunnel::adopt(bufferevent* connection, const HttpHead& head, const std::string& destination,
                           const std::string& contentType) {
  const std::string cookie = cookieOf(head);
  const bool isGet = head.method == "GET";
  // Checked before sessionFor(), which would otherwise create a session for a request that is
  // turned away.
  if (cookie.empty() || (!isGet && head.method != "POST")) return refuse(connection);
  Session& s = sessionFor(cookie);
  Side& side = isGet ? s.get : s.post;
  if (side.bev) return refuse(connection);  // that half is taken
  setPeerTcp(connection);
  side.bev = connection;
  bufferevent_setcb(connection, &RtspHttpTunnel::onRead, &RtspHttpTunnel::onWritten, &RtspHttpTunnel::onEvent,
                    &side);
  bufferevent_enable(connection, EV_READ | EV_WRITE);
  if (isGet) {
    s.contentType = contentType;
    connectDestination(s, destination);
  } else {
    // Body bytes that came with the head already sit in the input buffer and raise no read
    // callback of their own.
    fromPost(s);
  }
}

void RtspHttpTunnel::refuse(bufferevent* connection) {
  const char answer[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  bufferevent_write(connection, answer, sizeof answer - 1);
  closeWhenFlushed(connection);
}

void RtspHttpTunnel::closeWhenFlushed(bufferevent* connection) {
  closing_.insert(connection);
  bufferevent_setcb(connection, nullptr, &RtspHttpTunnel::onFlushed, &RtspHttpTunnel::onClosingEvent, this);
  bufferevent_disable(connection, EV_READ);
  bufferevent_enable(connection, EV_WRITE);
  // With nothing queued no write callback would come, so the connection is let go here.
  if (evbuffer_get_length(bufferevent_get_output(connection)) == 0) forget(connection);
}

void RtspHttpTunnel::onFlushed(bufferevent* bev, void* tunnel) { static_cast<RtspHttpTunnel*>(tunnel)->forget(bev); }

void RtspHttpTunnel::onClosingEvent(bufferevent* bev, short, void* tunnel) {
  static_cast<RtspHttpTunnel*>(tunnel)->forget(bev);
}

void RtspHttpTunnel::forget(bufferevent* connection) {
  closing_.erase(connection);
  releaseConnection(connection);
}

void RtspHttpTunnel::connectDestination(Session& s, const std::string& destination) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (evutil_parse_sockaddr_port(destination.c_str(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    bufferevent_write(s.get.bev, kUnavailable, sizeof kUnavailable - 1);
    return end(s, true);
  }
  s.destination.bev = bufferevent_socket_new(base_, -1, BEV_OPT_CLOSE_ON_FREE);
  bufferevent_setcb(s.destination.bev, &RtspHttpTunnel::onRead, &RtspHttpTunnel::onWritten,
                    &RtspHttpTunnel::onEvent, &s.destination);
  if (bufferevent_socket_connect(s.destination.bev, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    bufferevent_write(s.get.bev, kUnavailable, sizeof kUnavailable - 1);
    return end(s, true);
  }
}

void RtspHttpTunnel::onRead(bufferevent* bev, void* arg) {
  Side& side = *static_cast<Side*>(arg);
  Session& s = *side.session;
  switch (side.kind) {
    case Side::Kind::kGet:
      // Nothing follows a GET's head; whatever does is not ours to read.
      evbuffer_drain(bufferevent_get_input(bev), evbuffer_get_length(bufferevent_get_input(bev)));
      return;
    case Side::Kind::kPost: return s.tunnel->fromPost(s);
    case Side::Kind::kDestination: return s.tunnel->fromDestination(s);
  }
}

void RtspHttpTunnel::fromPost(Session& s) {
  evbuffer* in = bufferevent_get_input(s.post.bev);
  std::string bytes;
  while (evbuffer_get_length(in) > 0) {
    char piece[16384];
    const int n = evbuffer_remove(in, piece, sizeof piece);
    if (n <= 0) break;
    if (!s.base64.decode(piece, static_cast<size_t>(n), &bytes)) return end(s, true);
  }
  size_t held;
  if (s.connected) {
    bufferevent_write(s.destination.bev, bytes.data(), bytes.size());
    held = evbuffer_get_length(bufferevent_get_output(s.destination.bev));
  } else {
    s.decoded += bytes;
    held = s.decoded.size();
  }
  // With over 1 MiB waiting the POST stops reading; drained() resumes it when the destination's
  // output has emptied, or ended() does on connecting.
  if (held > kBound) bufferevent_disable(s.post.bev, EV_READ);
}

void RtspHttpTunnel::fromDestination(Session& s) {
  evbuffer* out = bufferevent_get_output(s.get.bev);
  // Moves the buffers across and leaves the destination's input empty.
  evbuffer_add_buffer(out, bufferevent_get_input(s.destination.bev));
  if (evbuffer_get_length(out) > kBound) bufferevent_disable(s.destination.bev, EV_READ);
}

void RtspHttpTunnel::onWritten(bufferevent*, void* arg) {
  Side& side = *static_cast<Side*>(arg);
  side.session->tunnel->drained(side);
}

void RtspHttpTunnel::drained(Side& side) {
  Session& s = *side.session;
  // The reader of a side's bytes caught up: the side that fills it reads on.
  if (side.kind == Side::Kind::kGet && s.destination.bev) bufferevent_enable(s.destination.bev, EV_READ);
  if (side.kind == Side::Kind::kDestination && s.post.bev) bufferevent_enable(s.post.bev, EV_READ);
}

void RtspHttpTunnel::onEvent(bufferevent*, short what, void* arg) {
  Side& side = *static_cast<Side*>(arg);
  side.session->tunnel->ended(side, what);
}

void RtspHttpTunnel::ended(Side& side, short what) {
  Session& s = *side.session;
  switch (side.kind) {
    case Side::Kind::kGet:
      if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) end(s, false);
      return;
    case Side::Kind::kPost:
      if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) dropPost(s);
      return;
    case Side::Kind::kDestination:
      if (what & BEV_EVENT_CONNECTED) {
        // The destination was not enabled for reading until now, so the 200 head is queued before
        // its first byte. The kept POST bytes are likewise written before fromPost() can add newer
        // ones.
        s.connected = true;
        setPeerTcp(s.destination.bev);
        const std::string head = "HTTP/1.0 200 OK\r\nConnection: close\r\nCache-Control: no-store\r\n"
                                 "Pragma: no-cache\r\nContent-Type: " + s.contentType + "\r\n\r\n";
        bufferevent_write(s.get.bev, head.data(), head.size());
        bufferevent_write(s.destination.bev, s.decoded.data(), s.decoded.size());
        s.decoded.clear();
        bufferevent_enable(s.destination.bev, EV_READ | EV_WRITE);
        // The POST may have been paused while its bytes were piling up in decoded.
        if (s.post.bev) bufferevent_enable(s.post.bev, EV_READ);
        return;
      }
      // If the destination fails before connecting, the GET has had no head yet and can get the
      // 503; later, leftover input is moved to the GET before the destination is freed.
      if (!s.connected) {
        bufferevent_write(s.get.bev, kUnavailable, sizeof kUnavailable - 1);
      } else {
        fromDestination(s);
      }
      return end(s, true);
  }
}

void RtspHttpTunnel::dropPost(Session& s) {
  bufferevent_free(s.post.bev);
  s.post.bev = nullptr;
  // A fresh decoder keeps a partial base64 group of the old POST from mixing with the next one's
  // text. Bytes in decoded stay for the destination.
  s.base64 = Base64Stream();
  if (!s.get.bev) end(s, false);
}

// Destroys s and its Sides, so callers must not touch them afterwards. With flushGet,
// closeWhenFlushed() first swaps the GET's callbacks to ones that take the tunnel, since the Side
// they pointed at is about to go.
void RtspHttpTunnel::end(Session& s, bool flushGet) {
  if (s.get.bev) {
    if (flushGet) {
      closeWhenFlushed(s.get.bev);
    } else {
      bufferevent_free(s.get.bev);
    }
  }
  if (s.post.bev) bufferevent_free(s.post.bev);
  if (s.destination.bev) bufferevent_free(s.destination.bev);
  sessions_.erase(s.cookie);
}

}  // namespace testbed
