// ICE tunnels against the simulated home network of ice_gateway.h: the
// service with its candidate search, gateways whose ICE peer is our own
// agent, stund and testbed-relay on loopback. The client gathers on
// 127.0.0.1; the long intervals run at 1/5 (liveness 6 s, set-up deadline
// 12 s, verification 3 s), the gateways' keep-alives at 1 s. Needs root.
#ifndef TESTS_CORE_ICE_TUNNEL_ICE_FIXTURE_H_
#define TESTS_CORE_ICE_TUNNEL_ICE_FIXTURE_H_

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/config/ConfigurationImpl.h"
#include "core/config/test_devices.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "support/ice_gateway.h"
#include "core/tunnel/tunnel_fixture.h"
#include "support/loop_fixture.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/TunnelViaICE.h"

// Tunnel events as texts ("established", "failed 7").
using IceEvents = EventRecorder;

class IceTest : public LoopTest {
 protected:
  static constexpr float kScale = 0.2f;

  void SetUp() override {
    LoopTest::SetUp();
    testdevices::registerAll();
    LongIntervals::setScaleForTesting(kScale);
    TunnelViaICE::setGatherAddressesForTesting({"127.0.0.1"});
  }
  void TearDown() override {
    config_.reset();
    net_.stop();
    TunnelViaICE::setGatherAddressesForTesting({});
    LongIntervals::setScaleForTesting(1.0f);
    LongIntervals::setReplyScaleForTesting(1.0f);
    LoopTest::TearDown();
  }

  static testsupport::IceGatewaySpec gateway(uint32_t id, const std::string& version) {
    testsupport::IceGatewaySpec spec;
    spec.id = id;
    spec.version = version;
    spec.keepAliveMs = 1000;
    return spec;
  }
  void startNet(const testsupport::IceHomeNetOptions& options) {
    ASSERT_TRUE(net_.start(options)) << net_.output();
  }
  // The configuration loaded from the service.
  void loadConfiguration() {
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    auto ready = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    config_->getConfigurationReadySignal().connect([ready, once](bool ok) {
      std::call_once(*once, [&] { ready->set_value(ok); });
    });
    config_->load(testsupport::IceHomeNet::kSessionId, "nas");
    auto result = ready->get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    ASSERT_TRUE(result.get());
  }
  // Sends through tunnel and waits for the whole answer.
  std::shared_ptr<HTTPClient> fetch(const std::shared_ptr<Tunnel>& tunnel, const std::string& url,
                                    uint32_t device) {
    auto done = std::make_shared<std::promise<void>>();
    auto client = std::make_shared<HTTPClient>([done](std::shared_ptr<HTTPClient>) { done->set_value(); }, false);
    client->sendViaTunnel(std::make_shared<HTTPRequest>(url, device), tunnel);
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return client;
  }
  std::string deviceUrl(uint32_t device, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(net_.homeNet().device(device).port) + path;
  }

  testsupport::IceHomeNet net_;
  std::shared_ptr<ConfigurationImpl> config_;
};

#endif  // TESTS_CORE_ICE_TUNNEL_ICE_FIXTURE_H_
