// The configuration against the simulated service: a runtime, the service
// started with a scenario, a configuration on its base URL and a recorder of
// the configuration's signals.
#ifndef TESTS_CORE_CONFIG_SERVICE_FIXTURE_H_
#define TESTS_CORE_CONFIG_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/ConfigurationImpl.h"
#include "core/config/test_devices.h"
#include "support/loop_fixture.h"
#include "support/service_server.h"
#include "core/timer/LongIntervals.h"

// Every signal of a configuration, as text in raising order.
class SignalLog {
 public:
  void attach(ConfigurationImpl& c) {
    c.getConfigurationReadySignal().connect([this](bool ok) { add(ok ? "ready" : "ready(false)"); });
    c.getGatewayClientRemovedSignal().connect([this](uint32_t id) { add("removed " + std::to_string(id)); });
    c.getConfigurationReloadedSignal().connect([this](uint32_t id) { add("reloaded " + std::to_string(id)); });
    c.getLanDeviceAddedSignal().connect(
        [this](std::shared_ptr<LanDevice> d) { add("added " + std::to_string(d->id)); });
    c.serverReachable.connect([this](bool ok) { add(ok ? "reachable" : "unreachable"); });
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t count(const std::string& e) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(events_.begin(), events_.end(), e);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class ConfigServiceTest : public LoopTest {
 protected:
  static constexpr const char* kSession = "SESSION-OWNER";

  void SetUp() override {
    LoopTest::SetUp();
    testdevices::registerAll();
    ASSERT_TRUE(service_.startWithFile(testsupport::ServiceServer::scenarioFile("basic"))) << service_.output();
    makeConfig(ConfigurationImpl::Profile::kStorage);
  }
  void TearDown() override {
    config_.reset();
    service_.stop();
    LongIntervals::setScaleForTesting(1.0f);
    LongIntervals::setReplyScaleForTesting(1.0f);
    LoopTest::TearDown();
  }

  void makeConfig(ConfigurationImpl::Profile profile) {
    config_ = std::make_shared<ConfigurationImpl>(service_.baseUrl(), profile);
    log_ = std::make_shared<SignalLog>();
    log_->attach(*config_);
  }

  // Waits until the log holds `n` events equal to e.
  bool waitFor(const std::string& e, size_t n = 1) {
    auto log = log_;
    return eventually([log, e, n] { return log->count(e) >= n; });
  }

  // load() and wait for its ready signal; returns its value.
  bool loadAndWait(const std::string& deviceClass, const std::string& session = kSession) {
    size_t ok = log_->count("ready"), failed = log_->count("ready(false)");
    config_->load(session, deviceClass);
    auto log = log_;
    EXPECT_TRUE(eventually([&] { return log->count("ready") > ok || log->count("ready(false)") > failed; }));
    return log_->count("ready") > ok;
  }

  testsupport::ServiceServer service_;
  std::shared_ptr<ConfigurationImpl> config_;
  std::shared_ptr<SignalLog> log_;
};

#endif  // TESTS_CORE_CONFIG_SERVICE_FIXTURE_H_
