// HTTPTransportDirect: the one HTTPTransport of the system. It opens the
// connection that the request's scheme names ("http", "https", "ice"),
// starts TLS for https, writes the request, reads the answer's header block
// and body framing (Content-Length, chunked, end of connection), answers
// one authentication challenge per session and reports the answer to the
// session's callback.
//
// Invariants:
// - All state lives on the event-loop thread; the HTTPTransport operations
//   post their work there when called from another thread, and close and
//   abort act only on the session that was bound when they were called.
// - No lock is held while the callback or the connection is called; each
//   callback event may end the session, after which nothing more is
//   delivered to it.
// - The connection is kept for the next session only when the answer was
//   read exactly to its end and neither side asked to close (Connection:
//   close, HTTP/1.0, an answer delimited by the end of the connection,
//   bytes beyond the answer). Bytes arriving with no session bound, or
//   while the request is not yet written, drop the connection.
// - A kept connection that the server closed before answering gets the
//   request once more on a new connection (HTTPRequest::isRepeatable).
// - An answered challenge stays in force for the next session with the
//   same credentials to the same server (Digest counts its nonce on).
// - Bytes the caller writes behind a request's head while a challenge to
//   it may still be answered are kept until the answer's head shows
//   otherwise; the request sent again with credentials carries them after
//   its own body, as do bytes written until that new head is out. Past
//   kMaxStreamedKept bytes the request is not sent again: its challenge is
//   handed on as its answer.
#ifndef CORE_HTTP_HTTPTRANSPORTDIRECT_H_
#define CORE_HTTP_HTTPTRANSPORTDIRECT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/http/ChunkDecoder.h"
#include "core/http/HTTPAuth.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPTransport.h"
#include "core/net/ConnectionEventHandler.h"

class Connection;
class HTTPCallback;
class HTTPRequest;
class HTTPSession;

class HTTPTransportDirect : public ConnectionEventHandler,
                            public HTTPTransport,
                            public std::enable_shared_from_this<HTTPTransportDirect> {
 public:
  HTTPTransportDirect();
  ~HTTPTransportDirect() override;

  void error(std::string text) override;
  void disconnected() override;
  void connected() override;
  void dataReceived(const char* data, int length) override;
  void handshakeComplete() override;

  void send(std::shared_ptr<HTTPSession> session) override;
  void setSession(std::shared_ptr<HTTPSession> session) override;
  void close() override;
  void write(const unsigned char* data, int length) override;
  void abort() override;
  void pauseReading(bool paused) override;

  // Most bytes kept for sending again behind an answered challenge.
  static constexpr std::size_t kMaxStreamedKept = 1 << 20;

 private:
  enum class Phase {
    kIdle,         // no exchange under way
    kConnecting,   // waiting for connected
    kHandshaking,  // waiting for the TLS handshake
    kHeaders,      // request written, reading the header block
    kBody,         // reading the body
    kDone,         // the answer is complete
    kFailed,       // reported as failed
  };

  // Runs fn now on the loop thread, or posts it there.
  void onLoop(std::function<void()> fn);
  // The session bound by the latest setSession call, on any thread.
  std::shared_ptr<HTTPSession> boundSession() const;

  void bind(const std::shared_ptr<HTTPSession>& session);
  void detach();
  void start(const std::shared_ptr<HTTPSession>& session, std::shared_ptr<Connection> fresh);
  void openConnection(std::shared_ptr<Connection> fresh);
  void closeConnection();
  void writeRequest();
  // The caller's bytes behind the head: onto the connection, kept for a
  // resend, or (before the head is out) into the request's body.
  void writeStreamed(const std::string& bytes);
  // Keeps bytes for the resend; false when that would pass the bound.
  bool keepStreamed(const std::string& bytes);
  void dropStreamed();
  // Credentials to answer a challenge with, and none answered yet.
  bool canAnswerChallenge() const;
  void endSession(const std::shared_ptr<HTTPSession>& session, bool keepIfReusable);

  // Header block complete; false when the event changed the session.
  bool onHeaderBlock(std::size_t bytesAfter);
  void consumeBody(const char* data, std::size_t length);
  void answerComplete();
  // A kept connection ended before any answer: send again on a new one.
  bool retryOnNewConnection();
  void fail(const std::string& text);
  void guarded(const std::function<void()>& fn);

  // Callback events; false when the session ended meanwhile.
  bool deliverArrival(std::size_t count);
  bool deliverHeaders();
  bool deliverData(const char* data, std::size_t length);
  void deliverFinished(const std::string& reason);

  mutable std::mutex boundMutex_;
  std::shared_ptr<HTTPSession> bound_;  // guarded by boundMutex_
  std::atomic<bool> hasConnection_{false};

  // Loop thread only from here on.
  std::shared_ptr<HTTPSession> session_;
  std::weak_ptr<HTTPCallback> callback_;
  std::shared_ptr<HTTPRequest> request_;
  HTTPAuth auth_;
  std::string authServer_;  // scheme://host:port the challenge came from
  std::shared_ptr<Connection> connection_;
  bool connected_ = false;
  Phase phase_ = Phase::kIdle;
  uint64_t epoch_ = 0;  // bumped when the session or connection changes
  bool readingPaused_ = false;  // applies to the current connection only

  std::shared_ptr<HTTPResponse> response_;
  HTTPResponse::BodyKind bodyKind_ = HTTPResponse::BodyKind::kNone;
  uint64_t remaining_ = 0;
  ChunkDecoder chunks_;
  bool keepAlive_ = false;
  bool challenge_ = false;      // the answer is a challenge being answered
  int requestsOnConnection_ = 0;
  bool reused_ = false;         // the request went out on a kept connection
  bool resent_ = false;         // it was sent again after that failed
  uint64_t answerBytes_ = 0;    // received since the request was written
  std::string streamed_;        // written behind the head, kept for a resend
  bool streamedTooLong_ = false;  // more than kMaxStreamedKept was written
  bool resendPending_ = false;  // a challenge is answered; the new head is not out yet
};

// Registers HTTPTransportDirect under "HTTPTransportDirect" (once per
// process).
void registerHTTPTransportDirect();

#endif  // CORE_HTTP_HTTPTRANSPORTDIRECT_H_
