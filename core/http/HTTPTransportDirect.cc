/*
 * Carries one HTTP exchange at a time as a state machine driven by connection events. Public
 * operations wrap their work in closures that onLoop runs on the loop thread inside guarded. There
 * start binds the session and opens or reuses a connection, writeRequest sends the request, and
 * dataReceived passes the answer through onHeaderBlock and consumeBody to answerComplete, which
 * reports the end or sends the request again with credentials. phase_ decides which events are
 * welcome. epoch_ changes with the session or connection, so code that has just called the
 * callback can tell whether it may go on.
 */
#include "core/http/HTTPTransportDirect.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "core/http/HTTPCallback.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPRoute.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPText.h"
#include "core/http/ProxyConfiguration.h"
#include "core/net/Connection.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

namespace {

const char kEndOfFile[] = "End of file";

// Compares whole list elements, so "Keep-Alive, Close" counts as a close while a longer word
// containing "close" does not.
bool saysClose(const std::string& connectionHeader) {
  for (const std::string& token : httptext::splitList(connectionHeader)) {
    if (httptext::equalsIgnoreCase(token, "close")) return true;
  }
  return false;
}

// Key for authServer_. Scheme and port are part of it, so a challenge from one port is not carried
// over to another on the same host.
std::string serverOf(const HTTPRequest& request) {
  return request.getScheme() + "://" + request.getHost() + ":" + request.getPort();
}

// A session with a tunnel gets its connection from that route; any other gets one from the factory
// by scheme.
std::shared_ptr<Connection> makeConnection(const HTTPSession& session) {
  const std::string scheme = session.getRequest()->getScheme();
  std::shared_ptr<HTTPRoute> route = session.getTunnel();
  return route ? route->newConnection(scheme) : ConnectionFactory::instance().Create(scheme, nullptr);
}

}  // namespace

HTTPTransportDirect::HTTPTransportDirect() = default;

HTTPTransportDirect::~HTTPTransportDirect() {
  std::shared_ptr<Connection> connection = std::move(connection_);
  if (!connection) return;
  // A transport may go on any thread; its connection is closed on the loop.
  try {
    std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
    if (!env->isLoopThread()) {
      // Captures the connection and not this, because the transport is already destroyed when the
      // loop runs the closure.
      env->execute([connection] { connection->close(); });
      return;
    }
  } catch (const GlobalEnvNotPresentException&) {
  }
  connection->close();
}

void HTTPTransportDirect::onLoop(std::function<void()> fn) {
  std::shared_ptr<GlobalEnv> env;
  try {
    env = GlobalEnv::getInstance();
  } catch (const GlobalEnvNotPresentException&) {
    // No loop left to race with (shutdown): a cancel or release still
    // lets its session go.
    fn();
    return;
  }
  // On the loop thread fn runs before onLoop returns, so a close() made inside a callback has
  // already changed the state when that callback comes back. The deliver methods compare epochs
  // for this reason.
  if (env->isLoopThread()) {
    fn();
  } else {
    env->execute(std::move(fn));
  }
}

std::shared_ptr<HTTPSession> HTTPTransportDirect::boundSession() const {
  std::lock_guard<std::mutex> lock(boundMutex_);
  return bound_;
}

void HTTPTransportDirect::send(std::shared_ptr<HTTPSession> session) {
  if (!session || !session->getRequest()) return;
  // Made here so that a scheme without a connection kind raises to the
  // caller; unused when a kept connection carries the request.
  std::shared_ptr<Connection> fresh;
  // Read off the loop, so only a hint: the connection may go before start runs. openConnection
  // then gets an empty fresh and makes its own, and an exception there becomes a failed session
  // through guarded.
  if (!hasConnection_.load()) fresh = makeConnection(*session);
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(boundMutex_);
    bound_ = session;
  }
  session->setTransport(self);
  // The captured self keeps the transport alive until the posted work has run.
  onLoop([self, session, fresh] { self->guarded([&] { self->start(session, fresh); }); });
}

void HTTPTransportDirect::setSession(std::shared_ptr<HTTPSession> session) {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(boundMutex_);
    bound_ = session;
  }
  // Set at once, so that HTTPSession::start right after finds it.
  if (session) session->setTransport(self);
  onLoop([self, session] { self->guarded([&] { self->bind(session); }); });
}

void HTTPTransportDirect::close() {
  std::shared_ptr<HTTPSession> session = boundSession();
  if (!session) return;
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  // The session is captured now and compared in endSession, so a close that runs late cannot end a
  // session bound in the meantime.
  onLoop([self, session] { self->guarded([&] { self->endSession(session, true); }); });
}

void HTTPTransportDirect::abort() {
  std::shared_ptr<HTTPSession> session = boundSession();
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  onLoop([self, session] {
    self->guarded([&] {
      if (session) {
        self->endSession(session, false);
      } else {
        // With no session bound, abort still drops an idle kept connection; close does nothing in
        // that case.
        self->closeConnection();
      }
    });
  });
}

void HTTPTransportDirect::write(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return;
  // Copied, because the work may run after this call returns and the caller's buffer may be gone
  // by then.
  std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  onLoop([self, bytes] { self->guarded([&] { self->writeStreamed(bytes); }); });
}

void HTTPTransportDirect::writeStreamed(const std::string& bytes) {
  if (resendPending_) {
    // Behind the new head, not onto a connection that still carries the
    // challenged request.
    if (!keepStreamed(bytes)) fail("streamed request too long to send again");
    return;
  }
  const bool requestWritten = phase_ == Phase::kHeaders || phase_ == Phase::kBody || phase_ == Phase::kDone;
  if (connection_ && connected_ && requestWritten) {
    connection_->write(bytes.data(), static_cast<int>(bytes.size()));
    // Only kHeaders needs a copy: once the header block is in, onHeaderBlock has decided about the
    // challenge. keepStreamed comes last because it appends as a side effect.
    if (phase_ == Phase::kHeaders && !streamedTooLong_ && canAnswerChallenge() && !keepStreamed(bytes)) {
      // A partial copy would be useless for a resend, so all of it goes, and the flag makes
      // onHeaderBlock hand a challenge on as the answer.
      streamedTooLong_ = true;
      dropStreamed();
    }
  } else if (request_) {
    // The head is not out yet, so the bytes join the body that writeRequest will serialize.
    request_->setBody(request_->getBody() + bytes);
  }
}

bool HTTPTransportDirect::keepStreamed(const std::string& bytes) {
  // The bound is inclusive and nothing is cut: with 1,048,000 bytes kept, 576 more reach 1,048,576
  // and fit, while 577 are refused whole.
  if (streamed_.size() + bytes.size() > kMaxStreamedKept) return false;
  streamed_ += bytes;
  return true;
}

void HTTPTransportDirect::dropStreamed() {
  // Swapping with a temporary releases the buffer; clear() may leave its capacity, up to a
  // megabyte, held.
  std::string().swap(streamed_);
}

// A user name or a password alone is enough. Dereferences request_, so it may be called only with
// a request bound.
bool HTTPTransportDirect::canAnswerChallenge() const {
  const bool hasCredentials = !request_->getUser().empty() || !request_->getPassword().empty();
  return hasCredentials && !auth_.isRetried();
}

void HTTPTransportDirect::pauseReading(bool paused) {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  onLoop([self, paused] {
    self->guarded([&] {
      if (self->readingPaused_ == paused) return;
      self->readingPaused_ = paused;
      if (self->connection_) self->connection_->pauseReading(paused);
    });
  });
}

void HTTPTransportDirect::bind(const std::shared_ptr<HTTPSession>& session) {
  // Lets send follow setSession for the same session without resetting its state.
  if (session == session_) return;
  if (session_) {
    // An answer still in flight cannot be left on the connection.
    if (phase_ != Phase::kIdle && phase_ != Phase::kDone) closeConnection();
    detach();
  }
  if (!session) return;
  session_ = session;
  callback_ = session->getCallback();
  request_ = session->getRequest();
  session->setTransport(shared_from_this());
  const std::string server = request_ ? serverOf(*request_) : std::string();
  // The same server keeps the challenge state already learned, so the next request can carry
  // credentials at once; another server starts from a new HTTPAuth.
  if (!server.empty() && server == authServer_) {
    auth_.retarget(request_);
  } else {
    auth_ = HTTPAuth(request_);
    authServer_ = server;
  }
  phase_ = Phase::kIdle;
  dropStreamed();
  streamedTooLong_ = false;
  resendPending_ = false;
  ++epoch_;
}

void HTTPTransportDirect::detach() {
  // A kept connection serves the next session at full speed.
  if (readingPaused_ && connection_) connection_->pauseReading(false);
  readingPaused_ = false;
  // Held locally so the session outlives the clearing of the fields and can still be compared and
  // unlinked below.
  std::shared_ptr<HTTPSession> session = std::move(session_);
  session_.reset();
  callback_.reset();
  request_.reset();
  response_.reset();
  phase_ = Phase::kIdle;
  ++epoch_;
  {
    std::lock_guard<std::mutex> lock(boundMutex_);
    // Another thread may have bound a newer session already; that one must stay.
    if (bound_ == session) bound_.reset();
  }
  if (!session) return;
  // A session that has since been given another transport keeps it.
  if (session->getTransport().get() == static_cast<HTTPTransport*>(this)) session->setTransport(nullptr);
  session->setCallback(nullptr);
}

void HTTPTransportDirect::start(const std::shared_ptr<HTTPSession>& session, std::shared_ptr<Connection> fresh) {
  bind(session);
  // A second send of a session whose exchange is under way or finished stops here, so its request
  // is not written twice.
  if (session_ != session || phase_ != Phase::kIdle) return;
  resent_ = false;
  if (connection_ && connected_) {
    writeRequest();
    return;
  }
  // Clears away a connection that never reached connected before a new one takes its place.
  closeConnection();
  openConnection(std::move(fresh));
}

void HTTPTransportDirect::openConnection(std::shared_ptr<Connection> fresh) {
  std::shared_ptr<Connection> connection = fresh ? std::move(fresh) : makeConnection(*session_);
  if (connection->isRegularSocket() && !ProxyConfiguration::getInstance()->getProxy(*request_).direct) {
    fail("connections through a proxy are not supported");
    return;
  }
  // Stored only after the proxy check, so a refused connection never becomes the current one.
  connection_ = connection;
  connected_ = false;
  hasConnection_ = true;
  requestsOnConnection_ = 0;
  // Set before connect, since connected() closes the connection in any other phase.
  phase_ = Phase::kConnecting;
  ++epoch_;
  connection->setEventHandler(shared_from_this());
  connection->connect(request_->getHost(), request_->getPort(), 2048);
}

void HTTPTransportDirect::closeConnection() {
  // Moved out before close(), so an event raised by the close finds connection_ empty and a nested
  // call returns at the null check. phase_ is left alone: disconnected and error read it
  // afterwards to see how far the exchange had come.
  std::shared_ptr<Connection> connection = std::move(connection_);
  connection_.reset();
  connected_ = false;
  hasConnection_ = false;
  readingPaused_ = false;
  if (!connection) return;
  ++epoch_;
  connection->close();
}

void HTTPTransportDirect::writeRequest() {
  // True after an answered challenge, and also for a later session that took over the state in
  // bind.
  if (auth_.isRequired()) {
    const std::string value = auth_.getAuthorization();
    if (value.empty()) {
      fail(auth_.getError().empty() ? "authentication cannot be answered" : auth_.getError());
      return;
    }
    if (!request_->setHeader("Authorization", value)) {
      fail("invalid Authorization value");
      return;
    }
    auth_.setCredentialsSent();
  }
  const std::string text = request_->serialize(false);
  // A new object for each request, so the answer to a resend does not mix with the challenge
  // before it.
  response_ = std::make_shared<HTTPResponse>();
  phase_ = Phase::kHeaders;
  answerBytes_ = 0;
  challenge_ = false;
  keepAlive_ = false;
  // Post-increment: the first request on a connection sees 0 and is not reused, the second sees 1
  // and is. retryOnNewConnection depends on this.
  reused_ = requestsOnConnection_++ > 0;
  // A local reference keeps the connection alive through the writes even if an event clears
  // connection_ meanwhile.
  std::shared_ptr<Connection> connection = connection_;
  for (std::size_t at = 0; at < text.size();) {
    // Connection::write takes an int length, so long requests go in pieces: 3,000,000,000 bytes
    // leave as two of 1,073,741,823 and one of 852,516,354.
    const std::size_t n = std::min<std::size_t>(text.size() - at, INT_MAX / 2);
    connection->write(text.data() + at, static_cast<int>(n));
    at += n;
  }
  // What the caller streamed into the challenged request follows its body;
  // it stays kept while this request may be challenged in turn.
  resendPending_ = false;
  streamedTooLong_ = false;
  if (!streamed_.empty()) connection->write(streamed_.data(), static_cast<int>(streamed_.size()));
  if (!canAnswerChallenge()) dropStreamed();
}

void HTTPTransportDirect::endSession(const std::shared_ptr<HTTPSession>& session, bool keepIfReusable) {
  if (session_ != session) return;
  // Idle means no answer bytes are outstanding. Closing after 10 of 100 body bytes drops the
  // connection, because the other 90 would be read as the next session's answer.
  const bool idle = phase_ == Phase::kIdle || (phase_ == Phase::kDone && keepAlive_);
  if (!keepIfReusable || !idle || !connected_) closeConnection();
  std::shared_ptr<HTTPRoute> tunnel = keepIfReusable ? session->getTunnel() : nullptr;
  // The tunnel takes this transport back (and unbinds the session).
  if (tunnel) tunnel->sessionFinished(session);
  // Skipped when the tunnel has already unbound the session or bound another.
  if (session_ == session) detach();
}

void HTTPTransportDirect::connected() {
  // Keeps the transport alive to the end of the event, even if the callback lets go of the last
  // other reference.
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  guarded([&] {
    // An event that no longer fits the phase comes from an exchange already given up, so the
    // connection goes too.
    if (!session_ || phase_ != Phase::kConnecting || !connection_) {
      closeConnection();
      return;
    }
    connected_ = true;
    if (request_->isHttps()) {
      phase_ = Phase::kHandshaking;
      connection_->handshake();
    } else {
      writeRequest();
    }
  });
}

void HTTPTransportDirect::handshakeComplete() {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  guarded([&] {
    if (!session_ || phase_ != Phase::kHandshaking) {
      closeConnection();
      return;
    }
    writeRequest();
  });
}

void HTTPTransportDirect::dataReceived(const char* data, int length) {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  guarded([&] {
    if (length <= 0) return;
    const std::size_t size = static_cast<std::size_t>(length);
    const bool reading = phase_ == Phase::kHeaders || phase_ == Phase::kBody || phase_ == Phase::kDone;
    if (!session_ || !reading) {
      closeConnection();  // nobody asked for these bytes
      return;
    }
    // Counted before parsing, so even a partial header block rules out a retry on a new
    // connection.
    answerBytes_ += size;
    if (!deliverArrival(size)) return;
    if (phase_ == Phase::kDone) {
      closeConnection();  // bytes beyond the answer
      return;
    }
    std::size_t offset = 0;
    if (phase_ == Phase::kHeaders) {
      HTTPResponse::ParseResult result = response_->feed(data, size, &offset);
      if (result == HTTPResponse::ParseResult::kError) {
        fail(response_->getError());
        return;
      }
      if (result == HTTPResponse::ParseResult::kIncomplete) return;
      // The rest behind the header block is body: of 300 bytes with a 200-byte block, 100 are
      // passed on.
      if (!onHeaderBlock(size - offset)) return;
      if (phase_ == Phase::kDone) {
        answerComplete();
        return;
      }
    }
    consumeBody(data + offset, size - offset);
  });
}

bool HTTPTransportDirect::onHeaderBlock(std::size_t bytesAfter) {
  const std::string status = response_->getStatus();
  bodyKind_ = response_->getBodyKind(request_->getMethod() == "HEAD");
  remaining_ = bodyKind_ == HTTPResponse::BodyKind::kLength ? static_cast<uint64_t>(response_->getContentLength()) : 0;
  chunks_ = ChunkDecoder();
  // Reuse needs an end the framing itself shows; a body that runs until the close leaves nothing
  // to reuse.
  keepAlive_ = bodyKind_ != HTTPResponse::BodyKind::kUntilClose && response_->getProtocol() != "HTTP/1.0" &&
               !saysClose(response_->getHeader("connection")) && !saysClose(request_->getHeader("connection"));
  challenge_ = false;
  if ((status == "401" || status == "403") && canAnswerChallenge() && !streamedTooLong_) {
    auth_.parseChallenge(*response_);
    if (auth_.isRequired()) {
      // Makes canAnswerChallenge refuse from now on, so a second 401 reaches the callback as the
      // answer instead of looping.
      auth_.setRetried();
      challenge_ = true;
      resendPending_ = true;
      // The streamed bytes on this connection belong to no request now.
      if (!streamed_.empty()) keepAlive_ = false;
    }
  }
  if (!challenge_) dropStreamed();
  const bool noBody = bodyKind_ == HTTPResponse::BodyKind::kNone ||
                      (bodyKind_ == HTTPResponse::BodyKind::kLength && remaining_ == 0);
  if (noBody) {
    phase_ = Phase::kDone;
    if (bytesAfter > 0) keepAlive_ = false;
  } else {
    phase_ = Phase::kBody;
  }
  // A challenge is answered, not handed on.
  return challenge_ || deliverHeaders();
}

void HTTPTransportDirect::consumeBody(const char* data, std::size_t length) {
  if (length == 0) return;
  // The body bytes of this piece: in place in the connection's buffer,
  // except for chunked bodies, which are freed from their framing first.
  const char* body = data;
  std::size_t bodyLength = 0;
  std::string decoded;
  bool end = false;
  switch (bodyKind_) {
    case HTTPResponse::BodyKind::kLength: {
      // With 100 bytes remaining and a piece of 120, take is 100, remaining_ drops to 0 and the 20
      // surplus bytes cost the connection its reuse.
      const uint64_t take = std::min<uint64_t>(length, remaining_);
      bodyLength = static_cast<std::size_t>(take);
      remaining_ -= take;
      if (take < length) keepAlive_ = false;  // cut: the rest is no answer of ours
      end = remaining_ == 0;
      break;
    }
    case HTTPResponse::BodyKind::kChunked: {
      std::size_t used = 0;
      // chunks_ carries its position between calls, so a chunk may be split across pieces; decoded
      // holds only this piece's payload.
      ChunkDecoder::Result result = chunks_.decode(data, length, &decoded, &used);
      if (result == ChunkDecoder::Result::kError) {
        fail(chunks_.getError());
        return;
      }
      body = decoded.data();
      bodyLength = decoded.size();
      end = result == ChunkDecoder::Result::kDone;
      if (used < length) keepAlive_ = false;
      break;
    }
    case HTTPResponse::BodyKind::kUntilClose:
      // end stays false here; disconnected() completes such an answer.
      bodyLength = length;
      break;
    case HTTPResponse::BodyKind::kNone:
      end = true;
      keepAlive_ = false;
      break;
  }
  // Marked before the piece goes out, so a close from the callback knows
  // whether the answer was read to its end.
  if (end) phase_ = Phase::kDone;
  // If the callback ended the session, phase_ and keepAlive_ may belong to another one, so
  // answerComplete must not run.
  if (!challenge_ && bodyLength > 0 && !deliverData(body, bodyLength)) return;
  if (end) answerComplete();
}

void HTTPTransportDirect::answerComplete() {
  // Closed before finished is reported, so a session started from that callback does not pick up a
  // connection that cannot be reused.
  if (!keepAlive_) closeConnection();
  if (!challenge_) {
    deliverFinished(std::string());
    return;
  }
  // The same request again, now with credentials.
  challenge_ = false;
  phase_ = Phase::kIdle;
  if (connection_ && connected_) {
    writeRequest();
  } else {
    // The empty argument makes openConnection create the connection; connected() then leads back
    // to writeRequest.
    openConnection(nullptr);
  }
}

void HTTPTransportDirect::disconnected() {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  guarded([&] {
    closeConnection();
    if (!session_) return;
    switch (phase_) {
      case Phase::kIdle:
      case Phase::kDone:
      case Phase::kFailed:
        return;
      case Phase::kBody:
        // For this framing the close is the regular end of the answer, or of a challenge, which
        // answerComplete then answers.
        if (bodyKind_ == HTTPResponse::BodyKind::kUntilClose) {
          phase_ = Phase::kDone;
          answerComplete();
          return;
        }
        break;
      case Phase::kHeaders:
        if (retryOnNewConnection()) return;
        break;
      default:
        break;
    }
    // Reached while connecting or handshaking, when a header block gets no retry, and when a sized
    // or chunked body is cut short.
    fail(kEndOfFile);
  });
}

void HTTPTransportDirect::error(std::string text) {
  std::shared_ptr<HTTPTransportDirect> self = shared_from_this();
  guarded([&] {
    closeConnection();
    // Unlike disconnected, an error during a body that runs until the close counts as a failure,
    // since the body may be incomplete.
    if (!session_ || phase_ == Phase::kIdle || phase_ == Phase::kDone || phase_ == Phase::kFailed) return;
    if (phase_ == Phase::kHeaders && retryOnNewConnection()) return;
    fail(text);
  });
}

bool HTTPTransportDirect::retryOnNewConnection() {
  // Limited to a reused connection, one resend per start, no answer byte received and a request
  // that may be repeated. A new connection that fails is reported at once.
  if (!reused_ || resent_ || answerBytes_ > 0 || !request_->isRepeatable()) return false;
  resent_ = true;
  dropStreamed();
  closeConnection();
  openConnection(nullptr);
  return true;
}

void HTTPTransportDirect::fail(const std::string& text) {
  // Set before closeConnection, so a disconnected or error event raised by the close returns
  // without reporting the end a second time.
  phase_ = Phase::kFailed;
  resendPending_ = false;
  dropStreamed();
  closeConnection();
  deliverFinished(text);
}

void HTTPTransportDirect::guarded(const std::function<void()>& fn) {
  // Nothing may escape into the loop: a failure ends the session instead.
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    try {
      // fail calls the callback, which may throw as well; that second exception is dropped.
      fail(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      fail("internal error in HTTP transport");
    } catch (...) {
    }
  }
}

bool HTTPTransportDirect::deliverArrival(std::size_t count) {
  const uint64_t epoch = epoch_;
  std::shared_ptr<HTTPCallback> callback = callback_.lock();
  // count is the raw size, including header bytes, chunk framing and the answers to challenges
  // that are never handed on.
  if (callback) callback->bytesArrived(session_, count);
  // False when the callback ended the session or the connection closed; the caller must then
  // return without touching the exchange. An expired callback is skipped and reading goes on.
  return epoch == epoch_;
}

bool HTTPTransportDirect::deliverHeaders() {
  const uint64_t epoch = epoch_;
  std::shared_ptr<HTTPCallback> callback = callback_.lock();
  if (callback) callback->headersReceived(session_, response_);
  return epoch == epoch_;
}

bool HTTPTransportDirect::deliverData(const char* data, std::size_t length) {
  const uint64_t epoch = epoch_;
  std::shared_ptr<HTTPCallback> callback = callback_.lock();
  // data points into the connection's buffer or a local string of consumeBody, so it is valid only
  // during the call.
  if (callback) callback->dataReceived(session_, data, length);
  return epoch == epoch_;
}

// Gives no verdict, so callers return right after it: the callback may already have started
// another session here.
void HTTPTransportDirect::deliverFinished(const std::string& reason) {
  std::shared_ptr<HTTPCallback> callback = callback_.lock();
  if (callback) callback->finished(session_, reason);
}

void registerHTTPTransportDirect() {
  // The static's constructor does the registering on the first call; later calls change nothing.
  static papa::registra<HTTPTransport, HTTPTransportDirect, std::string, 0> transport("HTTPTransportDirect");
}
