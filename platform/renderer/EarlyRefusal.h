#pragma once

#include <set>

struct bufferevent;

namespace platform::renderer {

// Answers a request refused from its head alone (two Hosts, a foreign Host
// or Origin, no token, a body over the cap) or from its body as it arrives
// (past the cap), and closes without reading the rest. It
// takes the connection's bufferevent over from libevhtp (which would only
// drop it), writes the answer, discards what the client still sends and
// frees itself once the client closed, or after kLingerSeconds; the
// owner's list of live refusals lets it end those left when the server
// stops. Event-loop thread only.
class EarlyRefusal {
 public:
  static constexpr int kLingerSeconds = 5;

  using Live = std::set<EarlyRefusal*>;

  // `headers` are extra header lines, each ending in CRLF.
  static void start(bufferevent* bev, unsigned status, const char* headers, Live& live);
  // Ends every refusal still in `live`.
  static void endAll(Live& live);

 private:
  EarlyRefusal(bufferevent* bev, Live& live) : bev_(bev), live_(live) { live_.insert(this); }
  ~EarlyRefusal();

  static void onRead(bufferevent* bev, void* arg);
  static void onWrite(bufferevent* bev, void* arg);
  static void onEvent(bufferevent* bev, short events, void* arg);

  bufferevent* bev_;
  Live& live_;
  bool shut_ = false;
};

}  // namespace platform::renderer
