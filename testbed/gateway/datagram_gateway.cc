/*
 * Builds the namespace, the stream splicer and the datagram endpoint in that order, then gathers
 * their counters and passes knobs on to them. stats(), resetStats() and applyKnobs() dereference
 * what open() makes, so they need an open() that succeeded. A teardown seen by the endpoint comes
 * back through a callback that reaches the splicer.
 */
#include "datagram_gateway.h"

#include <set>

#include "udp_link.h"

namespace gateway {

DatagramGateway::DatagramGateway(event_base* base, const DatagramConfig& config, const GatewayConfig& gateway,
                                 ForwardServer& server, std::unique_ptr<DatagramLink> link,
                                 std::function<void()> afterTeardown)
    : base_(base),
      config_(config),
      gateway_(gateway),
      server_(server),
      link_(link ? std::move(link) : std::make_unique<UdpLink>(base)),
      afterTeardown_(std::move(afterTeardown)) {}

bool DatagramGateway::open(std::string* error) {
  if (!ns_.create(error)) return false;
  std::set<int> devicePorts;
  for (const auto& d : gateway_.devices) {
    // A set, so devices sharing a port yield one entry; an rtspPort of 0 or below adds none.
    devicePorts.insert(d.second.port);
    if (d.second.rtspPort > 0) devicePorts.insert(d.second.rtspPort);
  }
  splicer_.reset(new StreamSplicer(base_, ns_, devicePorts, server_.ownPorts(),
                                   [this](bufferevent* bev, int port) { server_.adoptTunnelled(bev, port); }));
  // The endpoint takes the link over here, so open() can run only once.
  endpoint_.reset(new DatagramEndpoint(base_, config_, ns_.tunFd(),
                                       [this] {
                                         splicer_->resetAll();
                                         if (afterTeardown_) afterTeardown_();
                                       },
                                       std::move(link_)));
  // The endpoint opens only once the splicer listens.
  return splicer_->listen(error) && endpoint_->open(error);
}

Json::Value DatagramGateway::stats() const {
  Json::Value v;
  v["endpoint"] = endpoint_->describe();
  v["endpoint"]["netns"] = ns_.name();
  v["counters"] = endpoint_->counters();
  v["counters"]["streamsAccepted"] = Json::UInt64(splicer_->accepted());
  v["counters"]["streamsOpen"] = Json::UInt64(splicer_->open());
  return v;
}

void DatagramGateway::resetStats() {
  endpoint_->resetCounters();
  splicer_->resetCount();
}

bool DatagramGateway::applyKnobs(const Json::Value& knobs, std::string* error) {
  // Presence alone triggers the reset; the value is not read.
  if (knobs.isMember("resetStreams")) splicer_->resetAll();
  if (knobs.isMember("refuseStreams")) {
    if (!knobs["refuseStreams"].isBool()) {
      *error = "refuseStreams must be true or false";
      return false;
    }
    // A failure here returns after resetStreams has already taken effect, and the endpoint's knobs
    // stay unapplied.
    if (!splicer_->setRefuse(knobs["refuseStreams"].asBool(), error)) return false;
  }
  return endpoint_->applyKnobs(knobs, error);
}

}  // namespace gateway
