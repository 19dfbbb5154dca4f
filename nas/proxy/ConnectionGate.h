// ConnectionGate: what one connection of a local server lets through to
// libevhtp. libevhtp parses whatever the socket holds, yet it answers one
// request of a connection at a time and never comes back for the requests
// that arrived behind it (pipelining); it resets a connection whose line is
// too long for its parser and bounds a head neither in size nor in time.
// The gate sits between the connection's bufferevent and libevhtp's
// callbacks:
// - a request head reaches libevhtp only whole. A line above kMaxLine, or a
//   head above kMaxHead, is answered 414 (the request line) or 431 and the
//   connection closes; a head not whole within ForwardTiming::headSeconds
//   of the accept, or of its first byte on a kept-alive connection, closes
//   the connection (an idle kept-alive connection is not timed).
// - from the moment a request is handed to the server until libevhtp has
//   finished it, what follows it waits in the input (up to kMaxHead bytes
//   are read ahead); then the gate hands it on, so pipelined requests are
//   answered in order.
// - an answer made while libevhtp handles the input (a cached range: head
//   and body at once) is written when that callback returns, in the same
//   turn of the loop. The write event is off from that callback's start
//   (when nothing is queued) until bytes are left over after that write or
//   are about to be queued outside that callback (wantWrites: a forwarded
//   answer, a streamed one going on in later tasks); then libevent writes,
//   as for any other answer. The gate writes to the socket itself: plain
//   connections only (the local servers have no TLS).
//
// Ownership: the server holds the gate of each open connection and calls
// close() when the connection ends; each callback holds the gate for its
// length. Event-loop thread only.
#ifndef NAS_PROXY_CONNECTIONGATE_H_
#define NAS_PROXY_CONNECTIONGATE_H_

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>

#include <cstddef>
#include <functional>
#include <memory>

class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
 public:
  // kMaxLine stays below the longest token libevhtp's parser takes.
  static constexpr std::size_t kMaxLine = 8000;
  static constexpr std::size_t kMaxHead = 32 << 10;

  // Put between connection's bufferevent and libevhtp's callbacks (set
  // when the connection was accepted). forget runs when the gate hands the
  // connection's socket elsewhere, as libevhtp then reports no end.
  static std::shared_ptr<ConnectionGate> install(evhtp_connection_t* connection,
                                                 std::function<void(evhtp_connection_t*)> forget);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // The connection's request was handed to the server.
  void onRequest() { phase_ = Phase::kAnswering; }
  // Bytes of the answer are about to be queued; outside libevhtp's read
  // callback libevent is to write them.
  void wantWrites() {
    if (!inCallback_ && !closed_) releaseWrites();
  }
  // The connection is gone; nothing of it is touched any more.
  void close();

 private:
  // kHead: libevhtp has seen nothing of the next request yet; kMessage:
  // it parses one; kAnswering: the server answers it.
  enum class Phase { kHead, kMessage, kAnswering };

  ConnectionGate(evhtp_connection_t* connection, std::function<void(evhtp_connection_t*)> forget);

  static void onRead(bufferevent* bev, void* arg);
  static void onWrite(bufferevent* bev, void* arg);
  static void onEvent(bufferevent* bev, short events, void* arg);
  static void onTimeout(evutil_socket_t, short, void* arg);

  void readHead();
  // libevhtp's read callback, then the answer it queued sent at once.
  void handOn();
  // libevhtp's write callback, then the next request's head is awaited
  // once it finished the request.
  void afterWrite();
  void holdWrites();
  void releaseWrites();
  // 0 while the head is not whole, 200 once it is, else the refusal status.
  unsigned scanHead();
  void startHead();
  void armTimer();
  void refuse(unsigned status);

  evhtp_connection_t* connection_;
  bufferevent* bev_;
  std::function<void(evhtp_connection_t*)> forget_;
  bufferevent_data_cb readCallback_ = nullptr;
  bufferevent_data_cb writeCallback_ = nullptr;
  bufferevent_event_cb eventCallback_ = nullptr;
  void* callbackArg_ = nullptr;
  event* timer_ = nullptr;
  bool closed_ = false;
  // The write event is off: what libevhtp's read callback queues waits for
  // its end, where the gate writes it.
  bool holding_ = false;
  bool inCallback_ = false;  // libevhtp's read callback runs
  Phase phase_ = Phase::kHead;
  // The scan of the head in the input: how far, where the line began, how
  // many lines ended, and whether the request line began.
  std::size_t scanned_ = 0;
  std::size_t lineStart_ = 0;
  std::size_t lines_ = 0;
  bool begun_ = false;
};

#endif  // NAS_PROXY_CONNECTIONGATE_H_
