// EvHTPRequest: one request of a local HTTP server as the cache and the
// forwarding code see it. It reads the request line, headers, query and body
// from the libevhtp request and writes the reply into it, whole or streamed
// in pieces, and reports when the request's connection fails or the server
// frees the request. As a ReplySink it takes a forwarded reply, straight
// or through a cache query: each header by addReplyHeader; a whole reply by
// appendReplyBody for its pieces and sendReply with the head's status at
// the end; a streamed one by startStreamedReply at the head, sendReplyData
// for its pieces and endStreamedReply; an abort by abortReply.
//
// Invariants:
// - Attached (holding the libevhtp request) until the final reply, a
//   connection error, the server freeing the request, or destruction; every
//   operation on a detached object does nothing and answers null, 0, false
//   or, for getMethod, RequestMethod::kOther. Operations after the request went away
//   never touch freed memory.
// - At most one status line is written: once a reply has started, a later
//   error closes the connection instead (abortReply), and so does a
//   streamed reply that ends short of its announced length.
// - A streamed reply announces its length when a "Content-Length" reply
//   header was added before it started, and goes chunked otherwise.
// - The callbacks run on the event-loop thread; the object holds itself
//   for the length of each, so a callback may drop the last outside
//   reference.
//
// Threads: event-loop thread only (where libevhtp calls the hooks).
#ifndef NAS_PROXY_EVHTPREQUEST_H_
#define NAS_PROXY_EVHTPREQUEST_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "nas/proxy/QueryArguments.h"
#include "nas/proxy/ReplyBlocks.h"
#include "nas/proxy/RequestMethod.h"
#include "nas/reply/ReplySink.h"

struct evhtp_request;
struct evhtp_connection;

class EvHTPRequest : public ReplySink, public std::enable_shared_from_this<EvHTPRequest> {
 public:
  using ErrorCallback = std::function<void(unsigned char)>;
  using FinishedCallback = std::function<void()>;
  // Called with each header's name and value; a non-zero answer stops the walk.
  using HeaderVisitor = std::function<int(const char* name, const char* value)>;
  // What an observer of the exchange learns: the status once a reply
  // starts, the streamed bytes every kProgressBytes, and the end.
  enum class ReplyEvent { kStarted, kProgress, kEnded };
  using ReplyObserver = std::function<void(EvHTPRequest& request, ReplyEvent event)>;

  // Streamed body bytes are taken while the connection's output holds less
  // than kHighWater; the writable callback runs once it drained below
  // kLowWater.
  static constexpr std::size_t kHighWater = 1 << 20;
  static constexpr std::size_t kLowWater = 256 << 10;
  static constexpr int64_t kProgressBytes = 16 << 20;

  // Takes a libevhtp request of a local server, or null (never attached).
  explicit EvHTPRequest(evhtp_request* request);
  ~EvHTPRequest() override;
  EvHTPRequest(const EvHTPRequest&) = delete;
  EvHTPRequest& operator=(const EvHTPRequest&) = delete;

  // The reply's steps, written with the reply operations below.
  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

  virtual void setErrorCallback(ErrorCallback callback);
  virtual void setFinishedCallback(FinishedCallback callback);
  virtual void addReplyHeader(const std::string& name, const std::string& value);
  virtual void appendReplyBody(const void* data, std::size_t length);
  // The whole reply, then detaches. After a started reply: abortReply.
  virtual void sendReply(unsigned status);
  virtual void startStreamedReply(unsigned status);
  virtual void sendReplyData(const void* data, std::size_t length);
  // Bytes [offset, offset + length) of an open file as body bytes of a
  // streamed reply with a length, sent by the kernel without a copy here
  // (sendfile); the file stays open until they left. False (nothing sent)
  // for a chunked or detached reply: the caller sends the bytes itself.
  virtual bool sendReplyFile(std::shared_ptr<FILE> file, int64_t offset, int64_t length);
  // length body bytes that read fills in place (answering whether it filled
  // them all): straight in the connection's output for a reply with a
  // length, so they leave in the same write as what is queued before them;
  // else through a buffer to sendReplyData. False, nothing sent, when read
  // failed.
  bool sendReplyRead(std::size_t length, const std::function<bool(void* into, std::size_t length)>& read);
  // Complete; short of the announced length it closes the connection.
  virtual void endStreamedReply();
  virtual const char* getHeader(const char* name);
  virtual void forEachHeader(const HeaderVisitor& visitor);
  // The value of the first pair named exactly name (QueryArguments).
  virtual const char* getQueryArgument(const char* name);
  // The query as read when this object was made.
  const QueryArguments& queryArguments() const { return query_; }
  virtual RequestMethod getMethod();
  virtual const char* getPath();
  virtual const char* getRawQuery();
  virtual std::size_t getBodyLength();
  virtual std::size_t copyBody(void* buffer, std::size_t length);
  virtual bool hasRequest();

  // True once a status line went out.
  virtual bool hasReplyStarted();
  // Ends an exchange that cannot be answered properly: 500 before the
  // reply started, else the connection closes once what is queued left.
  virtual void abortReply();
  // Back-pressure of a streamed reply: true while the output is above the
  // high mark; callback runs (once per arming) when it drained below the
  // low mark or the request detached.
  virtual bool isReplyBacklogged();
  virtual void setWritableCallback(std::function<void()> callback);
  // Runs before each step that queues reply bytes on the connection (the
  // local server's gate turns its write event back on there).
  void setBeforeOutput(std::function<void()> callback) { beforeOutput_ = std::move(callback); }

  // For a diagnostic view of the exchanges (none by default). The path,
  // method and "action" argument are read when the reply starts, while the
  // request is attached.
  void setReplyObserver(ReplyObserver observer) { observer_ = std::move(observer); }
  // The local server's own refusal: the whole reply of that status, marked
  // refused for the observer. reportRefusal: the same for a refusal sent
  // outside this object (on a connection taken over); detaches, sends nothing.
  void refuse(unsigned status);
  void reportRefusal(unsigned status);
  bool refused() const { return refused_; }
  void setObservedDevice(int64_t id) { observedDevice_ = id; }
  int64_t observedDevice() const { return observedDevice_; }
  void markAnsweredFromCache() { fromCache_ = true; }
  bool answeredFromCache() const { return fromCache_; }
  // Set when bytes of an answer from the cache were fetched from the device.
  void markStretchFetched() { stretchFetched_ = true; }
  bool stretchFetched() const { return stretchFetched_; }
  // True once the reply went out whole; at kEnded false means it was cut.
  bool replyComplete() const { return complete_; }
  const std::string& observedAction() const { return observedAction_; }
  unsigned replyStatus() const { return status_; }
  int64_t replyBytes() const { return streamed_; }
  const std::string& observedPath() const { return observedPath_; }
  RequestMethod observedMethod() const { return observedMethod_; }

 protected:
  evhtp_request* serverRequest() const { return request_; }

 private:
  static void onErrorHook(evhtp_request* request, uint8_t flags, void* arg);
  static uint16_t onFinishedHook(evhtp_request* request, void* arg);
  static uint16_t onWriteHook(evhtp_connection* connection, void* arg);

  void detach();
  void finishAfterFlush(bool keepAlive);
  void armWriteHook();
  void runWritable();
  void noteStart(unsigned status);
  // Counts body bytes handed on; the observer hears every kProgressBytes.
  void addStreamed(int64_t count);
  void notify(ReplyEvent event);
  void beforeOutput() {
    if (beforeOutput_) beforeOutput_();
  }

  evhtp_request* request_ = nullptr;
  QueryArguments query_;
  ErrorCallback errorCallback_;
  FinishedCallback finishedCallback_;
  std::function<void()> writableCallback_;
  std::function<void()> beforeOutput_;
  bool replyStarted_ = false;
  bool chunked_ = false;
  bool writeHookSet_ = false;
  int64_t announced_ = -1;  // streamed reply's length; -1 when chunked
  int64_t streamed_ = 0;    // body bytes written of a streamed reply
  ReplyBlockWriter replyBlocks_;  // a streamed reply's body bytes
  ReplyObserver observer_;
  bool fromCache_ = false;
  bool stretchFetched_ = false;
  bool complete_ = false;
  bool refused_ = false;
  unsigned status_ = 0;
  // The head's kind and status, for the steps that follow it.
  bool wholeReply_ = false;
  unsigned wholeStatus_ = 0;
  int64_t observedDevice_ = -1;
  std::string observedPath_;
  std::string observedAction_;
  RequestMethod observedMethod_ = RequestMethod::kOther;
};

#endif  // NAS_PROXY_EVHTPREQUEST_H_
