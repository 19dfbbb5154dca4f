// A tunnel for HTTP tests that carries requests unchanged (no
// re-addressing) and keeps the transports of finished sessions for reuse,
// keyed by the request's host and port, as the real tunnels do. It counts
// what it does so tests can see reuse. With refuse set, send answers no
// session, like a tunnel that cannot carry requests.
#ifndef TESTS_SUPPORT_POOL_TUNNEL_H_
#define TESTS_SUPPORT_POOL_TUNNEL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/tunnel/Tunnel.h"

class HTTPTransport;

namespace testsupport {

class PoolTunnel : public Tunnel {
 public:
  PoolTunnel() : Tunnel(nullptr, nullptr, nullptr) {}

  std::string name() const override { return "PoolTunnel"; }
  std::string reportingName() const override { return "POOL"; }
  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override;

  void setRefuse(bool refuse);
  int transportsMade() const;
  int sessionsFinished() const;
  int idleTransports() const;

 private:
  static std::string keyOf(const HTTPRequest& request);

  mutable std::mutex mutex_;
  bool refuse_ = false;
  int transportsMade_ = 0;
  int sessionsFinished_ = 0;
  std::multimap<std::string, std::shared_ptr<HTTPTransport>> idle_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_POOL_TUNNEL_H_
