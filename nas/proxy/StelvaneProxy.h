// StelvaneProxy: the local HTTP server of one storage device. The interface
// sends plain HTTP requests to 127.0.0.1 at the server's port; the server
// checks each and hands it to its request handler (LocalRequestHandler, the
// cache's local API) with the communication client and the device. It runs
// on libevhtp over the runtime object's event base, so every request is
// handled on the event-loop thread.
//
// What is refused before the cache sees it: methods other than GET, POST
// and PUT (400); a Host other than localhost or 127.0.0.1 with this port,
// or none (400); requests from other sites (403); not ready (503); a decoded
// path or rename target with a "." or ".." segment, NUL or a control byte
// (400); a query naming "action", "to" or "offset" twice or in another case
// (400: the cache and the device could read different values); a body above
// kMaxBody (413); the communication client gone (503). A refusal of the
// dispatcher, or an exception, gives 500 before a reply started and a closed
// connection after. Each connection's gate (ConnectionGate) answers
// pipelined requests in order and refuses heads over its limits (414, 431)
// or slower than its bound (closed).
//
// Lifecycle: created not ready; setReady follows the device's tunnel. The
// listener binds 127.0.0.1 only; a failed bind marks the server failed
// (isFailed) and it answers nothing. Destruction, on any thread, posts the
// teardown to the loop and keeps no part of the server: the listener is
// closed, then the open connections (their requests' forwardings
// cancelled), then the server is freed, on the loop thread whichever thread
// let the owner go (once the runtime's loop has ended: on that thread). A
// request that arrives after the owner went but before the teardown ran
// gets 500.
//
// Threads: setReady, port, isFailed and the destructor from any thread
// (ready is atomic); everything else on the event-loop thread.
#ifndef NAS_PROXY_STELVANEPROXY_H_
#define NAS_PROXY_STELVANEPROXY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "nas/proxy/EvHTPRequest.h"

class CommClient;
class ConnectionGate;
class LocalRequestHandler;
class LanDevice;
struct evhtp_request;

class StelvaneProxy : public std::enable_shared_from_this<StelvaneProxy> {
 public:
  static constexpr int kBacklog = 128;
  static constexpr std::size_t kMaxBody = 8 << 20;
  // The most a connection's output hands the kernel in one call.
  static constexpr std::size_t kMaxSingleWrite = 1 << 20;

  // Hold the object in a shared pointer before the first request arrives.
  StelvaneProxy(std::shared_ptr<CommClient> client, std::shared_ptr<LocalRequestHandler> handler,
                std::shared_ptr<LanDevice> device, uint16_t port);
  virtual ~StelvaneProxy();
  StelvaneProxy(const StelvaneProxy&) = delete;
  StelvaneProxy& operator=(const StelvaneProxy&) = delete;

  // One observer for the exchanges of every server of the process (a
  // program's own view of its traffic); empty: none. Set it before the
  // servers take requests.
  static void setRequestObserver(EvHTPRequest::ReplyObserver observer);

  void setReady(bool ready);
  bool isReady() const { return ready_.load(); }
  int port() const { return port_; }
  bool isFailed() const { return failed_; }

  struct Server;  // libevhtp's server and the connections it has open

 private:
  void bind(uint16_t port);
  // gate: the request's connection's (ConnectionGate), told before the
  // answer queues bytes.
  void onRequest(evhtp_request* request, std::weak_ptr<ConnectionGate> gate);
  // The request as the cache sees it, with the process's observer.
  std::shared_ptr<EvHTPRequest> wrap(evhtp_request* request) const;
  // 0 when the request may go on, else the status that refuses it; query
  // is the request's own, read once (EvHTPRequest).
  unsigned refusal(evhtp_request* request, const QueryArguments& query) const;
  static void requestCallback(evhtp_request* request, void* arg);

  // Weak: the client owns its servers, which must not keep it alive.
  std::weak_ptr<CommClient> client_;
  std::shared_ptr<LocalRequestHandler> handler_;
  std::shared_ptr<LanDevice> device_;
  std::atomic<bool> ready_{false};
  int port_ = 0;
  bool failed_ = false;
  std::shared_ptr<Server> server_;
};

#endif  // NAS_PROXY_STELVANEPROXY_H_
