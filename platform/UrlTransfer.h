#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <event2/buffer.h>
#include <event2/http.h>

#include "platform/HostConnectionPool.h"
#include "platform/UrlError.h"

namespace platform {

class NetworkThread;

// One request as it goes on the wire.
struct WireRequest {
  std::string method;
  std::string host;
  int port = 80;
  bool tls = false;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the network thread learned about one exchange, in order.
struct TransferEvent {
  enum class Kind { kResponse, kData, kEnd, kFail };
  explicit TransferEvent(Kind k) : kind(k) {}

  Kind kind;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  UrlError error;
};

// The network thread's half of one exchange: waits for a pooled
// connection, sends, and files what arrives as events for main, which
// takes them with takeEvents after `wake`.
//
// Invariants:
// - start and cancel run on the network thread; takeEvents on any.
// - Events keep the order of arrival; a read of body bytes under
//   kJoinedReadBytes that arrives while main has not yet taken the last
//   piece joins it while it holds under a quarter of kMaxQueuedBytes (a
//   piece grown without end is copied whole at each growth and holds twice
//   its bytes meanwhile); a larger read is a piece of its own.
// - The exchange ends with exactly one kEnd or kFail unless cancelled; after
//   cancel nothing more is filed. A body short of its Content-Length or of
//   its last chunk, a reset or a malformed answer is kFail.
// - `wake` is called (network thread) when events wait and no wake is
//   outstanding; takeEvents makes the next event wake again. Body bytes
//   wake main only once kWakeBytes wait or the network thread has no more
//   reads at hand, so a fast download costs main one wake per batch rather
//   than one per read.
// - Once kMaxQueuedBytes of body wait for main, the network thread stops
//   reading the socket until main has delivered half of them, so a slow
//   main holds a bounded part of a body, never all of it. While main holds
//   the exchange (a consumer that takes nothing for now) the mark is
//   kHeldBytes, and reading goes on only once it lets go.
// - A GET or HEAD without a body that fails on a kept connection before
//   any byte of its answer arrived is sent once more, on a new connection;
//   other requests, and any request on a connection of its own, fail.
class UrlTransfer : public std::enable_shared_from_this<UrlTransfer> {
 public:
  using Wake = std::function<void()>;
  static constexpr std::size_t kWakeBytes = 256 * 1024;
  // Body bytes filed for main and not yet delivered beyond which the
  // network thread stops reading the socket. At 4 MiB a fast download
  // stopped and went on so often that it ran at about two thirds of curl's
  // rate; 16 MiB keeps pace and still bounds what a stalled main holds.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kHeldBytes = kWakeBytes;
  // Reads below this join the last piece filed.
  static constexpr std::size_t kJoinedReadBytes = 64 * 1024;

  UrlTransfer(WireRequest request, Wake wake);
  UrlTransfer(const UrlTransfer&) = delete;
  UrlTransfer& operator=(const UrlTransfer&) = delete;

  void start(NetworkThread& thread);
  void cancel();
  std::vector<TransferEvent> takeEvents();
  // Main: `bytes` of the body taken with takeEvents reached the caller.
  // True when reading is to resume: main then has resume run on the
  // network thread.
  bool delivered(std::size_t bytes);
  void resume();
  // Main: holds the exchange, or lets go; letting go answers like delivered.
  bool setHeld(bool held);
  // Body bytes filed and not yet delivered (any thread).
  std::size_t queuedBytes();

 private:
  // Under mutex_: whether reading may go on again, asked of main only once.
  bool resumeDueLocked();
  void begin(evhttp_connection* connection);
  // Queues a response, end or failure for main.
  void file(TransferEvent event);
  // Moves the body bytes `in` holds into the data main takes next.
  void fileBody(evbuffer* in);
  void flush();
  void readAhead();
  // Stops reading when too much waits for main; true when stopped.
  bool holdBack();
  bool paused();
  void fail(int code, const std::string& text);
  void finish(bool good);
  bool mayRepeat() const;
  void repeat();
  // Gives the connection back to the pool, if this exchange holds one.
  void letGo();
  void unwatch();
  Endpoint endpoint() const { return Endpoint{request_.host, request_.port, request_.tls}; }
  // Over TLS, the failure of a handshake that did not finish; none otherwise.
  bool handshakeFailed(int* code, std::string* text) const;

  static int onHeaders(evhttp_request* req, void* self);
  static void onBody(evhttp_request* req, void* self);
  static void onError(evhttp_request_error error, void* self);
  static void onDone(evhttp_request* req, void* self);
  static void onInput(evbuffer* buffer, const evbuffer_cb_info* info, void* self);

  const WireRequest request_;
  const Wake wake_;

  // Network thread only.
  NetworkThread* thread_ = nullptr;
  HostConnectionPool* pool_ = nullptr;
  bool flushRequested_ = false;
  std::uint64_t waitId_ = 0;
  evhttp_connection* connection_ = nullptr;
  evhttp_request* req_ = nullptr;
  bool cancelled_ = false;
  bool ended_ = false;
  bool responded_ = false;
  long long bodyLeft_ = -1;  // body bytes still due by Content-Length; -1 unknown
  int lastError_ = -1;
  int lastErrno_ = 0;
  bool reused_ = false;       // the connection carried an earlier exchange
  bool retried_ = false;
  bool answerBytes_ = false;  // a byte of the answer arrived
  evbuffer_cb_entry* watch_ = nullptr;  // on the connection's input, for answerBytes_

  std::mutex mutex_;  // guards events_ and wakeOutstanding_
  std::vector<TransferEvent> events_;
  std::size_t pendingBytes_ = 0;
  std::size_t queuedBytes_ = 0;
  bool paused_ = false;  // written on the network thread
  bool resumeAsked_ = false;
  bool held_ = false;
  bool wakeOutstanding_ = false;
};

}  // namespace platform
