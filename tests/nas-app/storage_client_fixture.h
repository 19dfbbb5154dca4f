// The real storage client logged in to a simulated home network, for tests
// of the shared state and the REST client that need devices' local servers
// but no screens. Gateway g (1..n) is on line and holds the storage device
// 10 * g named "N<id>"; the account is owner@example.org. Device states are
// recorded (StelRecorder); the test's main loop runs on real time.
#ifndef TESTS_NAS_APP_STORAGE_CLIENT_FIXTURE_H_
#define TESTS_NAS_APP_STORAGE_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "nas/client/stel.h"
#include "nas/client/stel_recorder.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "core/timer/LongIntervals.h"

class StorageClientTest : public ::testing::Test {
 protected:
  static constexpr double kPatienceSeconds = 30;

  // Starts the network with `devices` devices, then the client, and logs in.
  void startClient(int devices) {
    LongIntervals::setScaleForTesting(0.02f);
    std::string gateways, listed;
    for (int g = 1; g <= devices; ++g) {
      gateways += (g > 1 ? ", " : "") + gateway(g);
      listed += (g > 1 ? ", " : "") + device(g);
    }
    const std::string scenario =
        "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [], \"login\": {\"username\": "
        "\"owner@example.org\", \"password\": \"secret\", \"sessionId\": \"S\", \"rememberMeCookie\": \"C\"}},"
        "\"gateways\": [" + gateways + "], \"devices\": [" + listed + "]}";
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    StelRecorder::instance().clear();
    stelInit();
    stelSetServerUrl(net_.serviceBaseUrl().c_str());
    stelSetCacheDirectories(scratch_.path().c_str(), (scratch_.path() + "/cache.db").c_str());
    stelStart();
    stelSetLanDeviceActiveCallback(&StelRecorder::onState);
    stelLogin("owner@example.org", "secret", 0, &StelRecorder::onLogin);
  }

  void TearDown() override {
    stelStop();
    stelTerminate();
    platform::NetworkThread::stopShared();
    net_.stop();
    LongIntervals::setScaleForTesting(1.0f);
  }

  // The local server port of device id once the client reports it active;
  // 0 when it does not within the bound.
  int activePort(int id) {
    int port = 0;
    StelRecorder::instance().waitFor([&](const std::vector<StelEvent>& all) {
      for (const auto& e : all)
        if (e.kind == "state" && e.status == 1 && e.id == id) port = e.port;
      return port > 0;
    });
    return port;
  }
  bool waitForActive(int id) { return activePort(id) > 0; }

  testsupport::NasDevice nas(int id) const { return testsupport::NasDevice(net_, static_cast<uint32_t>(id)); }

  static std::string gateway(int id) {
    return "{\"gatewayClientId\": " + std::to_string(id) +
           ", \"status\": \"CONNECTED\", \"version\": \"2.9\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) +
           "\", \"_forward\": \"public\"}";
  }
  static std::string device(int gw) {
    const std::string id = std::to_string(gw * 10);
    return "{\"_gateway\": " + std::to_string(gw) + ", \"lanDeviceId\": " + id + ", \"mac\": \"02:00:00:00:01:" + id +
           "\", \"name\": \"N" + id + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}}";
  }

  testsupport::TempDir scratch_;
  testsupport::HomeNet net_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
};

#endif  // TESTS_NAS_APP_STORAGE_CLIENT_FIXTURE_H_
