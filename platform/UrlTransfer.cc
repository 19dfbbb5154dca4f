#include "platform/UrlTransfer.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <event2/keyvalq_struct.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/NetworkThread.h"
#include "platform/TlsClientContext.h"

namespace platform {

namespace {

evhttp_cmd_type commandFor(const std::string& method, bool* known) {
  *known = true;
  if (method == "GET") return EVHTTP_REQ_GET;
  if (method == "POST") return EVHTTP_REQ_POST;
  if (method == "HEAD") return EVHTTP_REQ_HEAD;
  if (method == "PUT") return EVHTTP_REQ_PUT;
  if (method == "DELETE") return EVHTTP_REQ_DELETE;
  if (method == "OPTIONS") return EVHTTP_REQ_OPTIONS;
  if (method == "PATCH") return EVHTTP_REQ_PATCH;
  *known = false;
  return EVHTTP_REQ_GET;
}

// evhttp reports a failed socket call and a plain end of stream alike;
// errno names a cause only in the first case, and in the second still
// holds whatever ran before (often the connect's EINPROGRESS).
int socketFailure(int error) {
  switch (error) {
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EPIPE:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return error;
    default:
      return 0;
  }
}

}  // namespace

UrlTransfer::UrlTransfer(WireRequest request, Wake wake) : request_(std::move(request)), wake_(std::move(wake)) {}

void UrlTransfer::start(NetworkThread& thread) {
  if (cancelled_) return;
  thread_ = &thread;
  pool_ = &thread.pool();
  std::weak_ptr<UrlTransfer> weak = shared_from_this();
  waitId_ = pool_->acquire(endpoint(), shared_from_this(), [weak](evhttp_connection* c) {
    if (auto self = weak.lock()) self->begin(c);
  });
}

void UrlTransfer::begin(evhttp_connection* connection) {
  waitId_ = 0;
  if (cancelled_) {
    if (connection) pool_->release(endpoint(), connection);
    return;
  }
  if (!connection) {
    fail(UrlError::kCannotConnect, "cannot make a connection to " + request_.host);
    return;
  }
  bool known = false;
  const evhttp_cmd_type command = commandFor(request_.method, &known);
  if (!known) {
    pool_->release(endpoint(), connection);
    fail(UrlError::kBadUrl, "unsupported method " + request_.method);
    return;
  }
  connection_ = connection;
  bufferevent* bev = evhttp_connection_get_bufferevent(connection);
  // A socket already open has carried an earlier exchange (evhttp closes it
  // when it sees the server close an idle connection).
  reused_ = bufferevent_getfd(bev) >= 0;
  answerBytes_ = false;
  watch_ = evbuffer_add_cb(bufferevent_get_input(bev), &UrlTransfer::onInput, this);
  req_ = evhttp_request_new(&UrlTransfer::onDone, this);
  evhttp_request_set_header_cb(req_, &UrlTransfer::onHeaders);
  evhttp_request_set_chunked_cb(req_, &UrlTransfer::onBody);
  evhttp_request_set_error_cb(req_, &UrlTransfer::onError);
  evkeyvalq* out = evhttp_request_get_output_headers(req_);
  for (const auto& h : request_.headers) evhttp_add_header(out, h.first.c_str(), h.second.c_str());
  if (!request_.body.empty()) evbuffer_add(evhttp_request_get_output_buffer(req_), request_.body.data(), request_.body.size());
  // On failure evhttp has freed the request and left the connection as it was.
  if (evhttp_make_request(connection, req_, command, request_.target.c_str()) != 0) {
    req_ = nullptr;
    letGo();
    fail(UrlError::kCannotConnect, "cannot send the request to " + request_.host);
    return;
  }
  // evhttp writes a request's head and body apart; with Nagle's rule the
  // body would wait for the server's delayed ACK of the head (about 40 ms).
  const int fd = bufferevent_getfd(bev);
  const int on = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void UrlTransfer::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  auto keep = shared_from_this();
  if (waitId_) pool_->withdraw(waitId_);
  waitId_ = 0;
  if (req_) {
    // evhttp resets the connection and calls only the error callback.
    evhttp_cancel_request(req_);
    req_ = nullptr;
  }
  letGo();
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::vector<TransferEvent> UrlTransfer::takeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeOutstanding_ = false;
  std::vector<TransferEvent> out;
  out.swap(events_);
  pendingBytes_ = 0;
  return out;
}

bool UrlTransfer::delivered(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedBytes_ -= std::min(bytes, queuedBytes_);
  return resumeDueLocked();
}

bool UrlTransfer::setHeld(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = held;
  return resumeDueLocked();
}

bool UrlTransfer::resumeDueLocked() {
  if (!paused_ || held_ || resumeAsked_ || queuedBytes_ > kMaxQueuedBytes / 2) return false;
  resumeAsked_ = true;
  return true;
}

bool UrlTransfer::holdBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) return true;
    if (queuedBytes_ < (held_ ? kHeldBytes : kMaxQueuedBytes)) return false;
    paused_ = true;
  }
  // evhttp enables reading when an answer begins and leaves it alone while
  // the body streams in.
  if (connection_) bufferevent_disable(evhttp_connection_get_bufferevent(connection_), EV_READ);
  return true;
}

bool UrlTransfer::paused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void UrlTransfer::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    resumeAsked_ = false;
  }
  if (cancelled_ || ended_ || !req_ || !connection_) return;
  bufferevent* bev = evhttp_connection_get_bufferevent(connection_);
  bufferevent_enable(bev, EV_READ);
  // What was read before the stop has not been through evhttp yet.
  if (evbuffer_get_length(bufferevent_get_input(bev)) > 0) {
    bufferevent_trigger(bev, EV_READ, BEV_TRIG_IGNORE_WATERMARKS);
  }
}

std::size_t UrlTransfer::queuedBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queuedBytes_;
}

void UrlTransfer::file(TransferEvent event) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    wake = !wakeOutstanding_;
    if (wake) wakeOutstanding_ = true;
  }
  if (wake) wake_();
}

void UrlTransfer::fileBody(evbuffer* in) {
  const std::size_t n = evbuffer_get_length(in);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingBytes_ += n;
    queuedBytes_ += n;
    // Small reads join the last piece (main takes fewer); a large one is a
    // piece of its own rather than moving the last one to grow it.
    if (n >= kJoinedReadBytes || events_.empty() || events_.back().kind != TransferEvent::Kind::kData ||
        events_.back().bytes.size() >= kMaxQueuedBytes / 4) {
      events_.emplace_back(TransferEvent::Kind::kData);
    }
    // Straight from the connection's buffer into the piece main takes: no
    // zero-filled room first, no copy in between.
    std::string& into = events_.back().bytes;
    const int parts = evbuffer_peek(in, static_cast<ev_ssize_t>(n), nullptr, nullptr, 0);
    std::vector<evbuffer_iovec> vec(static_cast<std::size_t>(std::max(parts, 0)));
    const int got = evbuffer_peek(in, static_cast<ev_ssize_t>(n), nullptr, vec.data(), parts);
    std::size_t left = n;
    for (int i = 0; i < got && left > 0; ++i) {
      const std::size_t take = std::min(left, vec[static_cast<std::size_t>(i)].iov_len);
      into.append(static_cast<const char*>(vec[static_cast<std::size_t>(i)].iov_base), take);
      left -= take;
    }
    evbuffer_drain(in, n);
    wake = !wakeOutstanding_ && pendingBytes_ >= kWakeBytes;
    if (wake) wakeOutstanding_ = true;
  }
  if (wake) {
    wake_();
  } else if (!flushRequested_) {
    flushRequested_ = true;
    std::weak_ptr<UrlTransfer> weak = shared_from_this();
    thread_->whenIdle([weak] {
      if (auto self = weak.lock()) self->flush();
    });
  }
}

void UrlTransfer::flush() {
  flushRequested_ = false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = !wakeOutstanding_ && !events_.empty();
    if (wake) wakeOutstanding_ = true;
  }
  if (wake && !cancelled_) wake_();
}

void UrlTransfer::fail(int code, const std::string& text) {
  if (ended_ || cancelled_) return;
  ended_ = true;
  TransferEvent e(TransferEvent::Kind::kFail);
  e.error = UrlError{code, text};
  file(std::move(e));
}

int UrlTransfer::onHeaders(evhttp_request* req, void* arg) {
  auto* self = static_cast<UrlTransfer*>(arg);
  if (self->cancelled_) return 0;
  self->responded_ = true;
  TransferEvent e(TransferEvent::Kind::kResponse);
  e.status = evhttp_request_get_response_code(req);
  const evkeyvalq* headers = evhttp_request_get_input_headers(req);
  for (const evkeyval* h = headers->tqh_first; h; h = h->next.tqe_next) e.headers.emplace_back(h->key, h->value);
  const char* length = evhttp_find_header(headers, "Content-Length");
  const bool bodiless = self->request_.method == "HEAD" || e.status == 204 || e.status == 304 || e.status < 200;
  if (length && !bodiless && !evhttp_find_header(headers, "Transfer-Encoding")) {
    self->bodyLeft_ = std::strtoll(length, nullptr, 10);
  }
  self->file(std::move(e));
  return 0;
}

void UrlTransfer::onBody(evhttp_request* req, void* arg) {
  auto* self = static_cast<UrlTransfer*>(arg);
  evbuffer* in = evhttp_request_get_input_buffer(req);
  const size_t n = evbuffer_get_length(in);
  if (self->cancelled_ || n == 0) return;
  if (self->bodyLeft_ > 0) self->bodyLeft_ -= static_cast<long long>(n);
  self->fileBody(in);
  if (!self->holdBack()) self->readAhead();
}

void UrlTransfer::readAhead() {
  // libevent 2.1 reads at most 4 KiB per readable event, three system calls
  // each. While a body of known length streams in, take what the socket
  // holds of it in one read into the connection's input and have evhttp
  // look again; never past the body, so nothing of a later answer is taken.
  constexpr long long kReadAhead = 1024 * 1024;
  // Over TLS the socket carries records, which only the session may read.
  if (request_.tls || bodyLeft_ <= 0 || !connection_ || cancelled_) return;
  bufferevent* bev = evhttp_connection_get_bufferevent(connection_);
  const int fd = bufferevent_getfd(bev);
  evbuffer* input = bufferevent_get_input(bev);
  const long long buffered = static_cast<long long>(evbuffer_get_length(input));
  const long long want = std::min(kReadAhead, bodyLeft_ - buffered);
  if (fd < 0 || want <= 0) return;
  // The socket's input takes bytes only from its own reads; unfreeze it
  // for this one as they do.
  evbuffer_unfreeze(input, 0);
  evbuffer_iovec vec[2];
  const int parts = evbuffer_reserve_space(input, static_cast<ev_ssize_t>(want), vec, 2);
  if (parts <= 0) {
    evbuffer_freeze(input, 0);
    return;
  }
  long long room = want;
  for (int i = 0; i < parts; ++i) {
    vec[i].iov_len = static_cast<size_t>(std::min<long long>(room, static_cast<long long>(vec[i].iov_len)));
    room -= static_cast<long long>(vec[i].iov_len);
  }
  iovec io[2];
  for (int i = 0; i < parts; ++i) io[i] = iovec{vec[i].iov_base, vec[i].iov_len};
  const ssize_t got = readv(fd, io, parts);
  // An end, an error or nothing yet: libevent's own read will see it.
  if (got <= 0) {
    evbuffer_commit_space(input, vec, 0);
    evbuffer_freeze(input, 0);
    return;
  }
  size_t left = static_cast<size_t>(got);
  int used = 0;
  for (; used < parts && left > 0; ++used) {
    vec[used].iov_len = std::min(left, vec[used].iov_len);
    left -= vec[used].iov_len;
  }
  evbuffer_commit_space(input, vec, used);
  evbuffer_freeze(input, 0);
  // evhttp reads its input again from a clean stack, and only while this
  // exchange still owns the connection (a cancel or a failure in between
  // has reset it).
  std::weak_ptr<UrlTransfer> weak = shared_from_this();
  thread_->soon([weak, bev] {
    auto self = weak.lock();
    if (!self || self->cancelled_ || self->ended_ || !self->req_ || !self->connection_ || self->paused()) return;
    if (evhttp_connection_get_bufferevent(self->connection_) != bev) return;
    if (evbuffer_get_length(bufferevent_get_input(bev)) == 0) return;
    bufferevent_trigger(bev, EV_READ, BEV_TRIG_IGNORE_WATERMARKS);
  });
}

void UrlTransfer::onError(evhttp_request_error error, void* arg) {
  auto* self = static_cast<UrlTransfer*>(arg);
  self->lastError_ = error;
  self->lastErrno_ = socketFailure(errno);
}

void UrlTransfer::onDone(evhttp_request* req, void* arg) {
  auto* self = static_cast<UrlTransfer*>(arg);
  if (self->cancelled_) return;
  // The pool holds this transfer until release; keep it to the end here.
  auto keep = self->shared_from_this();
  const bool good = req && evhttp_request_get_response_code(req) != 0 && self->lastError_ < 0;
  self->req_ = nullptr;
  self->finish(good);
}

void UrlTransfer::finish(bool good) {
  std::string text;
  if (!good && mayRepeat()) {
    repeat();
    return;
  }
  if (good) {
    if (!ended_) {
      ended_ = true;
      file(TransferEvent(TransferEvent::Kind::kEnd));
    }
  } else if (int code = 0; handshakeFailed(&code, &text)) {
    fail(code, text);
  } else if (lastError_ == EVREQ_HTTP_TIMEOUT) {
    fail(UrlError::kTimedOut, "the connection timed out");
  } else if (lastError_ == EVREQ_HTTP_INVALID_HEADER || lastError_ == EVREQ_HTTP_DATA_TOO_LONG) {
    fail(UrlError::kBadServerResponse, "the answer is malformed or cut short");
  } else if (!responded_ && (lastError_ < 0 || lastErrno_ == ECONNREFUSED)) {
    // evhttp reports a failed connect by the request without a status and
    // without an error.
    fail(UrlError::kCannotConnect, "cannot connect to " + request_.host);
  } else {
    fail(UrlError::kConnectionLost,
         std::string(responded_ ? "the answer was cut short" : "the connection ended before an answer") +
             (lastErrno_ ? std::string(": ") + std::strerror(lastErrno_) : std::string()));
  }
  letGo();
}

bool UrlTransfer::mayRepeat() const {
  // A server may close a kept connection just as a request goes out on it;
  // the request never reached it, so one without side effects is sent again
  // once, on a new connection.
  return reused_ && !retried_ && !answerBytes_ && lastError_ == EVREQ_HTTP_EOF && request_.body.empty() &&
         (request_.method == "GET" || request_.method == "HEAD");
}

void UrlTransfer::repeat() {
  retried_ = true;
  lastError_ = -1;
  lastErrno_ = 0;
  unwatch();
  // evhttp has closed the socket: a request made on the connection connects
  // anew. It is made from a clean stack, after evhttp's failure handling.
  std::weak_ptr<UrlTransfer> weak = shared_from_this();
  if (request_.tls) {
    // A spent TLS session cannot connect anew: the pool makes a fresh one.
    letGo();
    waitId_ = pool_->acquire(endpoint(), shared_from_this(), [weak](evhttp_connection* c) {
      if (auto self = weak.lock()) self->begin(c);
    });
    return;
  }
  thread_->soon([weak] {
    auto self = weak.lock();
    if (!self || self->cancelled_ || !self->connection_) return;
    evhttp_connection* c = self->connection_;
    self->connection_ = nullptr;
    self->begin(c);
  });
}

bool UrlTransfer::handshakeFailed(int* code, std::string* text) const {
  // A connect that failed reaches no error callback (lastError_ < 0); a
  // handshake that failed after it does.
  if (!request_.tls || responded_ || !connection_ || lastError_ < 0 || lastErrno_ == ECONNREFUSED) return false;
  bufferevent* bev = evhttp_connection_get_bufferevent(connection_);
  SSL* ssl = bufferevent_openssl_get_ssl(bev);
  if (!ssl || SSL_is_init_finished(ssl)) return false;
  const unsigned long queued = bufferevent_get_openssl_error(bev);
  const std::string reason = TlsClientContext::failureText(ssl, queued);
  if (TlsClientContext::certificateRefused(ssl)) {
    *code = UrlError::kServerCertificateUntrusted;
    *text = "the certificate of " + request_.host + " is not trusted: " + reason;
  } else {
    *code = UrlError::kSecureConnectionFailed;
    *text = "no secure connection to " + request_.host + (reason.empty() ? std::string() : ": " + reason);
  }
  return true;
}

void UrlTransfer::unwatch() {
  if (!watch_) return;
  evbuffer_remove_cb_entry(bufferevent_get_input(evhttp_connection_get_bufferevent(connection_)), watch_);
  watch_ = nullptr;
}

void UrlTransfer::letGo() {
  if (!connection_) return;
  unwatch();
  evhttp_connection* c = connection_;
  connection_ = nullptr;
  pool_->release(endpoint(), c);
}

void UrlTransfer::onInput(evbuffer* /*buffer*/, const evbuffer_cb_info* info, void* arg) {
  if (info->n_added > 0) static_cast<UrlTransfer*>(arg)->answerBytes_ = true;
}

}  // namespace platform
