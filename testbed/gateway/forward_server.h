// The forward server of one simulated gateway: what the client reaches on
// the gateway's LAN port, on the router's public port (HTTPS from version
// 3.0, plain HTTP before) and what the relay reaches on the link port.
//
// Every request is routed by its cookies (one "Cookie" header, entries split
// at ", " or "; "):
//   GC_ID other than this gateway's id (or none)  403 with a body
//   LD_ID of a device behind this gateway          passed on unchanged to the
//                                                  device, answer streamed back
//   LD_ID of no device here                        404
//   no LD_ID, a "Set-Cookie: dest=HOST:PORT" header
//                                                  the bridge: RTSP over HTTP
//                                                  (rtsp_http_tunnel.h) to
//                                                  that device's RTSP server,
//                                                  HOST a device's host here
//                                                  or a loopback address; 403
//                                                  for any other
//   no LD_ID: the gateway's own port DST_PORT      "/verify" on the verifying
//     port (4080 before version 3.5, 4848 from it) answers 200 "OK", or the
//     failing status once the verification knob's moment has come; another
//     path 404; a port nothing listens on 502
// Streams that come through the datagram tunnel reach the gateway's own
// ports without cookies; on port 4080 a request with SERVICE=STEL goes to
// the storage device of fileServiceDevice (the file service of a storage
// box, which is its own gateway).
// Knobs: a fault and a delay per listener (LAN, public), the verification
// failing from a moment on, and off line (every listener refuses, open
// connections close).
#ifndef TESTBED_GATEWAY_FORWARD_SERVER_H_
#define TESTBED_GATEWAY_FORWARD_SERVER_H_

#include <event2/event.h>
#include <json/value.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "listener.h"
#include "proxy.h"
#include "request_log.h"
#include "rtsp_http_tunnel.h"

namespace gateway {

struct DeviceAddress {
  std::string host;
  int port = 0;
  int rtspPort = 0;  // the device's RTSP server on the same host; 0: none
};

struct GatewayConfig {
  uint32_t id = 0;
  int major = 0;
  int minor = 0;
  std::string lanHost = "127.0.0.1";
  int lanPort = 0;
  int publicPort = 0;
  std::map<uint32_t, DeviceAddress> devices;
  Json::Value info;  // members of the "/info" answer (info_answer.h)
  // The storage device whose file service answers on the gateway's port
  // 4080 inside the tunnel (cookie SERVICE=STEL); 0: none.
  uint32_t fileServiceDevice = 0;

  // Reads the launcher's configuration object; false and *error when a
  // member has the wrong type.
  bool read(const Json::Value& config, std::string* error);
  bool atLeast(int a, int b) const { return major > a || (major == a && minor >= b); }
};

class ForwardServer {
 public:
  ForwardServer(event_base* base, const GatewayConfig& config, SSL_CTX* tls);
  ForwardServer(const ForwardServer&) = delete;
  ForwardServer& operator=(const ForwardServer&) = delete;

  bool open(std::string* error);
  Json::Value ports() const;
  testbed::RequestLog& log() { return log_; }
  bool applyKnobs(const Json::Value& knobs, std::string* error);
  // A stream that reached one of the gateway's own ports through the
  // datagram tunnel: no cookies needed, logged as listener "ice".
  void adoptTunnelled(bufferevent* bev, int port);
  std::set<int> ownPorts() const;

 private:
  struct Side {
    std::unique_ptr<testbed::Listener> listener;
    testbed::Fault fault = testbed::Fault::kNone;
    int slowMs = 0;
  };
  Side* side(const std::string& name);
  void accepted(const std::string& name, bufferevent* bev, bool tls);
  testbed::Route route(const testbed::HttpHead& head, const testbed::NameValues& cookies);
  testbed::Route ownPort(const testbed::HttpHead& head, const testbed::NameValues& cookies);
  testbed::Route ownPortNumber(const testbed::HttpHead& head, const std::string& port);
  testbed::Route device(const std::string& id);
  testbed::Route bridge(const std::string& destination);
  testbed::Route tunnelled(const testbed::HttpHead& head, const testbed::NameValues& cookies, int port);
  bool setOffline(bool offline);

  event_base* base_;
  GatewayConfig config_;
  testbed::RequestLog log_;
  testbed::ProxyServer proxy_;
  testbed::RtspHttpTunnel bridge_;
  std::map<std::string, Side> sides_;
  std::map<int, std::unique_ptr<testbed::ProxyServer>> tunnelled_;  // by own port  // "lan", "public", "link"
  bool offline_ = false;
  bool verifyFails_ = false;
  std::chrono::steady_clock::time_point verifyFailFrom_;
  int verifyStatus_ = 503;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_FORWARD_SERVER_H_
