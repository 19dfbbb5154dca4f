// RTSP carried over HTTP, served the way a camera with that feature (or a
// gateway's bridge) serves it: a GET and a POST that share an
// "x-sessioncookie" make one RTSP connection to a destination. The GET's
// answer is a 200 head (the given Content-Type) and then, as its endless
// body, every byte the destination sends, unchanged; the POST's body is
// base64 text, decoded onto the destination connection. The POST gets no
// answer.
//
// The destination connection is made when the GET arrives, from the
// destination the GET names; the 200 goes out once it is connected, a 503
// (and the end) when it cannot be. A POST that comes first waits for its
// GET, its decoded bytes kept. Lengths in either head are not read: both
// bodies last as long as the connection (a sender may say 32767 or
// 4294967295). The session ends when its GET or the destination closes
// (what the destination sent still reaches the GET first) or the POST's
// base64 is broken; a POST that closes leaves it open for a later POST
// with the same cookie. Neither side's buffered bytes grow past a bound:
// a side that is not drained stops reading the other.
#ifndef TESTBED_COMMON_RTSP_HTTP_TUNNEL_H_
#define TESTBED_COMMON_RTSP_HTTP_TUNNEL_H_

#include <event2/bufferevent.h>
#include <event2/event.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "http_head.h"

namespace testbed {

class RtspHttpTunnel {
 public:
  explicit RtspHttpTunnel(event_base* base);
  ~RtspHttpTunnel();
  RtspHttpTunnel(const RtspHttpTunnel&) = delete;
  RtspHttpTunnel& operator=(const RtspHttpTunnel&) = delete;

  // The cookie of a request that belongs here; "" when it carries none.
  static std::string cookieOf(const HttpHead& head);

  // Takes over a connection whose request head (a GET or POST with a
  // cookie) was read off its input; the bytes after the head are still in
  // it. destination is "host:port" (numeric IPv4), read for a GET only.
  // Any other request is answered 400 and closed.
  void adopt(bufferevent* connection, const HttpHead& head, const std::string& destination,
             const std::string& contentType);
  // Sessions with a GET, a POST or a destination open.
  size_t sessions() const { return sessions_.size(); }

 private:
  struct Session;
  struct Side;

  static void onRead(bufferevent* bev, void* side);
  static void onWritten(bufferevent* bev, void* side);
  static void onEvent(bufferevent* bev, short what, void* side);
  static void onFlushed(bufferevent* bev, void* tunnel);
  static void onClosingEvent(bufferevent* bev, short what, void* tunnel);
  Session& sessionFor(const std::string& cookie);
  void refuse(bufferevent* connection);
  // Frees the connection once what it holds has left (or it failed).
  void closeWhenFlushed(bufferevent* connection);
  void forget(bufferevent* connection);
  void connectDestination(Session& s, const std::string& destination);
  void fromPost(Session& s);
  void fromDestination(Session& s);
  void drained(Side& side);
  void ended(Side& side, short what);
  void dropPost(Session& s);
  // Frees the session; the GET first gets what it still holds when
  // flushGet.
  void end(Session& s, bool flushGet);

  event_base* base_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::set<bufferevent*> closing_;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_RTSP_HTTP_TUNNEL_H_
