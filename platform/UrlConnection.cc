/*
 * Runs a load as a chain of exchanges steered from the main loop. send() builds a request from the
 * current URL, method and body and gives it to a transfer on the network thread, whose wake posts
 * drain(), which passes the queued events on in order. The answer's head sets phase_, which
 * decides whether body bytes are handed on, kept or dropped, and onEnd() then finishes, follows a
 * redirect or asks for credentials; the last two may call send() again. Each send() raises
 * attempt_, so tasks and timers left from an earlier exchange find themselves stale and do
 * nothing.
 */
#include "platform/UrlConnection.h"

#include <strings.h>

#include <algorithm>
#include <atomic>

#include "platform/CookieStorage.h"
#include "codec/DigestAnswer.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/UrlTransfer.h"

namespace platform {

namespace {

int portOf(const Url& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

// Uses the effective port, so an https URL without a port and one naming 443 give the same origin.
std::string originOf(const Url& url) { return url.scheme() + "://" + url.host() + ":" + std::to_string(portOf(url)); }

// The fragment is left out and an empty path becomes "/". Digest answers are computed over this
// same text, so both uses must agree.
std::string targetOf(const Url& url) {
  std::string target = url.path().empty() ? "/" : url.path();
  if (url.query()) target += "?" + *url.query();
  return target;
}

bool named(const std::string& header, const char* name) { return strcasecmp(header.c_str(), name) == 0; }

bool loadable(const Url& url) { return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty(); }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::atomic<std::size_t> liveConnections{0};

}  // namespace

std::size_t UrlConnection::liveCount() { return liveConnections.load(); }

std::shared_ptr<UrlConnection> UrlConnection::start(UrlRequest request, UrlConnectionHandlers handlers) {
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  if (!loop) return nullptr;
  std::shared_ptr<UrlConnection> c(new UrlConnection(std::move(request), std::move(handlers), loop));
  // Keeps the connection alive if the caller drops the returned pointer. end() releases it, and
  // also reads it as the sign that this connection is still counted.
  c->self_ = c;
  ++liveConnections;
  if (!loadable(c->url_)) {
    std::weak_ptr<UrlConnection> weak = c;
    // Still 0, as send() has not run. A cancel() before the task runs clears active_, so no
    // failure is reported then.
    const unsigned attempt = c->attempt_;
    loop->post([weak, attempt] {
      auto self = weak.lock();
      if (self && self->current(attempt)) {
        self->finishWith(UrlError{UrlError::kBadUrl, "cannot load " + self->url_.text()});
      }
    });
    return c;
  }
  c->send();
  return c;
}

// The last three are copied from request_, not from the moved-from parameter, which works because
// request_ is declared before them. Redirects change these copies while request_ stays as given.
UrlConnection::UrlConnection(UrlRequest request, UrlConnectionHandlers handlers, std::weak_ptr<MainLoop> loop)
    : request_(std::move(request)),
      handlers_(std::move(handlers)),
      loop_(std::move(loop)),
      url_(request_.url),
      method_(request_.method),
      body_(request_.body) {}

UrlConnection::~UrlConnection() { stopTransfer(); }

void UrlConnection::send() {
  ++attempt_;
  phase_ = Phase::kWaiting;
  response_.reset();
  heldBody_.clear();
  // Events left over from the previous exchange must not be delivered as part of this one.
  held_.clear();

  WireRequest wire;
  wire.method = method_;
  wire.host = url_.host();
  wire.port = portOf(url_);
  wire.tls = url_.scheme() == "https";
  wire.target = targetOf(url_);
  wire.headers.emplace_back("Host", url_.port() ? url_.host() + ":" + std::to_string(*url_.port()) : url_.host());
  for (const auto& h : request_.headers) {
    // Both are generated here from the URL and the body; passing the caller's on would send them
    // twice.
    if (named(h.first, "Host") || named(h.first, "Content-Length")) continue;
    if (crossedOrigin_ && (named(h.first, "Authorization") || named(h.first, "Cookie"))) continue;
    wire.headers.push_back(h);
  }
  // crossedOrigin_ is never cleared, so a redirect chain that returns to the first origin still
  // goes without these cookies.
  if (request_.handleCookies && !crossedOrigin_) {
    const std::string fromJar = jar().cookieHeader(url_);
    if (!fromJar.empty()) {
      auto given = std::find_if(wire.headers.begin(), wire.headers.end(),
                                [](const std::pair<std::string, std::string>& h) { return named(h.first, "Cookie"); });
      if (given != wire.headers.end()) {
        // Joined into one header: a caller's "a=1" and the jar's "b=2" go out as "a=1; b=2".
        given->second += "; " + fromJar;
      } else {
        wire.headers.emplace_back("Cookie", fromJar);
      }
    }
  }
  if (answered_) {
    // Without a random client nonce a Digest challenge goes unanswered, and
    // the server's refusal reaches the caller: a guessable one is worse.
    const bool basic = answered_->scheme == "Basic";
    const std::string clientNonce = basic ? std::string() : makeClientNonce();
    if (basic || !clientNonce.empty()) {
      // The count starts at 1 for a newly accepted challenge and goes to 2 when a redirect within
      // the origin reuses it, as Digest wants a rising count per server nonce.
      wire.headers.emplace_back("Authorization", answered_->authorization(user_, password_, method_, wire.target,
                                                                          ++nonceCount_, clientNonce));
    }
  }
  // An empty POST or PUT still states a length of 0; an empty GET states none.
  if (!body_.empty() || method_ == "POST" || method_ == "PUT") {
    wire.headers.emplace_back("Content-Length", std::to_string(body_.size()));
  }
  wire.body = body_;

  // The transfer stores this callback and the connection owns the transfer, so a strong pointer
  // here would be a cycle. The callback only posts; the handlers run later from the loop.
  std::weak_ptr<UrlConnection> weak = shared_from_this();
  std::weak_ptr<MainLoop> loop = loop_;
  const unsigned attempt = attempt_;
  transfer_ = std::make_shared<UrlTransfer>(std::move(wire), [weak, loop, attempt] {
    if (auto l = loop.lock()) {
      l->post([weak, attempt] {
        if (auto self = weak.lock()) self->drain(attempt);
      });
    }
  });
  // A challenge handler may suspend and still answer with credentials, so a new transfer can begin
  // held.
  if (suspended_) transfer_->setHeld(true);
  std::shared_ptr<NetworkThread> network = NetworkThread::shared();
  NetworkThread* raw = network.get();
  network_ = network;
  std::shared_ptr<UrlTransfer> transfer = transfer_;
  network->post([raw, transfer] { transfer->start(*raw); });
  if (!suspended_) restartTimer();
}

CookieStorage& UrlConnection::jar() const {
  return request_.cookieStorage ? *request_.cookieStorage : CookieStorage::shared();
}

void UrlConnection::drain(unsigned attempt) {
  if (!current(attempt) || !transfer_ || suspended_) return;
  // A handler may cancel, or an event may end the connection, which drops self_ in the middle of
  // the loop.
  auto keep = shared_from_this();
  // onEnd() resets transfer_ and send() replaces it, but delivered bytes must be credited to the
  // transfer they came from.
  std::shared_ptr<UrlTransfer> transfer = transfer_;
  std::vector<TransferEvent> events = transfer->takeEvents();
  for (TransferEvent& e : events) held_.push_back(std::move(e));
  if (!events.empty()) restartTimer();
  // Checked again after each event, since it may have cancelled, suspended or begun a new attempt.
  // After a suspend the rest stays in held_ for the next drain().
  while (!held_.empty() && current(attempt) && !suspended_) {
    TransferEvent e = std::move(held_.front());
    held_.pop_front();
    deliver(e, transfer);
  }
  if (suspended_ && idle_) idle_->invalidate();
}

void UrlConnection::deliver(TransferEvent& e, const std::shared_ptr<UrlTransfer>& transfer) {
  switch (e.kind) {
    case TransferEvent::Kind::kResponse:
      onResponse(e.status, std::move(e.headers));
      break;
    case TransferEvent::Kind::kData: {
      const std::size_t n = e.bytes.size();
      onData(std::move(e.bytes));
      // Counted off in any phase, even for a redirect's dropped body; otherwise a large one would
      // leave the transfer paused for good. True comes back once a paused transfer's queue is down
      // to half its limit.
      if (transfer->delivered(n)) {
        // A stopped network thread took its connections with it.
        if (auto network = network_.lock()) network->post([transfer] { transfer->resume(); });
      }
      break;
    }
    case TransferEvent::Kind::kEnd:
      onEnd();
      break;
    case TransferEvent::Kind::kFail:
      finishWith(e.error);
      break;
  }
}

void UrlConnection::suspend() {
  if (!active_ || suspended_) return;
  suspended_ = true;
  if (idle_) idle_->invalidate();
  if (transfer_) transfer_->setHeld(true);
}

void UrlConnection::resume() {
  if (!active_ || !suspended_) return;
  suspended_ = false;
  restartTimer();
  // If too much is still queued this gives false, and delivered() asks for the reading to go on
  // later, as drain() empties the queue.
  if (std::shared_ptr<UrlTransfer> transfer = transfer_; transfer && transfer->setHeld(false)) {
    if (auto network = network_.lock()) network->post([transfer] { transfer->resume(); });
  }
  // The transfer wakes main once per batch taken: what came meanwhile, and
  // what was held, are drained from the loop.
  auto loop = loop_.lock();
  if (!loop) return;
  std::weak_ptr<UrlConnection> weak = shared_from_this();
  const unsigned attempt = attempt_;
  loop->post([weak, attempt] {
    if (auto self = weak.lock()) self->drain(attempt);
  });
}

void UrlConnection::onResponse(int status, std::vector<std::pair<std::string, std::string>> headers) {
  response_.emplace(url_);
  response_->status = status;
  response_->headers = std::move(headers);
  offered_.reset();
  if (request_.handleCookies) {
    // Stored before the phase is chosen, so the request after a redirect or a challenge can
    // already carry them.
    for (const std::string& value : response_->headerValues("Set-Cookie")) jar().setCookieFromHeader(url_, value);
  }
  // A redirect status without a Location is delivered as an ordinary response.
  if (isRedirect(status) && response_->header("Location")) {
    phase_ = Phase::kRedirect;
    return;
  }
  if (status == 401 && handlers_.challenge && request_.useCredentials) {
    offered_ = HttpChallenge::choose(response_->headerValues("WWW-Authenticate"));
    if (offered_) {
      phase_ = Phase::kChallenge;
      return;
    }
  }
  phase_ = Phase::kDeliver;
  if (handlers_.response) handlers_.response(*response_);
}

void UrlConnection::onData(std::string bytes) {
  if (phase_ == Phase::kDeliver) {
    if (handlers_.data) handlers_.data(std::move(bytes));
  } else if (phase_ == Phase::kChallenge) {
    heldBody_ += bytes;
  }
}

void UrlConnection::onEnd() {
  // The exchange is over, so a later stopTransfer() has nothing to cancel.
  transfer_.reset();
  switch (phase_) {
    case Phase::kRedirect:
      follow();
      return;
    case Phase::kChallenge:
      askChallenge();
      return;
    case Phase::kDeliver:
    case Phase::kWaiting:
      finishWith(std::nullopt);
      return;
  }
}

void UrlConnection::follow() {
  // Tested before counting: with a limit of 8, the eighth redirect is followed and the ninth
  // fails.
  if (redirects_ >= kMaxRedirects) {
    finishWith(UrlError{UrlError::kTooManyRedirects, "more than " + std::to_string(kMaxRedirects) + " redirects"});
    return;
  }
  std::optional<Url> next = url_.resolve(*response_->header("Location"));
  if (!next || !loadable(*next)) {
    finishWith(UrlError{UrlError::kBadServerResponse, "redirect to an unusable location"});
    return;
  }
  ++redirects_;
  // A change of scheme or port alone counts too, such as http to https on one host. The failure
  // count restarts because the new origin has refused nothing yet.
  if (originOf(*next) != originOf(url_)) {
    crossedOrigin_ = true;
    answered_.reset();
    user_.clear();
    password_.clear();
    credentialsGiven_ = 0;
  }
  const int status = response_->status;
  // A 303 turns any method but HEAD into GET, while 301 and 302 do so just for POST: a PUT
  // answered with 302 is sent again as PUT with its body, as is any request after 307 or 308.
  if ((status == 303 && method_ != "HEAD") || ((status == 301 || status == 302) && method_ == "POST")) {
    method_ = "GET";
    body_.clear();
  }
  url_ = *next;
  send();
}

void UrlConnection::askChallenge() {
  const unsigned attempt = attempt_;
  AuthChallenge c{url_, offered_->scheme, offered_->realm(), credentialsGiven_};
  AuthAnswer answer = handlers_.challenge(c);
  // The handler may have cancelled the connection; its answer is then ignored.
  if (!current(attempt)) return;
  switch (answer.kind) {
    case AuthAnswer::Kind::kUseCredential:
      answered_ = offered_;
      user_ = answer.user;
      password_ = answer.password;
      nonceCount_ = 0;
      // No limit is kept here: refused credentials bring another challenge with a count one
      // higher, by which the handler can decide to stop.
      ++credentialsGiven_;
      send();
      return;
    case AuthAnswer::Kind::kContinueWithout:
      phase_ = Phase::kDeliver;
      // The 401 withheld by onResponse() is delivered now, with its kept body. The handlers may
      // cancel, hence the check before each further step.
      if (handlers_.response) handlers_.response(*response_);
      if (current(attempt) && !heldBody_.empty() && handlers_.data) handlers_.data(heldBody_);
      if (current(attempt)) finishWith(std::nullopt);
      return;
    case AuthAnswer::Kind::kCancel:
      finishWith(UrlError{UrlError::kCancelled, "authentication cancelled"});
      return;
  }
}

void UrlConnection::finishWith(const std::optional<UrlError>& error) {
  auto keep = shared_from_this();
  // Ending first means the last handler sees an inactive connection, and a cancel() from inside it
  // does nothing.
  end();
  if (error) {
    if (handlers_.fail) handlers_.fail(*error);
  } else if (handlers_.finish) {
    handlers_.finish();
  }
}

void UrlConnection::cancel() {
  if (!active_) return;
  auto keep = shared_from_this();
  end();
}

void UrlConnection::end() {
  active_ = false;
  if (idle_) idle_->invalidate();
  stopTransfer();
  // Only start() sets self_, so a connection is counted down once at most.
  if (self_) --liveConnections;
  self_.reset();
}

// Pieces waiting in held_ are included, because the transfer subtracts them only when they are
// delivered.
std::size_t UrlConnection::queuedBytes() const { return transfer_ ? transfer_->queuedBytes() : 0; }

void UrlConnection::restartTimer() {
  if (idle_) idle_->invalidate();
  const unsigned attempt = attempt_;
  std::weak_ptr<UrlConnection> weak = shared_from_this();
  idle_ = Timer::schedule(request_.timeoutSeconds, false, weak, [weak, attempt] {
    auto self = weak.lock();
    if (!self || !self->current(attempt)) return;
    self->finishWith(UrlError{UrlError::kTimedOut, "no answer for " + std::to_string(self->request_.timeoutSeconds) +
                                                       " s from " + self->url_.host()});
  });
}

void UrlConnection::stopTransfer() {
  if (!transfer_) return;
  // Moved out so that a second call finds nothing. The task keeps the transfer alive until it is
  // cancelled on the network thread, where its connection is used.
  std::shared_ptr<UrlTransfer> transfer = std::move(transfer_);
  // A stopped network thread took its connections with it; asking for the
  // shared one would start a new thread for nothing.
  if (auto network = network_.lock()) network->post([transfer] { transfer->cancel(); });
}

}  // namespace platform
