/*
 * Takes each evhttp request through handle: read copies it into an Incoming, control paths are
 * answered at once, and the rest have their path resolved, take a matching fault and get an answer
 * from the account routes, the site routes or the gateway search. respond then lays the fault over
 * that answer, logs the request and passes it to send, directly or by way of a timer set in delay.
 * The plain and the TLS server call back into the same object, so they share one log, one fault
 * table and one set of routes.
 */
#include "service_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent_ssl.h>
#include <event2/keyvalq_struct.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace service {

using testbed::parseQuery;
using testbed::parseCookies;

namespace {

const std::string kBase = "/app";
const size_t kMaxHeaders = 64 * 1024;
const size_t kMaxBody = 8 * 1024 * 1024;

std::string methodName(evhttp_cmd_type command) {
  switch (command) {
    case EVHTTP_REQ_GET: return "GET";
    case EVHTTP_REQ_POST: return "POST";
    case EVHTTP_REQ_HEAD: return "HEAD";
    case EVHTTP_REQ_PUT: return "PUT";
    case EVHTTP_REQ_DELETE: return "DELETE";
    case EVHTTP_REQ_OPTIONS: return "OPTIONS";
    case EVHTTP_REQ_PATCH: return "PATCH";
    default: return "OTHER";
  }
}

// The path with its "." and ".." segments resolved, as a browser would
// before sending it: the storage application asks for "<base>/../files/...".
std::string resolveDots(const std::string& path) {
  // A target that does not start with a slash, such as "*", comes back unchanged.
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> kept;
  bool endsInFolder = false;
  for (size_t start = 1;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string segment = path.substr(start, last ? std::string::npos : slash - start);
    // Only the last segment decides about the closing slash: "/a/b/.." becomes "/a/", while
    // "/app/../files/x" becomes "/files/x".
    endsInFolder = last && (segment == "." || segment == "..");
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped. Empty segments are kept, so "/a/"
      // and "/a//b" come out as they went in.
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  return endsInFolder || out.empty() ? out + "/" : out;
}

// The path below the base path; false when the path is not under it.
bool belowBase(const std::string& path, std::string* subPath) {
  if (path.compare(0, kBase.size(), kBase) != 0) return false;
  // "/application" starts with the base text but is not below it. "/app" alone is, with an empty
  // sub path.
  if (path.size() > kBase.size() && path[kBase.size()] != '/') return false;
  *subPath = path.substr(kBase.size());
  return true;
}

}  // namespace

// control_ is handed log_ and faults_, so these must stay declared before it in the class: members
// are constructed in declaration order.
ServiceServer::ServiceServer(event_base* base, Account& account, const std::string& mediaFolder)
    : base_(base),
      http_(nullptr),
      routes_(account, mediaFolder),
      site_(account),
      control_(account, log_, faults_),
      ice_(base, account) {
  http_ = makeHttp();
}

evhttp* ServiceServer::makeHttp() {
  evhttp* http = evhttp_new(base_);
  evhttp_set_max_headers_size(http, kMaxHeaders);
  evhttp_set_max_body_size(http, kMaxBody);
  // evhttp turns away a method outside this mask by itself, so such a request reaches neither the
  // routes nor the log.
  evhttp_set_allowed_methods(http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                       EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE |
                                       EVHTTP_REQ_OPTIONS | EVHTTP_REQ_PATCH);
  evhttp_set_gencb(http, &ServiceServer::onRequest, this);
  return http;
}

ServiceServer::~ServiceServer() {
  // Each timer's argument points at its entry in delayed_, so the timers are freed while the
  // entries still exist.
  for (auto& d : delayed_) event_free(d->timer);
  evhttp_free(http_);
  if (tlsHttp_) evhttp_free(tlsHttp_);
  if (tls_) SSL_CTX_free(tls_);
}

bool ServiceServer::listen(int port, int* boundPort, std::string* error) {
  return bind(http_, port, boundPort, error);
}

bool ServiceServer::listenTls(SSL_CTX* context, int port, int* boundPort, std::string* error) {
  // The context belongs to the server from here on, even when bind fails below. A later call swaps
  // it for new connections; open ones keep their own reference to the old context.
  if (tls_) SSL_CTX_free(tls_);
  tls_ = context;
  // Made once: a second call binds a further port on the same TLS server.
  if (!tlsHttp_) {
    tlsHttp_ = makeHttp();
    evhttp_set_bevcb(tlsHttp_, &ServiceServer::onTlsConnection, this);
  }
  return bind(tlsHttp_, port, boundPort, error);
}

bufferevent* ServiceServer::onTlsConnection(event_base* base, void* arg) {
  auto* self = static_cast<ServiceServer*>(arg);
  SSL* ssl = SSL_new(self->tls_);
  if (!ssl) return nullptr;
  // The socket is -1 because evhttp sets the accepted one afterwards. BEV_OPT_CLOSE_ON_FREE makes
  // the bufferevent free the SSL object and close the socket.
  return bufferevent_openssl_socket_new(base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
}

bool ServiceServer::bind(evhttp* http, int port, int* boundPort, std::string* error) {
  evhttp_bound_socket* handle =
      evhttp_bind_socket_with_handle(http, "127.0.0.1", static_cast<uint16_t>(port));
  if (!handle) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  // Asks the socket for its port, since with port 0 the system has chosen one the caller cannot
  // know.
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(evhttp_bound_socket_get_fd(handle), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    *error = "cannot read the bound port";
    return false;
  }
  *boundPort = ntohs(address.sin_port);
  return true;
}

void ServiceServer::onRequest(evhttp_request* request, void* self) {
  static_cast<ServiceServer*>(self)->handle(request);
}

Incoming ServiceServer::read(evhttp_request* request, std::string* target,
                             std::string* cookieHeader) const {
  Incoming in;
  in.method = methodName(evhttp_request_get_command(request));
  const char* uri = evhttp_request_get_uri(request);
  *target = uri ? uri : "";
  size_t q = target->find('?');
  // Without a "?" q is npos and substr takes the whole target. The path stays as sent here; handle
  // resolves its dots.
  in.path = target->substr(0, q);
  if (q != std::string::npos) in.query = parseQuery(target->substr(q + 1));
  const char* cookie = evhttp_find_header(evhttp_request_get_input_headers(request), "Cookie");
  *cookieHeader = cookie ? cookie : "";
  in.cookies = parseCookies(*cookieHeader);
  evbuffer* body = evhttp_request_get_input_buffer(request);
  in.body.resize(evbuffer_get_length(body));
  // Copies the body and leaves the request's buffer as it was. An empty body is skipped because
  // there is no first byte to point at.
  if (!in.body.empty()) evbuffer_copyout(body, &in.body[0], in.body.size());
  return in;
}

void ServiceServer::handle(evhttp_request* request) {
  std::string target, cookieHeader;
  Incoming in = read(request, &target, &cookieHeader);
  // Comes before the fault lookup and respond, so a request of the fixture cannot take a fault
  // meant for the client or add a line to the log.
  if (ControlRoutes::isControlPath(in.path)) {
    send(request, control_.answer(in), -1);
    return;
  }
  const std::string path = resolveDots(in.path);
  std::string subPath;
  const bool underBase = belowBase(path, &subPath);
  // Faults name the site's paths relative to the base too ("/../files/").
  Fault fault;
  // "/app/camera/snapshot" is looked up as "/camera/snapshot" and "/licences" as "/../licences".
  const bool faulted = faults_.take(in.method, underBase ? subPath : "/.." + path, &fault);
  // A search whose answer a fault replaces never reaches a gateway.
  const bool search = underBase && IceRendezvous::isSearch(subPath);
  // A fault that only delays, drops, cuts or sets a cookie lets the search run, and respond
  // applies it to the gateway's answer.
  if (search && !(faulted && (fault.status != 0 || fault.replaceBody))) {
    // Everything is captured by copy because handle may have returned when the callback runs. The
    // address of fault is that of the lambda's own copy.
    ice_.search(in, [this, request, in, target, cookieHeader, faulted, fault](const Answer& answer) {
      respond(request, in, target, cookieHeader, answer, faulted ? &fault : nullptr);
    });
    return;
  }
  // A search gets here only when a fault replaces its status or body; failed() supplies the parts
  // the fault leaves alone.
  Answer answer = search      ? IceRendezvous::failed()
                  : underBase ? routes_.answer(in, subPath)
                              : site_.answer(in, path);
  respond(request, in, target, cookieHeader, answer, faulted ? &fault : nullptr);
}

void ServiceServer::respond(evhttp_request* request, const Incoming& in, const std::string& target,
                            const std::string& cookieHeader, Answer answer, const Fault* faultOrNull) {
  bool faulted = faultOrNull != nullptr;
  Fault fault = faulted ? *faultOrNull : Fault();
  // Each part of the fault is applied on its own: status 0 and an empty setCookie keep what the
  // route answered.
  if (faulted && fault.status != 0) answer.status = fault.status;
  if (faulted && fault.replaceBody) {
    answer.body = fault.body;
    answer.contentType = fault.contentType;
  }
  if (faulted && !fault.setCookie.empty()) answer.setCookie = fault.setCookie;
  // Logged before any delay, with the target as the client sent it and the status after the fault.
  // A dropped request is logged too, with the status it would have had.
  log_.add({in.method, target, answer.status, cookieHeader, in.cookies, in.body});
  if (faulted && fault.delayMs > 0)
    delay(request, answer, fault);
  else
    send(request, answer, faulted ? (fault.drop ? kDrop : fault.cutBytes) : -1);
}

// A cut answer announces the whole length, sends only the first bytes and
// closes the connection, so the client sees the reply end early.
void ServiceServer::send(evhttp_request* request, const Answer& answer, int cutBytes) {
  if (cutBytes == kDrop) {
    // Freeing the connection frees the request with it: nothing is sent.
    evhttp_connection_free(evhttp_request_get_connection(request));
    return;
  }
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_add_header(headers, "Content-Type", answer.contentType.c_str());
  if (!answer.setCookie.empty()) evhttp_add_header(headers, "Set-Cookie", answer.setCookie.c_str());
  size_t sent = answer.body.size();
  if (cutBytes >= 0) {
    // A 1000-byte body cut at 100 announces 1000 and sends 100. A cut beyond the end sends the
    // whole body but still closes the connection.
    sent = std::min(sent, static_cast<size_t>(cutBytes));
    evhttp_add_header(headers, "Content-Length", std::to_string(answer.body.size()).c_str());
    evhttp_add_header(headers, "Connection", "close");
  }
  evbuffer* out = evbuffer_new();
  evbuffer_add(out, answer.body.data(), sent);
  // evhttp moves the bytes out of the buffer and fills in the standard reason phrase; the emptied
  // buffer is still ours to free.
  evhttp_send_reply(request, answer.status, nullptr, out);
  evbuffer_free(out);
}

void ServiceServer::delay(evhttp_request* request, const Answer& answer, const Fault& fault) {
  auto d = std::make_unique<Delayed>();
  d->server = this;
  d->request = request;
  d->answer = answer;
  d->cutBytes = fault.drop ? kDrop : fault.cutBytes;
  d->timer = evtimer_new(base_, &ServiceServer::onDelayed, d.get());
  // 2500 ms becomes 2 s and 500000 µs; the microseconds must stay below one million.
  timeval tv{fault.delayMs / 1000, (fault.delayMs % 1000) * 1000};
  evtimer_add(d->timer, &tv);
  // Moving the unique_ptr leaves the Delayed where it is, so the pointer given to the timer stays
  // valid.
  delayed_.push_back(std::move(d));
}

void ServiceServer::onDelayed(evutil_socket_t, short, void* arg) {
  Delayed* d = static_cast<Delayed*>(arg);
  ServiceServer* self = d->server;
  self->send(d->request, d->answer, d->cutBytes);
  event_free(d->timer);
  // Destroys d, so it has to come last: the timer and self are read from it before.
  self->delayed_.remove_if([d](const std::unique_ptr<Delayed>& p) { return p.get() == d; });
}

}  // namespace service
