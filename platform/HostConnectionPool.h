#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct event;
struct event_base;
struct evhttp_connection;

namespace platform {

// Where a connection goes: plain HTTP and TLS to the same host and port are
// different servers to the pool.
struct Endpoint {
  std::string host;
  int port = 80;
  bool tls = false;

  bool operator<(const Endpoint& o) const { return std::tie(host, port, tls) < std::tie(o.host, o.port, o.tls); }
};

// The network thread's keep-alive connections, at most kPerHost per host,
// port and scheme. A request is granted a connection of its own for the whole exchange
// (one request at a time on it); requests beyond the limit wait in order
// until one is released. At most kMaxIdle connections wait idle, over all
// hosts: the longest idle goes first (hosts come and go, a device's local
// server gets a new port each time it starts, and each kept connection
// holds its socket and buffers).
//
// Invariants:
// - Network thread only.
// - Never more than kPerHost connections to one endpoint exist.
// - A TLS connection whose socket closed is never granted again: libevent's
//   TLS bufferevent cannot begin a second handshake on its spent session, so
//   the next dispatch frees it and a fresh one takes its place.
// - After each dispatch turn no more than kMaxIdle connections are idle;
//   a host with nothing left is forgotten.
// - A grant never runs inside acquire's or release's caller: it is deferred
//   to its own turn of the event loop, so evhttp has finished with a
//   connection before it is used again.
// - Destroying the pool frees every connection; requests still on them are
//   freed by evhttp without their callbacks.
class HostConnectionPool {
 public:
  static constexpr std::size_t kPerHost = 6;
  static constexpr std::size_t kMaxIdle = 16;
  using Grant = std::function<void(evhttp_connection*)>;

  explicit HostConnectionPool(event_base* base);
  ~HostConnectionPool();
  HostConnectionPool(const HostConnectionPool&) = delete;
  HostConnectionPool& operator=(const HostConnectionPool&) = delete;

  // Queues `grant` for a connection to the endpoint; the id withdraws it. The
  // pool keeps `user` alive while it waits and while it holds the
  // connection, since evhttp's callbacks reach it by a plain pointer.
  std::uint64_t acquire(const Endpoint& endpoint, std::shared_ptr<void> user, Grant grant);
  // Withdraws a grant that has not run yet (nothing when it has).
  void withdraw(std::uint64_t id);
  // Gives a granted connection back for the next waiting request and lets
  // go of its user.
  void release(const Endpoint& endpoint, evhttp_connection* connection);

 private:
  struct Waiter {
    std::uint64_t id;
    std::shared_ptr<void> user;
    Grant grant;
  };
  struct Host {
    std::vector<evhttp_connection*> all;
    std::map<evhttp_connection*, std::shared_ptr<void>> busy;
    std::vector<evhttp_connection*> idle;
    std::deque<Waiter> waiting;
  };
  using Key = Endpoint;

  void scheduleDispatch();
  void trimIdle();
  // Frees the idle TLS connections whose socket closed.
  void dropSpent();
  evhttp_connection* connect(const Endpoint& endpoint);
  void forgetIdle(evhttp_connection* connection);
  void free(Host& host, evhttp_connection* connection);
  static void onDispatch(int fd, short what, void* self);
  void dispatch();

  event_base* const base_;
  std::map<Key, Host> hosts_;
  std::deque<std::pair<Key, evhttp_connection*>> idleOrder_;  // longest idle first
  std::uint64_t nextId_ = 1;
  bool dispatchScheduled_ = false;
  event* dispatchEvent_ = nullptr;
};

}  // namespace platform
