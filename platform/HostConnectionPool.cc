#include "platform/HostConnectionPool.h"

#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <openssl/ssl.h>

#include <algorithm>

#include "platform/TlsClientContext.h"

namespace platform {

namespace {
// evhttp's own read and write time-outs would end a quiet exchange on the
// real clock; the idle time-out is the caller's, on the main loop's clock.
constexpr int kNoTransportTimeoutSeconds = 7 * 24 * 3600;
// Large reads: the default of 16 KiB per read makes a download cost a
// callback, a copy and a hand-off to main per 16 KiB.
constexpr size_t kMaxSingleRead = 1024 * 1024;
}  // namespace

HostConnectionPool::HostConnectionPool(event_base* base)
    : base_(base), dispatchEvent_(event_new(base, -1, 0, &HostConnectionPool::onDispatch, this)) {}

HostConnectionPool::~HostConnectionPool() {
  for (auto& entry : hosts_) {
    for (evhttp_connection* c : entry.second.all) evhttp_connection_free(c);
  }
  // Users go after their connections, which could still call them.
  hosts_.clear();
  if (dispatchEvent_) event_free(dispatchEvent_);
}

std::uint64_t HostConnectionPool::acquire(const Endpoint& endpoint, std::shared_ptr<void> user, Grant grant) {
  const std::uint64_t id = nextId_++;
  hosts_[endpoint].waiting.push_back(Waiter{id, std::move(user), std::move(grant)});
  scheduleDispatch();
  return id;
}

void HostConnectionPool::withdraw(std::uint64_t id) {
  for (auto& entry : hosts_) {
    auto& waiting = entry.second.waiting;
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Waiter& w) { return w.id == id; });
    if (it != waiting.end()) {
      std::shared_ptr<void> user = std::move(it->user);
      waiting.erase(it);
      return;
    }
  }
}

void HostConnectionPool::release(const Endpoint& endpoint, evhttp_connection* connection) {
  Host& h = hosts_[endpoint];
  h.idle.push_back(connection);
  idleOrder_.emplace_back(endpoint, connection);
  std::shared_ptr<void> user = std::move(h.busy[connection]);
  h.busy.erase(connection);
  scheduleDispatch();
  user.reset();  // last, as it may end the caller
}

void HostConnectionPool::scheduleDispatch() {
  if (dispatchScheduled_ || !dispatchEvent_) return;
  dispatchScheduled_ = true;
  event_active(dispatchEvent_, EV_TIMEOUT, 0);
}

void HostConnectionPool::onDispatch(int /*fd*/, short /*what*/, void* self) {
  static_cast<HostConnectionPool*>(self)->dispatch();
}

void HostConnectionPool::dispatch() {
  dispatchScheduled_ = false;
  // Grants may acquire again; what they queue is served by the next turn.
  std::vector<std::pair<Grant, evhttp_connection*>> granted;
  dropSpent();
  for (auto& entry : hosts_) {
    Host& h = entry.second;
    while (!h.waiting.empty()) {
      evhttp_connection* c = nullptr;
      if (!h.idle.empty()) {
        c = h.idle.back();
        h.idle.pop_back();
        forgetIdle(c);
      } else if (h.all.size() < kPerHost) {
        // A connection that cannot be made is granted as null: the request fails.
        c = connect(entry.first);
        if (c) h.all.push_back(c);
      } else {
        break;
      }
      if (c) h.busy[c] = h.waiting.front().user;
      granted.emplace_back(std::move(h.waiting.front().grant), c);
      h.waiting.pop_front();
    }
  }
  trimIdle();
  for (auto& g : granted) g.first(g.second);
}

evhttp_connection* HostConnectionPool::connect(const Endpoint& endpoint) {
  const auto port = static_cast<unsigned short>(endpoint.port);
  evhttp_connection* c = nullptr;
  if (!endpoint.tls) {
    c = evhttp_connection_base_new(base_, nullptr, endpoint.host.c_str(), port);
  } else {
    SSL* ssl = TlsClientContext::newSession(endpoint.host);
    if (!ssl) return nullptr;
    // The bufferevent owns the session from here and frees it with itself.
    bufferevent* bev = bufferevent_openssl_socket_new(base_, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
                                                      BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
    if (!bev) {
      SSL_free(ssl);
      return nullptr;
    }
    // A peer that ends the stream without close_notify is judged by the
    // HTTP framing (length or last chunk), as over plain TCP.
    bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
    c = evhttp_connection_base_bufferevent_new(base_, nullptr, bev, endpoint.host.c_str(), port);
    if (!c) {
      bufferevent_free(bev);
      return nullptr;
    }
  }
  if (!c) return nullptr;
  evhttp_connection_set_timeout(c, kNoTransportTimeoutSeconds);
  bufferevent_set_max_single_read(evhttp_connection_get_bufferevent(c), kMaxSingleRead);
  return c;
}

void HostConnectionPool::dropSpent() {
  for (auto entry = hosts_.begin(); entry != hosts_.end();) {
    Host& h = entry->second;
    if (entry->first.tls) {
      std::vector<evhttp_connection*> idle = h.idle;
      for (evhttp_connection* c : idle) {
        if (bufferevent_getfd(evhttp_connection_get_bufferevent(c)) < 0) free(h, c);
      }
    }
    if (h.all.empty() && h.waiting.empty()) {
      entry = hosts_.erase(entry);
    } else {
      ++entry;
    }
  }
}

void HostConnectionPool::free(Host& h, evhttp_connection* connection) {
  forgetIdle(connection);
  h.idle.erase(std::remove(h.idle.begin(), h.idle.end(), connection), h.idle.end());
  h.all.erase(std::remove(h.all.begin(), h.all.end(), connection), h.all.end());
  evhttp_connection_free(connection);
}

void HostConnectionPool::forgetIdle(evhttp_connection* connection) {
  auto it = std::find_if(idleOrder_.begin(), idleOrder_.end(),
                         [connection](const auto& entry) { return entry.second == connection; });
  if (it != idleOrder_.end()) idleOrder_.erase(it);
}

// In dispatch's own turn, so evhttp has finished with what it frees.
void HostConnectionPool::trimIdle() {
  while (idleOrder_.size() > kMaxIdle) {
    const auto [key, connection] = idleOrder_.front();
    idleOrder_.pop_front();
    auto found = hosts_.find(key);
    if (found == hosts_.end()) continue;
    Host& h = found->second;
    free(h, connection);
    if (h.all.empty() && h.waiting.empty()) hosts_.erase(found);
  }
}

}  // namespace platform
