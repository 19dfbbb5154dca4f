#pragma once

#include <list>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/HttpChallenge.h"
#include "platform/Timer.h"
#include "platform/Url.h"
#include "platform/UrlError.h"
#include "platform/UrlRequest.h"
#include "platform/UrlResponse.h"

namespace platform {

class CookieStorage;
class MainLoop;
class NetworkThread;
class UrlTransfer;
struct TransferEvent;

// A server's request for credentials, as offered to the handler.
struct AuthChallenge {
  Url url;
  std::string scheme;  // "Basic" or "Digest"
  std::string realm;
  // Credentials already given for this origin and refused.
  int previousFailureCount = 0;
};

// The handler's answer to a challenge.
struct AuthAnswer {
  enum class Kind { kUseCredential, kContinueWithout, kCancel };
  Kind kind = Kind::kContinueWithout;
  std::string user;
  std::string password;

  static AuthAnswer credential(std::string user, std::string password) {
    return AuthAnswer{Kind::kUseCredential, std::move(user), std::move(password)};
  }
  static AuthAnswer continueWithout() { return AuthAnswer{Kind::kContinueWithout, {}, {}}; }
  static AuthAnswer cancel() { return AuthAnswer{Kind::kCancel, {}, {}}; }
};

// What a connection tells its user, on the main thread. Each may be empty.
struct UrlConnectionHandlers {
  std::function<void(const UrlResponse&)> response;
  // The piece is the handler's: one that keeps it may move it away (a
  // handler taking a const reference fits as well).
  std::function<void(std::string piece)> data;
  std::function<void()> finish;
  std::function<void(const UrlError&)> fail;
  // Empty: a 401 arrives as the response like any other.
  std::function<AuthAnswer(const AuthChallenge&)> challenge;
};

// Loads one URL over HTTP/1.1, plain or over TLS (TlsClientContext: the
// server's certificate verified, its name checked), on the network thread and reports on main:
// response, then the body in pieces in order, then finish; or fail. Redirects
// are followed (at most kMaxRedirects) and Basic or Digest challenges are
// offered to the challenge handler. Each request carries the Cookie header
// of its jar for its URL, and each Set-Cookie of an answer goes to that jar.
//
// Invariants:
// - start, cancel and every handler run on the main thread of the current
//   loop; the connection keeps itself alive until it ended.
// - Exactly one of finish and fail ends a started connection, unless cancel
//   came first. After cancel returns no handler runs, not even for news
//   already queued for main.
// - A body short of its length or last chunk, a reset, a malformed answer
//   or the time-out is a failure, never a finish.
// - The time-out is idle time on the loop's clock: each piece of news from
//   the server restarts it; it does not run while suspended.
// - While suspended no handler runs; what arrives waits, and once
//   UrlTransfer::kMaxQueuedBytes of body wait the network thread stops
//   reading, so a consumer slower than the server holds a bounded part.
// - Credentials, the caller's Authorization and Cookie headers and the
//   jar's cookies never follow a redirect to another origin (scheme, host,
//   port).
class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
 public:
  static constexpr int kMaxRedirects = 8;

  // Main thread with a current loop; null without one. A URL that is not
  // http or https with a host fails (kBadUrl) from the loop, not inside
  // start.
  static std::shared_ptr<UrlConnection> start(UrlRequest request, UrlConnectionHandlers handlers);

  ~UrlConnection();
  UrlConnection(const UrlConnection&) = delete;
  UrlConnection& operator=(const UrlConnection&) = delete;

  // Connections started and not yet ended (finished, failed or canceled),
  // each holding itself and its handlers: what a program ending its loop
  // waits for, or it leaves them behind.
  static std::size_t liveCount();

  void cancel();
  // Holds the news back until resume (a consumer that cannot take more yet).
  void suspend();
  void resume();
  bool isSuspended() const { return suspended_; }
  bool isActive() const { return active_; }
  // Body bytes received and not yet handed to the data handler.
  std::size_t queuedBytes() const;

 private:
  enum class Phase { kWaiting, kDeliver, kRedirect, kChallenge };

  UrlConnection(UrlRequest request, UrlConnectionHandlers handlers, std::weak_ptr<MainLoop> loop);

  void send();
  CookieStorage& jar() const;
  void drain(unsigned attempt);
  // Hands one piece of news to the handlers.
  void deliver(TransferEvent& event, const std::shared_ptr<UrlTransfer>& transfer);
  void onResponse(int status, std::vector<std::pair<std::string, std::string>> headers);
  void onData(std::string bytes);
  void onEnd();
  void follow();
  void askChallenge();
  void finishWith(const std::optional<UrlError>& error);
  // Ends the connection: stops its timer and transfer and lets go of its
  // hold on itself.
  void end();
  void restartTimer();
  void stopTransfer();
  // Whether the handlers may still be called for `attempt`.
  bool current(unsigned attempt) const { return active_ && attempt == attempt_; }

  const UrlRequest request_;
  const UrlConnectionHandlers handlers_;
  const std::weak_ptr<MainLoop> loop_;

  // Main thread only.
  std::shared_ptr<UrlConnection> self_;
  bool active_ = true;
  bool suspended_ = false;
  std::list<TransferEvent> held_;  // taken from the transfer while suspended
  unsigned attempt_ = 0;
  Url url_;
  std::string method_;
  std::string body_;
  bool crossedOrigin_ = false;
  int redirects_ = 0;
  Phase phase_ = Phase::kWaiting;
  std::optional<UrlResponse> response_;
  std::string heldBody_;  // a challenge's body, kept in case it is delivered
  std::optional<HttpChallenge> offered_;
  std::optional<HttpChallenge> answered_;
  std::string user_;
  std::string password_;
  unsigned nonceCount_ = 0;
  int credentialsGiven_ = 0;
  std::shared_ptr<Timer> idle_;
  std::shared_ptr<UrlTransfer> transfer_;
  std::weak_ptr<NetworkThread> network_;  // the transfer's
};

}  // namespace platform
