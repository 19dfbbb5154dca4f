// TunnelViaHTTP: the tunnels that carry each request as ordinary HTTP or
// HTTPS to an address in front of the gateway (the service's relay, the
// gateway's forwarded port), which passes it on to the device. Each request
// goes out as a re-addressed copy (host, port and scheme of the kind) marked
// with the cookies JSESSIONID (the service session), GC_ID (the gateway),
// and for a device request LD_ID and, once after the device's update-cache
// flag was set, UPDATE_CACHE=1. The caller's request is never changed.
//
// connect verifies the tunnel (Tunnel::verify). A closed tunnel, or one
// whose address or port is unusable (empty, out of range), refuses
// sessions: send answers an empty pointer.
//
// Threads: send and sessionFinished may be called from any thread.
#ifndef CORE_TUNNEL_TUNNELVIAHTTP_H_
#define CORE_TUNNEL_TUNNELVIAHTTP_H_

#include <memory>
#include <string>

#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelHTTPSessions.h"

class TunnelViaHTTP : public Tunnel {
 public:
  using Tunnel::Tunnel;

  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override;
  void connect() override;
  // Also lets go of the connections its sessions left idle.
  void close() override;
  void abortSessions() override;

  // The scheme the copy of a request made with `scheme` goes out with.
  virtual std::string fixProtocol(const std::string& scheme) const = 0;
  virtual std::string getRelayAddress() const = 0;
  virtual int getRelayPort() const = 0;

  // The re-addressed, marked copy of request; empty when the tunnel's
  // address cannot be used.
  std::shared_ptr<HTTPRequest> readdress(const HTTPRequest& request) const;

  TunnelHTTPSessions& sessions() { return sessions_; }

 private:
  TunnelHTTPSessions sessions_;
};

#endif  // CORE_TUNNEL_TUNNELVIAHTTP_H_
