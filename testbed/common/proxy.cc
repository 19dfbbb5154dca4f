#include "proxy.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent_ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "listener.h"
#include "socket_pump.h"
#include "peer_tcp.h"
#include "tls_run_pump.h"

namespace testbed {

namespace {

const size_t kHighWater = 1024 * 1024;
// What one read of a body run for a TLS client takes at most: a quarter of
// the client's queue, so a wake-up moves many records' worth.
const size_t kRunRead = 256 * 1024;
// From this long a run for a TLS client is read and sealed on threads of
// its own (tls_run_pump.h): starting two threads costs less than the loop
// would spend on a megabyte.
const uint64_t kSealedRun = 1024 * 1024;

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

timeval millis(int ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

class ProxyServer::Connection {
 public:
  Connection(ProxyServer& server, bufferevent* client, const ConnectionOptions& options,
             uint64_t number)
      : server_(server), client_(client), options_(options), number_(number) {
    bufferevent_setcb(client_, &Connection::onClientRead, &Connection::onClientWrite,
                      &Connection::onClientEvent, this);
    bufferevent_enable(client_, EV_READ | EV_WRITE);
    waitForHead();
  }

  ~Connection() {
    if (timer_) event_free(timer_);
    freeSides();
  }

  const std::string& listener() const { return options_.listener; }
  void close() { finish(); }

 private:
  enum class State { kHead, kDelay, kDiscard, kForward, kDead };

  static void onClientRead(bufferevent*, void* self) { static_cast<Connection*>(self)->pump(); }
  static void onUpstreamRead(bufferevent*, void* self) { static_cast<Connection*>(self)->pump(); }
  static void onClientWrite(bufferevent*, void* self) { static_cast<Connection*>(self)->clientDrained(); }
  static void onUpstreamWrite(bufferevent*, void* self) {
    Connection* c = static_cast<Connection*>(self);
    if (c->state_ != State::kDead && !c->requestSplice_) bufferevent_enable(c->client_, EV_READ);
    c->pump();
  }
  // A TLS client reports its finished handshake as "connected".
  static void onClientEvent(bufferevent*, short what, void* self) {
    if (!(what & BEV_EVENT_CONNECTED)) static_cast<Connection*>(self)->finish();
  }
  static void onUpstreamEvent(bufferevent*, short what, void* self) {
    static_cast<Connection*>(self)->upstreamEvent(what);
  }
  static void onDelay(evutil_socket_t, short, void* self) {
    Connection* c = static_cast<Connection*>(self);
    c->route();
    c->pump();
  }

  // flush: the client's connection goes once what was queued for it has
  // left; otherwise at once.
  void freeSides(bool flush = false) {
    dropUpstream();
    if (client_ && flush) {
      releaseConnection(client_);
    } else if (client_) {
      bufferevent_free(client_);
    }
    client_ = nullptr;
  }

  // Ends the connection; the object goes once the current callback is over.
  void finish(bool flush = false) {
    if (state_ == State::kDead) return;
    state_ = State::kDead;
    freeSides(flush);
    server_.finished(this);
  }

  void waitForHead() {
    state_ = State::kHead;
    if (options_.idleTimeoutMs > 0) {
      timeval idle = millis(options_.idleTimeoutMs);
      bufferevent_set_timeouts(client_, &idle, nullptr);
    }
  }

  LoggedRequest* entry() { return server_.log_.find(logNumber_); }

  void startRequest() {
    bufferevent_set_timeouts(client_, nullptr, nullptr);
    LoggedRequest r;
    r.listener = options_.listener;
    r.tls = options_.tls;
    r.connection = number_;
    r.method = request_.method;
    r.target = request_.target;
    r.headers = request_.headers;
    cookies_ = parseCookies(request_.header("Cookie"));
    r.cookies = cookies_;
    logNumber_ = server_.log_.add(r);
    keptBody_.clear();
    requestDone_ = false;
    if (!requestFraming_.forRequest(request_)) {
      answer(400, "bad request framing", false);
      return;
    }
    if (options_.slowMs > 0) {
      state_ = State::kDelay;
      if (!timer_) timer_ = evtimer_new(server_.base_, &Connection::onDelay, this);
      timeval delay = millis(options_.slowMs);
      evtimer_add(timer_, &delay);
      return;
    }
    route();
  }

  void route() {
    route_ = server_.router_(request_, cookies_);
    if (LoggedRequest* e = entry()) e->route = route_.label;
    if (route_.takeOver) {
      bufferevent* client = client_;
      client_ = nullptr;
      bufferevent_setcb(client, nullptr, nullptr, nullptr, nullptr);
      const auto takeOver = route_.takeOver;
      const HttpHead head = request_;
      finish();
      takeOver(client, head);
      return;
    }
    if (!route_.forward) {
      answer(route_.status, route_.body, request_.keepAlive());
      return;
    }
    std::string key = route_.host + ":" + std::to_string(route_.port);
    if (!upstream_ || upstreamKey_ != key) {
      dropUpstream();
      if (!connectUpstream(key)) {
        answer(route_.status, route_.body, request_.keepAlive());
        return;
      }
    }
    state_ = State::kForward;
    responseStarted_ = false;
    responseHeadDone_ = false;
    response_ = HttpHead();
    bufferevent_write(upstream_, request_.raw.data(), request_.raw.size());
  }

  bool connectUpstream(const std::string& key) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(route_.port));
    if (inet_pton(AF_INET, route_.host.c_str(), &address.sin_addr) != 1) return false;
    upstream_ = bufferevent_socket_new(server_.base_, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!upstream_) return false;
    bufferevent_setcb(upstream_, &Connection::onUpstreamRead, &Connection::onUpstreamWrite,
                      &Connection::onUpstreamEvent, this);
    bufferevent_enable(upstream_, EV_READ | EV_WRITE);
    bufferevent_setwatermark(upstream_, EV_WRITE, kHighWater / 2, 0);
    if (bufferevent_socket_connect(upstream_, reinterpret_cast<sockaddr*>(&address),
                                   sizeof address) != 0) {
      bufferevent_free(upstream_);
      upstream_ = nullptr;
      return false;
    }
    setPeerTcp(upstream_);
    upstreamKey_ = key;
    upstreamConnected_ = false;
    return true;
  }

  // Answers the current request here; its body is read and dropped.
  void answer(int status, const std::string& body, bool keepAlive) {
    if (LoggedRequest* e = entry()) e->status = status;
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n" +
                       (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    if (request_.method != "HEAD") text += body;
    bufferevent_write(client_, text.data(), text.size());
    if (!keepAlive) closing_ = true;
    state_ = requestDone_ ? State::kHead : State::kDiscard;
    if (state_ == State::kHead) {
      if (closing_) return clientDrained();
      waitForHead();
    }
  }

  void upstreamEvent(short what) {
    if (what & BEV_EVENT_CONNECTED) {
      upstreamConnected_ = true;
      return;
    }
    if (state_ != State::kForward) {  // an idle upstream went away
      dropUpstream();
      return;
    }
    if (!responseStarted_ && upstreamConnected_) {
      // The upstream took the request and closed without a status line: a
      // gateway passes that close on rather than answering for the device.
      if (LoggedRequest* e = entry()) e->status = 0;
      finish();
      return;
    }
    if (!responseStarted_) {
      dropUpstream();
      answer(route_.status, route_.body, request_.keepAlive());
      pump();
      return;
    }
    // The answer ends with the upstream connection, or is cut short.
    if (responseFraming_.untilClose() && (what & BEV_EVENT_EOF)) {
      pump();
      closeAfterUntilCloseAnswer();
      return;
    }
    finish();
  }

  // An answer that ends with its upstream connection has ended.
  void closeAfterUntilCloseAnswer() {
    dropUpstream();
    closing_ = true;
    clientDrained();
  }

  void dropUpstream() {
    if (runReader_) event_free(runReader_);
    runReader_ = nullptr;
    sealer_.reset();
    toClient_.reset();
    responseSplice_ = false;
    if (toUpstream_ && toUpstream_->running()) {
      // What it took from the client is gone with the upstream; the
      // framing counts it, so a discarded body still ends where it should.
      toUpstream_->stop();
      requestFraming_.passedPlain(toUpstream_->taken());
      if (client_ && state_ != State::kDead) bufferevent_enable(client_, EV_READ);
    }
    toUpstream_.reset();
    requestSplice_ = false;
    if (upstream_) bufferevent_free(upstream_);
    upstream_ = nullptr;
  }

  // Plain sockets on both sides: body bytes that need no reading by the
  // framing move inside the kernel (socket_pump.h). A TLS client is served
  // through its bufferevent.
  bool canSplice() const {
    return !options_.tls && client_ && upstream_ && bufferevent_getfd(client_) >= 0 &&
           bufferevent_getfd(upstream_) >= 0;
  }

  std::unique_ptr<SocketPump> newPump(bufferevent* from, bufferevent* to, void (Connection::*ended)(SocketPump::End)) {
    std::unique_ptr<SocketPump> p(new SocketPump(server_.base_, bufferevent_getfd(from), bufferevent_getfd(to),
                                                 [this, ended](SocketPump::End end) { (this->*ended)(end); }));
    if (!p->open()) p.reset();
    return p;
  }

  // Once the client has everything queued for it, the response body's run
  // goes from the upstream socket to the client socket; the upstream's
  // bufferevent stops reading meanwhile. false: the framing reads on.
  bool spliceResponse() {
    uint64_t run = responseFraming_.plainRun();
    if (options_.tls) return readResponseRun(run);
    if (!responseSplice_) {
      if (run == 0 || !canSplice() || evbuffer_get_length(bufferevent_get_input(upstream_)) > 0) return false;
      if (!toClient_) toClient_ = newPump(upstream_, client_, &Connection::responseSpliced);
      if (!toClient_) return false;
      responseSplice_ = true;
      bufferevent_disable(upstream_, EV_READ);
    }
    if (!toClient_->running() && evbuffer_get_length(bufferevent_get_output(client_)) == 0) toClient_->start(run);
    return true;
  }

  // A TLS client: the run is read from the upstream socket in large pieces
  // (its bufferevent would take 4 KiB a wake-up) and queued for the client,
  // which encrypts it; reading waits while the client's queue is full.
  bool readResponseRun(uint64_t run) {
    if (sealer_ && sealer_->running()) return true;
    if (sealResponseRun(run)) return true;
    if (!responseSplice_) {
      if (run == 0 || !upstream_ || bufferevent_getfd(upstream_) < 0 ||
          evbuffer_get_length(bufferevent_get_input(upstream_)) > 0)
        return false;
      if (!runReader_)
        runReader_ = event_new(server_.base_, bufferevent_getfd(upstream_), EV_READ | EV_PERSIST,
                               &Connection::onRunReadable, this);
      if (!runReader_) return false;
      responseSplice_ = true;
      bufferevent_disable(upstream_, EV_READ);
    }
    if (evbuffer_get_length(bufferevent_get_output(client_)) < kHighWater)
      event_add(runReader_, nullptr);
    else
      event_del(runReader_);
    return true;
  }

  // A long run once everything queued for the client is sealed: the
  // client's session and both sockets go to a TlsRunPump until it reports.
  // The client's reading pauses meanwhile (the session is the pump's); a
  // request that comes is read after the run.
  bool sealResponseRun(uint64_t run) {
    if (run < kSealedRun || !requestDone_ || !upstream_ || bufferevent_getfd(upstream_) < 0 ||
        evbuffer_get_length(bufferevent_get_input(upstream_)) > 0 ||
        evbuffer_get_length(bufferevent_get_output(client_)) > 0)
      return false;
    bufferevent* socket = bufferevent_get_underlying(client_);
    SSL* session = bufferevent_openssl_get_ssl(client_);
    if (socket == nullptr || session == nullptr || bufferevent_getfd(socket) < 0) return false;
    if (!sealer_) {
      sealer_.reset(new TlsRunPump(server_.base_, bufferevent_getfd(upstream_), session, bufferevent_getfd(socket),
                                   [this](SocketPump::End end) { responseSealed(end); }));
      if (!sealer_->open()) {
        sealer_.reset();
        return false;
      }
    }
    if (runReader_) event_del(runReader_);
    responseSplice_ = true;
    bufferevent_disable(upstream_, EV_READ);
    bufferevent_disable(client_, EV_READ);
    // Records the socket has not sent yet go first, from the pump.
    evbuffer* unsent = bufferevent_get_output(socket);
    std::string pending(evbuffer_get_length(unsent), '\0');
    evbuffer_unfreeze(unsent, 1);
    evbuffer_remove(unsent, &pending[0], pending.size());
    evbuffer_freeze(unsent, 1);
    if (!sealer_->start(run, std::move(pending))) finish();
    return true;
  }

  void responseSealed(SocketPump::End end) {
    bufferevent_enable(client_, EV_READ);
    responseRunEnded(end, sealer_->moved());
  }

  static void onRunReadable(evutil_socket_t fd, short, void* self) {
    static_cast<Connection*>(self)->readRun(fd);
  }

  // The bytes land straight in the client's queue (its encryption reads
  // them from there).
  void readRun(evutil_socket_t fd) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(responseFraming_.plainRun(), kRunRead));
    evbuffer* queue = bufferevent_get_output(client_);
    evbuffer_iovec room[2];
    const int pieces = evbuffer_reserve_space(queue, static_cast<ev_ssize_t>(want), room, 2);
    if (pieces <= 0) return finish();
    // No more than asked: the room may be larger, and what follows the run
    // is the framing's to read.
    size_t left = want;
    for (int i = 0; i < pieces; ++i) {
      room[i].iov_len = std::min(room[i].iov_len, left);
      left -= room[i].iov_len;
    }
    msghdr message{};
    message.msg_iov = reinterpret_cast<iovec*>(room);
    message.msg_iovlen = static_cast<size_t>(pieces);
    const ssize_t n = recvmsg(fd, &message, 0);
    if (n > 0) {
      size_t got = static_cast<size_t>(n);
      for (int i = 0; i < pieces; ++i) {
        room[i].iov_len = std::min(room[i].iov_len, got);
        got -= room[i].iov_len;
      }
    }
    evbuffer_commit_space(queue, room, n > 0 ? pieces : 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      event_del(runReader_);
      if (n == 0 && responseFraming_.untilClose()) return closeAfterUntilCloseAnswer();
      return finish();  // cut short, or the socket failed
    }
    responseFraming_.passedPlain(static_cast<uint64_t>(n));
    if (responseFraming_.plainRun() == 0) {
      event_del(runReader_);
      responseSplice_ = false;
      bufferevent_enable(upstream_, EV_READ);
      pump();
      return;
    }
    if (evbuffer_get_length(bufferevent_get_output(client_)) >= kHighWater) event_del(runReader_);
  }

  void responseSpliced(SocketPump::End end) { responseRunEnded(end, toClient_->moved()); }

  void responseRunEnded(SocketPump::End end, uint64_t moved) {
    responseFraming_.passedPlain(moved);
    if (end == SocketPump::End::kError) return finish();
    if (end == SocketPump::End::kSourceEnded) {
      if (responseFraming_.untilClose()) return closeAfterUntilCloseAnswer();
      return finish();  // cut short
    }
    responseSplice_ = false;
    bufferevent_enable(upstream_, EV_READ);
    pump();
  }

  // The same for the request body, once the log has kept its first bytes
  // and the upstream has everything queued for it.
  bool spliceRequest() {
    uint64_t run = requestFraming_.plainRun();
    if (!requestSplice_) {
      if (run == 0 || !canSplice() || requestFraming_.bodyBytes() < RequestLog::kBodyKept ||
          evbuffer_get_length(bufferevent_get_input(client_)) > 0)
        return false;
      if (!toUpstream_) toUpstream_ = newPump(client_, upstream_, &Connection::requestSpliced);
      if (!toUpstream_) return false;
      requestSplice_ = true;
      bufferevent_disable(client_, EV_READ);
    }
    if (!toUpstream_->running() && evbuffer_get_length(bufferevent_get_output(upstream_)) == 0)
      toUpstream_->start(run);
    return true;
  }

  void requestSpliced(SocketPump::End end) {
    requestFraming_.passedPlain(toUpstream_->moved());
    if (LoggedRequest* e = entry()) e->bodyBytes = requestFraming_.bodyBytes();
    if (end != SocketPump::End::kLimit) return finish();  // the client went, or a socket failed
    requestSplice_ = false;
    bufferevent_enable(client_, EV_READ);
    pump();
  }

  void clientDrained() {
    if (state_ == State::kDead) return;
    if (closing_ && evbuffer_get_length(bufferevent_get_output(client_)) == 0) {
      finish(true);
      return;
    }
    if (upstream_ && !responseSplice_ && evbuffer_get_length(bufferevent_get_output(client_)) < kHighWater)
      bufferevent_enable(upstream_, EV_READ);
    pump();
  }

  void pump() {
    while (state_ != State::kDead && !closing_) {
      if (state_ == State::kHead) {
        if (!readHead()) return;
      } else if (state_ == State::kDelay) {
        return;
      } else if (state_ == State::kDiscard) {
        if (!passRequestBody(nullptr)) return;
        if (closing_) return clientDrained();
        waitForHead();
      } else if (state_ == State::kForward) {
        if (!forward()) return;
      }
    }
  }

  bool readHead() {
    request_ = HttpHead();
    ReadResult r = readRequestHead(bufferevent_get_input(client_), &request_);
    if (r == ReadResult::kNeedMore) return false;
    if (r == ReadResult::kBad) {
      request_.method = "GET";
      requestDone_ = true;
      answer(400, "malformed request", false);
      return true;
    }
    startRequest();
    return true;
  }

  // false while the request body is not complete.
  bool passRequestBody(evbuffer* out) {
    if (requestDone_) return true;
    ReadResult r = requestFraming_.pass(bufferevent_get_input(client_), out, &keptBody_,
                                        RequestLog::kBodyKept);
    if (LoggedRequest* e = entry()) {
      e->body = keptBody_;
      e->bodyBytes = requestFraming_.bodyBytes();
    }
    if (r == ReadResult::kBad) {
      finish();
      return false;
    }
    requestDone_ = r == ReadResult::kDone;
    return requestDone_;
  }

  // One step of a forwarded exchange; false when it waits for bytes.
  bool forward() {
    if (requestSplice_) {
      spliceRequest();  // starts once the upstream has taken what was queued
    } else if (!requestDone_) {
      evbuffer* out = bufferevent_get_output(upstream_);
      passRequestBody(out);
      if (state_ == State::kDead) return false;
      if (!requestDone_ && !spliceRequest() && evbuffer_get_length(out) >= kHighWater)
        bufferevent_disable(client_, EV_READ);
    }
    if (responseSplice_) {
      spliceResponse();
      return false;
    }
    evbuffer* in = bufferevent_get_input(upstream_);
    while (!responseHeadDone_) {
      ReadResult r = readResponseHead(in, &response_);
      if (r == ReadResult::kNeedMore) return false;
      if (r == ReadResult::kBad) {
        finish();
        return false;
      }
      responseStarted_ = true;
      bufferevent_write(client_, response_.raw.data(), response_.raw.size());
      if (response_.status >= 200 || response_.status == 101) {
        responseHeadDone_ = true;
        if (LoggedRequest* e = entry()) e->status = response_.status;
        if (!responseFraming_.forResponse(response_, request_.method)) {
          finish();
          return false;
        }
      } else {
        response_ = HttpHead();
      }
    }
    evbuffer* clientOut = bufferevent_get_output(client_);
    ReadResult r = responseFraming_.pass(in, clientOut, nullptr, 0);
    if (r == ReadResult::kBad) {
      finish();
      return false;
    }
    if (r == ReadResult::kNeedMore) {
      if (!spliceResponse() && evbuffer_get_length(clientOut) >= kHighWater) bufferevent_disable(upstream_, EV_READ);
      return false;
    }
    return responseDone();
  }

  bool responseDone() {
    if (!response_.keepAlive()) dropUpstream();
    if (!requestDone_ || !request_.keepAlive() || !response_.keepAlive() ||
        response_.status == 101) {
      closing_ = true;
      clientDrained();
      return false;
    }
    waitForHead();
    return true;
  }

  ProxyServer& server_;
  bufferevent* client_;
  bufferevent* upstream_ = nullptr;
  std::string upstreamKey_;
  ConnectionOptions options_;
  uint64_t number_;
  State state_ = State::kHead;
  event* timer_ = nullptr;
  bool closing_ = false;
  HttpHead request_;
  NameValues cookies_;
  BodyFraming requestFraming_;
  bool requestDone_ = false;
  std::string keptBody_;
  uint64_t logNumber_ = 0;
  Route route_;
  HttpHead response_;
  BodyFraming responseFraming_;
  bool responseStarted_ = false;
  bool upstreamConnected_ = false;  // the current upstream completed its connect
  bool responseHeadDone_ = false;
  // Body runs moved by the kernel; while set, the pump owns the source's
  // reads (the bufferevent's are off) and the destination's writes.
  std::unique_ptr<SocketPump> toClient_;
  std::unique_ptr<SocketPump> toUpstream_;
  event* runReader_ = nullptr;  // a body run read for a TLS client
  std::unique_ptr<TlsRunPump> sealer_;  // a long one, on its own threads
  bool responseSplice_ = false;
  bool requestSplice_ = false;
};

ProxyServer::ProxyServer(event_base* base, RequestLog& log, Router router)
    : base_(base), log_(log), router_(std::move(router)) {}

ProxyServer::~ProxyServer() {
  for (Connection* c : connections_) delete c;
  reap();
  if (reaper_) event_free(reaper_);
}

void ProxyServer::reap() {
  for (Connection* c : dying_) delete c;
  dying_.clear();
}

void ProxyServer::adopt(bufferevent* client, const ConnectionOptions& options) {
  bufferevent_setwatermark(client, EV_WRITE, 1024 * 512, 0);
  connections_.insert(new Connection(*this, client, options, nextConnection_++));
}

void ProxyServer::closeAll() {
  std::set<Connection*> all = connections_;
  for (Connection* c : all) c->close();
}

void ProxyServer::closeListener(const std::string& listener) {
  std::set<Connection*> all = connections_;
  for (Connection* c : all)
    if (c->listener() == listener) c->close();
}

void ProxyServer::finished(Connection* connection) {
  connections_.erase(connection);
  // Deleted after the callback that ended it has returned.
  dying_.push_back(connection);
  if (!reaper_)
    reaper_ = evtimer_new(base_, [](evutil_socket_t, short, void* s) { static_cast<ProxyServer*>(s)->reap(); },
                          this);
  timeval now{0, 0};
  evtimer_add(reaper_, &now);
}

}  // namespace testbed
