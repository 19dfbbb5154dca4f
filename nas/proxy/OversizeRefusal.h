// OversizeRefusal: answers a local connection whose request is over one of
// the server's limits, and closes it: 413 for an announced body above the
// cap (before the body is read), 414 for a request line and 431 for a
// header line or block above their limits. It takes the connection's
// bufferevent over from libevhtp (which would only close it), writes the
// answer, discards what the client still sends and closes once the answer
// left and the client closed, or after kLinger.
//
// Ownership: the object owns itself and the bufferevent, and frees both
// when the connection ends. Event-loop thread only.
#ifndef NAS_PROXY_OVERSIZEREFUSAL_H_
#define NAS_PROXY_OVERSIZEREFUSAL_H_

struct bufferevent;

class OversizeRefusal {
 public:
  static constexpr int kLingerSeconds = 5;

  // Takes bev (callbacks cleared) and starts the answer: status 413, 414
  // or 431.
  static void start(bufferevent* bev, unsigned status);

 private:
  explicit OversizeRefusal(bufferevent* bev) : bev_(bev) {}
  ~OversizeRefusal();

  static void onRead(bufferevent* bev, void* arg);
  static void onWrite(bufferevent* bev, void* arg);
  static void onEvent(bufferevent* bev, short events, void* arg);

  bufferevent* bev_;
  bool shut_ = false;
};

#endif  // NAS_PROXY_OVERSIZEREFUSAL_H_
