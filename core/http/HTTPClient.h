// HTTPClient: the driver of one HTTP exchange. It sends one request
// (directly over its own transport, or through a tunnel), collects the body
// and calls its completion callable once at the end, or in streaming mode
// once for every body piece with the last call marked finished. A watchdog
// ends an exchange that stays silent longer than its timeout.
//
// Threads: send, sendViaTunnel and cancel may be called from any thread;
// the completion callable always runs on the event-loop thread, with no
// lock of the client held (it may call cancel or drop the client). The
// watchdog is armed before the request leaves; a client that has finished
// never arms it again and ignores later events. Read the state (getBody
// in particular) from the completion callable or after it has run.
//
// Outcome, as the callable sees it:
//  - success: hasError false, isComplete and isFinished true, the whole
//    body (streaming: the piece just received, emptied after each call);
//  - an answer whose status does not begin with '2': the body is read to
//    its end, then hasError with the status code as text ("500"); a "404"
//    gives "404 NOT FOUND" without body and without isFinished;
//  - transport failure ("End of file" when the connection ended before the
//    answer was complete, a connection's or parser's error text): hasError,
//    isFinished false;
//  - watchdog expiry: "timeout", isFinished true, the transport aborted.
// After its last call the callable is dropped and the transport let go.
#ifndef CORE_HTTP_HTTPCLIENT_H_
#define CORE_HTTP_HTTPCLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/http/HTTPCallback.h"
#include "core/timer/WatchdogTimer.h"

class HTTPRequest;
class HTTPResponse;
class HTTPRoute;
class HTTPTransport;

class HTTPClient : public HTTPCallback,
                   public std::enable_shared_from_this<HTTPClient>,
                   public WatchdogTimer {
 public:
  using Completion = std::function<void(std::shared_ptr<HTTPClient>)>;

  static constexpr float kDefaultTimeout = 30.0f;
  static constexpr const char* kBodyTooLarge = "body too large";

  // Hold the client in a shared pointer before sending.
  HTTPClient(Completion completion, bool streaming);
  ~HTTPClient() override;

  // Sends directly over a new "HTTPTransportDirect" transport, guarded by a
  // watchdog of timeout seconds (30 when timeout is not above 0). Raises
  // papa::unregistered_creator when the request's scheme names no
  // connection kind, std::logic_error when the client was sent before.
  void send(std::shared_ptr<HTTPRequest> request, float timeout);
  // Sends through the tunnel, guarded by a watchdog of timeout seconds (30
  // when timeout is not above 0). A tunnel that cannot carry the request
  // makes the exchange fail with an error text.
  void sendViaTunnel(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPRoute> tunnel, float timeout = 0.0f);
  // Ends the exchange for this client: stops the watchdog, drops the
  // completion callable without calling it, sets finished and lets the
  // transport go (closed in whole-body mode, aborted in streaming mode).
  void cancel();
  // Cancels every exchange still under way in the process. Called by the
  // runtime object as its loop ends: an exchange left under way holds its
  // client, transport and session in a circle nothing else would break.
  static void cancelAll();
  // Streaming mode: stops (true) or restarts (false) reading the answer, so
  // a slow consumer of the pieces holds the server back instead of letting
  // them pile up. The watchdog idles while paused: the silence is ours.
  void pauseReading(bool paused);
  bool isReadingPaused() const;

  virtual void errorString(const std::string& text);

  bool hasError() const;
  std::string getErrorText() const;
  std::shared_ptr<HTTPResponse> getResponse() const;
  // The whole body; in streaming mode the piece being delivered, copied out
  // of the transport's buffer when first asked for.
  const std::string& getBody() const;
  // The same without the copy: in streaming mode it points into the
  // transport's buffer and is valid only during the call.
  std::string_view getBodyView() const;
  bool isComplete() const;
  bool isFinished() const;
  bool isStreaming() const { return streaming_; }

  // Events of the transport (event-loop thread).
  void headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) override;
  void dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) override;
  void dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) override;
  void finished(std::shared_ptr<HTTPSession> session, std::string reason) override;
  // Every received piece, whatever it holds, kicks the watchdog.
  void bytesArrived(std::shared_ptr<HTTPSession> session, std::size_t count) override;

 protected:
  void onTimeout() override;

 private:
  // Whole-body mode: appends a piece, growing the room with what arrives.
  void appendBody(const char* data, std::size_t length, int64_t announced);
  // Marks the client sent; false when it was cancelled before.
  bool beginSend();
  void armWatchdog(float seconds);
  void kickWatchdog();
  bool isOver() const;
  // False when the exchange is over for this client (the event is dropped).
  bool takeEvent(const std::shared_ptr<HTTPSession>& session);
  void setErrorLocked(const std::string& text);
  void succeedLocked();
  // Ends the exchange with an error text (event-loop thread).
  void fail(const std::string& text);
  // Stops the watchdog and lets the transport go.
  void release();
  // Runs the completion callable without the lock; last drops it.
  void callBack(bool last);

  const bool streaming_;

  mutable std::mutex mutex_;
  // Shared, so each body piece's call copies a pointer, not the callable.
  std::shared_ptr<const Completion> completion_;
  std::shared_ptr<HTTPTransport> transport_;
  std::shared_ptr<HTTPResponse> response_;
  bool sent_ = false;
  bool error_ = false;
  std::string errorText_;
  bool complete_ = false;
  bool finished_ = false;
  bool over_ = false;       // no further event is taken
  bool notFound_ = false;   // the answer is a 404, its body is dropped
  bool readingPaused_ = false;
  int64_t contentLength_ = -1;
  int64_t streamedBytes_ = 0;
  mutable std::string body_;  // touched on the loop thread only
  // Streaming: the piece being delivered, in the transport's buffer, and
  // whether a call is under way (loop thread only).
  std::string_view piece_;
  bool inPiece_ = false;
  mutable bool pieceCopied_ = false;
  std::chrono::steady_clock::duration kickSpacing_{};  // set before the request leaves
  std::chrono::steady_clock::time_point lastKick_{};   // loop thread only
};

#endif  // CORE_HTTP_HTTPCLIENT_H_
