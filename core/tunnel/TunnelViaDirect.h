// TunnelViaDirect: carries requests unchanged to the address they name. It
// is registered but never chosen by the communication client, and raises no
// event of its own (connect does nothing).
#ifndef CORE_TUNNEL_TUNNELVIADIRECT_H_
#define CORE_TUNNEL_TUNNELVIADIRECT_H_

#include <memory>
#include <string>

#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelHTTPSessions.h"

class TunnelViaDirect : public Tunnel {
 public:
  using Tunnel::Tunnel;

  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override;
  // Also lets go of the connections its sessions left idle.
  void close() override;
  void abortSessions() override;
  std::string name() const override { return "TunnelViaDirect"; }
  std::string reportingName() const override { return "DIRECT"; }

  TunnelHTTPSessions& sessions() { return sessions_; }

 private:
  TunnelHTTPSessions sessions_;
};

#endif  // CORE_TUNNEL_TUNNELVIADIRECT_H_
