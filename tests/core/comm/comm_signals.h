// Records the tunnel signals of a communication client as text, in the
// order they were raised ("gc 7", "ld 70", "ldt 70 TunnelViaRelay",
// "local"); listeners may run on any thread.
#ifndef TESTS_CORE_COMM_COMM_SIGNALS_H_
#define TESTS_CORE_COMM_COMM_SIGNALS_H_

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/comm/CommClient.h"
#include "core/config/GatewayClient.h"
#include "core/config/LanDevice.h"
#include "core/tunnel/Tunnel.h"

class CommSignals {
 public:
  void attach(CommClient& c) {
    c.gatewayClientChanged.connect([this](std::shared_ptr<GatewayClient> g) { add("gc " + std::to_string(g->id)); });
    c.lanDeviceChanged.connect([this](std::shared_ptr<LanDevice> d) { add("ld " + std::to_string(d->id)); });
    c.lanDeviceTunnelChanged.connect([this](uint32_t id, std::shared_ptr<Tunnel> t) {
      add("ldt " + std::to_string(id) + " " + (t ? t->name() : "none"));
    });
    c.localDeviceConnected.connect([this] { add("local"); });
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t count(const std::string& e) const {
    auto v = all();
    return std::count(v.begin(), v.end(), e);
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

#endif  // TESTS_CORE_COMM_COMM_SIGNALS_H_
