#include "nas/proxy/StelvaneProxy.h"

#include <arpa/inet.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>
#include <evhtp/evhtp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/config/LanDevice.h"
#include "nas/proxy/ConnectionGate.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/EvhtpHook.h"
#include "nas/proxy/LocalRequestHandler.h"
#include "nas/proxy/OversizeRefusal.h"
#include "nas/proxy/QueryArguments.h"
#include "nas/proxy/RequestGuard.h"
#include "nas/proxy/RequestMethod.h"
#include "core/runtime/GlobalEnv.h"

// Shared by the owner and the teardown tasks, closed by the second of them
// on the loop, so no callback meets freed memory. Only the tasks hold it once
// the owner went: whichever thread drops the owner, the connections end on
// the loop.
struct StelvaneProxy::Server {
  std::shared_ptr<GlobalEnv> env;  // its loop runs the server; the base outlives it
  evhtp_t* htp = nullptr;
  std::mutex ownerMutex;
  StelvaneProxy* owner = nullptr;  // cleared by the owner's destructor
  // The open connections and their gates; loop thread only.
  std::map<evhtp_connection_t*, std::shared_ptr<ConnectionGate>> connections;

  // The owner, or empty once its release began.
  std::shared_ptr<StelvaneProxy> lockOwner() {
    std::lock_guard<std::mutex> lock(ownerMutex);
    return owner != nullptr ? owner->weak_from_this().lock() : nullptr;
  }

  // The connection ended or its socket was handed elsewhere.
  void forget(evhtp_connection_t* connection) {
    auto found = connections.find(connection);
    if (found == connections.end()) return;
    found->second->close();
    connections.erase(found);
  }

  // The observer hears a refusal sent on a connection taken over.
  void reportRefusal(evhtp_request_t* request, unsigned status) {
    if (std::shared_ptr<StelvaneProxy> o = lockOwner()) o->wrap(request)->reportRefusal(status);
  }

  // Ends the listener, then every open connection, then libevhtp's server;
  // once. On the loop thread, or on any once the loop has ended.
  void close() {
    if (htp == nullptr) return;
    if (htp->server != nullptr) evhtp_unbind_socket(htp);
    // Copy: each free runs the connection's end hook, which edits the map.
    std::vector<evhtp_connection_t*> open;
    for (const auto& entry : connections) open.push_back(entry.first);
    for (evhtp_connection_t* connection : open) evhtp_connection_free(connection);
    for (const auto& entry : connections) entry.second->close();
    connections.clear();
    evhtp_free(htp);
    htp = nullptr;
  }

  ~Server() { close(); }
};

namespace {

using Server = StelvaneProxy::Server;

std::mutex g_observerMutex;
EvHTPRequest::ReplyObserver g_observer;

EvHTPRequest::ReplyObserver requestObserver() {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  return g_observer;
}

int64_t announcedLength(evhtp_request_t* request) {
  const char* text = evhtp_header_find(request->headers_in, "Content-Length");
  if (text == nullptr) return -1;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return -1;
  return value > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

evhtp_res onConnectionEnd(evhtp_connection_t* connection, void* arg) {
  static_cast<Server*>(arg)->forget(connection);
  return EVHTP_RES_OK;
}

// Refuses an announced body above the cap before a byte of it is read.
evhtp_res onHeaders(evhtp_request_t* request, evhtp_headers_t*, void* arg) {
  if (announcedLength(request) <= static_cast<int64_t>(StelvaneProxy::kMaxBody)) return EVHTP_RES_OK;
  evhtp_connection_t* connection = evhtp_request_get_connection(request);
  static_cast<Server*>(arg)->forget(connection);
  static_cast<Server*>(arg)->reportRefusal(request, 413);
  OversizeRefusal::start(evhtp_connection_take_ownership(connection), EVHTP_RES_ENTOOLARGE);
  return EVHTP_RES_ERROR;  // libevhtp lets the connection go, not the socket
}

evhtp_res onAccept(evhtp_connection_t* connection, void* arg) {
  auto* server = static_cast<Server*>(arg);
  server->connections[connection] =
      ConnectionGate::install(connection, [server](evhtp_connection_t* gone) { server->forget(gone); });
  // libevent writes 16 KiB per call by default: a 64 KB answer took four
  // writes and four turns of the loop.
  bufferevent_set_max_single_write(evhtp_connection_get_bev(connection), StelvaneProxy::kMaxSingleWrite);
  evhtp_connection_set_hook(connection, evhtp_hook_on_connection_fini,
                            asHook(&onConnectionEnd), server);
  evhtp_connection_set_hook(connection, evhtp_hook_on_headers, asHook(&onHeaders),
                            server);
  return EVHTP_RES_OK;
}

void closeSocketFlags(evutil_socket_t fd) {
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int boundPort(evutil_socket_t fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

}  // namespace

StelvaneProxy::StelvaneProxy(std::shared_ptr<CommClient> client, std::shared_ptr<LocalRequestHandler> handler,
                             std::shared_ptr<LanDevice> device, uint16_t port)
    : client_(std::move(client)), handler_(std::move(handler)), device_(std::move(device)), port_(port) {
  server_ = std::make_shared<Server>();
  server_->owner = this;
  server_->env = GlobalEnv::getInstance();
  server_->htp = evhtp_new(server_->env->getEventBase(), nullptr);
  if (server_->htp == nullptr) {
    failed_ = true;
    return;
  }
  // Chunked bodies have no length to check up front; libevhtp closes those.
  evhtp_set_max_body_size(server_->htp, kMaxBody + 1);
  // A streamed reply's head goes out alone before its first piece; without
  // this the head would wait for the client's delayed acknowledgement.
  evhtp_enable_flag(server_->htp, EVHTP_FLAG_ENABLE_NODELAY);
  evhtp_set_post_accept_cb(server_->htp, &onAccept, server_.get());
  bind(port);
  evhtp_set_gencb(server_->htp, &StelvaneProxy::requestCallback, server_.get());
}

void StelvaneProxy::bind(uint16_t port) {
  if (evhtp_bind_socket(server_->htp, "ipv4:127.0.0.1", port, kBacklog) != 0 || server_->htp->server == nullptr) {
    failed_ = true;
    return;
  }
  const evutil_socket_t fd = evconnlistener_get_fd(server_->htp->server);
  if (fd < 0) {
    failed_ = true;
    return;
  }
  if (port == 0) {
    closeSocketFlags(fd);
    const int bound = boundPort(fd);
    if (bound > 0) port_ = bound;
  }
}

StelvaneProxy::~StelvaneProxy() {
  ready_ = false;
  std::shared_ptr<Server> server = std::move(server_);
  if (!server) return;
  {
    std::lock_guard<std::mutex> lock(server->ownerMutex);
    server->owner = nullptr;
  }
  // Closed two task passes later: libevhtp defers its connections' callbacks
  // by one loop pass, so a request the loop has already read when the owner
  // goes still gets its answer (500) rather than a closed connection. The
  // tasks take the only reference: kept here, it could be the last one when
  // this thread loses the CPU right after posting, and the server would end
  // here, beside the loop still serving it (a connection the loop accepted
  // meanwhile was left open, unfreed).
  std::shared_ptr<GlobalEnv> env = server->env;
  env->execute([env, server = std::move(server)]() mutable {
    env->execute([server = std::move(server)] { server->close(); });
  });
}

void StelvaneProxy::setRequestObserver(EvHTPRequest::ReplyObserver observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
}

void StelvaneProxy::setReady(bool ready) {
  if (ready_.load() != ready) ready_ = ready;
}

void StelvaneProxy::requestCallback(evhtp_request* request, void* arg) {
  auto* server = static_cast<Server*>(arg);
  auto found = server->connections.find(evhtp_request_get_connection(request));
  std::weak_ptr<ConnectionGate> gate;
  if (found != server->connections.end()) {
    found->second->onRequest();
    gate = found->second;
  }
  std::shared_ptr<StelvaneProxy> owner = server->lockOwner();
  if (!owner) {
    evhtp_send_reply(request, EVHTP_RES_SERVERR);
    return;
  }
  owner->onRequest(request, std::move(gate));
}

unsigned StelvaneProxy::refusal(evhtp_request* request, const QueryArguments& query) const {
  if (requestMethodOf(static_cast<int>(evhtp_request_get_method(request))) == RequestMethod::kOther) {
    return EVHTP_RES_BADREQ;
  }
  if (!RequestGuard::hostAllowed(evhtp_header_find(request->headers_in, "Host"), port_)) {
    return EVHTP_RES_BADREQ;
  }
  if (!RequestGuard::siteAllowed(evhtp_header_find(request->headers_in, "Sec-Fetch-Site"),
                                 evhtp_header_find(request->headers_in, "Origin"), port_)) {
    return EVHTP_RES_FORBIDDEN;
  }
  if (!ready_) return EVHTP_RES_SERVUNAVAIL;
  const char* path = request->uri != nullptr && request->uri->path != nullptr ? request->uri->path->full : nullptr;
  if (path == nullptr || !RequestGuard::pathAllowed(path)) return EVHTP_RES_BADREQ;
  if (query.isAmbiguous()) return EVHTP_RES_BADREQ;
  const char* to = query.find("to");
  if (to != nullptr && !RequestGuard::pathAllowed(to)) return EVHTP_RES_BADREQ;
  return 0;
}

std::shared_ptr<EvHTPRequest> StelvaneProxy::wrap(evhtp_request* request) const {
  auto wrapped = std::make_shared<EvHTPRequest>(request);
  if (EvHTPRequest::ReplyObserver observer = requestObserver()) {
    wrapped->setReplyObserver(std::move(observer));
    if (device_) wrapped->setObservedDevice(device_->id);
  }
  return wrapped;
}

void StelvaneProxy::onRequest(evhtp_request* request, std::weak_ptr<ConnectionGate> gate) {
  std::shared_ptr<EvHTPRequest> wrapped;
  try {
    wrapped = wrap(request);
    wrapped->setBeforeOutput([gate = std::move(gate)] {
      if (std::shared_ptr<ConnectionGate> held = gate.lock()) held->wantWrites();
    });
    const unsigned status = refusal(request, wrapped->queryArguments());
    std::shared_ptr<CommClient> client = status == 0 ? client_.lock() : nullptr;
    if (status != 0 || !client) {
      wrapped->refuse(status != 0 ? status : EVHTP_RES_SERVUNAVAIL);
      return;
    }
    if (handler_ && handler_->handleRequest(client, device_, wrapped)) return;
  } catch (...) {
    // Nothing may reach the loop; the answer below stands for it.
  }
  if (!wrapped) {
    request->flags &= ~EVHTP_REQ_FLAG_KEEPALIVE;
    evhtp_send_reply(request, EVHTP_RES_SERVERR);
    return;
  }
  wrapped->abortReply();  // 500, or a close when a reply had started
}
