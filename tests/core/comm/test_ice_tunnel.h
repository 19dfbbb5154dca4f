// A stand-in for the ICE kind, put under "TunnelViaICE" in place of the real
// kind by the tests that use it (registerAndReset, then restore): it reports
// established, failed (reason 7) or nothing, as the test sets, from connect
// on the loop thread, and counts what it made and closed.
#ifndef TESTS_CORE_COMM_TEST_ICE_TUNNEL_H_
#define TESTS_CORE_COMM_TEST_ICE_TUNNEL_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/registry/factory.h"
#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelEventHandler.h"

class TestIceTunnel : public Tunnel {
 public:
  enum Outcome { kSucceed, kFail, kSilent };
  static constexpr int kFailureReason = 7;
  static inline std::atomic<int> outcome{kFail};
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> closed{0};

  TestIceTunnel(std::shared_ptr<Configuration> c, std::shared_ptr<GatewayClient> g,
                std::shared_ptr<TunnelEventHandler> h)
      : Tunnel(std::move(c), std::move(g), h), handler_(h) {
    ++made;
    std::lock_guard<std::mutex> lock(timesMutex());
    madeAt().push_back(std::chrono::steady_clock::now());
  }
  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest>, std::shared_ptr<HTTPCallback>) override {
    return nullptr;
  }
  void sessionFinished(std::shared_ptr<HTTPSession>) override {}
  std::string name() const override { return "TunnelViaICE"; }
  std::string reportingName() const override { return "P2P"; }
  void connect() override {
    auto handler = handler_.lock();
    if (!handler || outcome == kSilent) return;
    if (outcome == kSucceed) {
      handler->onTunnelEstablished(shared_from_this());
    } else {
      handler->onTunnelFailed(shared_from_this(), kFailureReason);
    }
  }
  void close() override {
    if (!isClosed()) ++closed;
    Tunnel::close();
  }

  using Factory = papa::factory<Tunnel, std::string, 3, std::shared_ptr<Configuration>,
                                std::shared_ptr<GatewayClient>, std::shared_ptr<TunnelEventHandler>>;
  struct Creator : Factory::creator {
    std::shared_ptr<Tunnel> Create(std::shared_ptr<Configuration> c, std::shared_ptr<GatewayClient> g,
                                   std::shared_ptr<TunnelEventHandler> h) const override {
      return std::make_shared<TestIceTunnel>(std::move(c), std::move(g), std::move(h));
    }
  };

  // Puts the stand-in under "TunnelViaICE" (the runtime registered the real
  // kind there) and resets the counters.
  static void registerAndReset() {
    std::shared_ptr<Factory::creator> old = Factory::instance().Replace("TunnelViaICE", std::make_shared<Creator>());
    if (old && !std::dynamic_pointer_cast<Creator>(old)) original() = old;
    outcome = kFail;
    std::lock_guard<std::mutex> lock(timesMutex());
    madeAt().clear();
  }
  // Puts the real kind back.
  static void restore() {
    if (original()) Factory::instance().Replace("TunnelViaICE", original());
  }
  // When each one was made, in order.
  static std::vector<std::chrono::steady_clock::time_point> madeTimes() {
    std::lock_guard<std::mutex> lock(timesMutex());
    return madeAt();
  }

 private:
  static std::shared_ptr<Factory::creator>& original() {
    static std::shared_ptr<Factory::creator> creator;
    return creator;
  }
  static std::mutex& timesMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::chrono::steady_clock::time_point>& madeAt() {
    static std::vector<std::chrono::steady_clock::time_point> v;
    return v;
  }

  std::weak_ptr<TunnelEventHandler> handler_;
};

#endif  // TESTS_CORE_COMM_TEST_ICE_TUNNEL_H_
