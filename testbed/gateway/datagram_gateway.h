// Everything behind the gateway's datagram endpoint, made in order and
// undone in reverse: the namespace with its TUN device, the streams the
// kernel there accepts (devices, the gateway's own ports) and the endpoint.
// A teardown of the tunnel aborts the streams. The endpoint's link is its
// own UDP socket unless one is given (an ICE session's).
#ifndef TESTBED_GATEWAY_DATAGRAM_GATEWAY_H_
#define TESTBED_GATEWAY_DATAGRAM_GATEWAY_H_

#include <event2/event.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>

#include "datagram_endpoint.h"
#include "forward_server.h"
#include "net_namespace.h"
#include "stream_splicer.h"

namespace gateway {

class DatagramGateway {
 public:
  // afterTeardown: called once the streams of a teardown are aborted.
  DatagramGateway(event_base* base, const DatagramConfig& config, const GatewayConfig& gateway,
                  ForwardServer& server, std::unique_ptr<DatagramLink> link = nullptr,
                  std::function<void()> afterTeardown = nullptr);
  DatagramGateway(const DatagramGateway&) = delete;
  DatagramGateway& operator=(const DatagramGateway&) = delete;

  bool open(std::string* error);
  int port() const { return endpoint_ ? endpoint_->port() : 0; }
  DatagramEndpoint& endpoint() { return *endpoint_; }
  const NetNamespace& netNamespace() const { return ns_; }
  // {"endpoint": {...}, "counters": {...}} for the control listener.
  Json::Value stats() const;
  void resetStats();
  bool applyKnobs(const Json::Value& knobs, std::string* error);

 private:
  event_base* base_;
  DatagramConfig config_;
  const GatewayConfig& gateway_;
  ForwardServer& server_;
  std::unique_ptr<DatagramLink> link_;
  std::function<void()> afterTeardown_;
  NetNamespace ns_;
  std::unique_ptr<StreamSplicer> splicer_;
  std::unique_ptr<DatagramEndpoint> endpoint_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_DATAGRAM_GATEWAY_H_
