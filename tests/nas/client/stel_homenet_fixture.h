// The plain functions over the simulated home network: an account with
// device A (10) behind gateway 1 (on line, reached through its forward),
// device B (20) behind gateway 2 (off line, shared with the user), and C
// (30) behind gateway 3, first listed as a camera so the storage list
// leaves it out until a test lists it. Tunnel intervals run scaled down.
#ifndef TESTS_NAS_CLIENT_STEL_HOMENET_FIXTURE_H_
#define TESTS_NAS_CLIENT_STEL_HOMENET_FIXTURE_H_

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nas/client/StelTesting.h"
#include "nas/client/StelvaneClient.h"
#include "nas/client/stel.h"
#include "core/runtime/GlobalEnv.h"
#include "stel_recorder.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "core/timer/LongIntervals.h"

class StelHomenetTest : public ::testing::Test {
 protected:
  static constexpr int kA = 10, kB = 20, kC = 30;
  static constexpr const char* kUser = "owner@example.org";
  static constexpr const char* kPassword = "secret";
  static constexpr const char* kCookie = "COOKIE-OWNER";

  void SetUp() override {
    LongIntervals::setScaleForTesting(0.02f);
    ASSERT_TRUE(net_.startWithText(scenarioText())) << net_.output();
    ASSERT_TRUE(nas(kA).putFile("/Disk1/hello.txt", "hello from A")) << net_.output();
    StelRecorder::instance().clear();
    stelInit();
    stelSetServerUrl(net_.serviceBaseUrl().c_str());
    stelSetCacheDirectories(scratch_.path().c_str(), dbPath().c_str());
  }

  void TearDown() override {
    stelStop();
    // The limits outlive the client by design; a test that set them must not
    // hand them to the next one.
    stelSetMaxCacheDiskSpace(655360);
    stelSetMaxMemory(-1);
    stelTerminate();
    net_.stop();
    LongIntervals::setScaleForTesting(1.0f);
  }

  // The account a test starts with; scenario() unless a fixture adds to it.
  virtual std::string scenarioText() const { return scenario(); }
  // moreDevices: further device entries, each preceded by ", ".
  static std::string scenario(const std::string& moreDevices = "") {
    return std::string("{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [],\n") +
           "  \"login\": {\"username\": \"" + kUser + "\", \"password\": \"" + kPassword +
           "\", \"sessionId\": \"SESSION-OWNER\", \"rememberMeCookie\": \"" + kCookie + "\"},\n" +
           "  \"activationCodes\": {\"NAS-0001\": {\"status\": \"SUCCESS\", \"cameraActivationStatus\": \"OK\"}}},\n" +
           "\"gateways\": [" + gateway(1, "CONNECTED") + ", " + gateway(2, "OFFLINE") + ", " +
           gateway(3, "CONNECTED") + "],\n\"devices\": [" + device(1, "A", "nas", "") + ", " +
           device(2, "B", "nas", ", \"shared\": true, \"ownerEmail\": \"friend@example.org\", \"_sharedWith\": [\"" +
                                     std::string(kUser) + "\"]") +
           ", " + device(3, "C", "camera", "") + moreDevices + "]}";
  }
  static std::string gateway(int id, const char* status) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"" + status +
           "\", \"version\": \"2.9\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) + "\", \"_forward\": \"public\"}";
  }
  static std::string device(int gateway, const char* name, const char* cls, const std::string& extra) {
    const std::string id = std::to_string(gateway * 10);
    return "{\"_gateway\": " + std::to_string(gateway) + ", \"lanDeviceId\": " + id +
           ", \"mac\": \"02:00:00:00:01:" + id + "\", \"name\": \"" + name + "\", \"deviceDesc\": {\"classDevice\": \"" +
           cls + "\"}" + extra + "}";
  }

  std::string dbPath() const { return scratch_.path() + "/cache.db"; }
  testsupport::NasDevice nas(uint32_t id) const { return testsupport::NasDevice(net_, id); }
  testsupport::ServiceServer& service() { return net_.service(); }

  // Lists C as a storage device and leaves B out.
  bool listCInsteadOfB() {
    return service().patchDevice(kC, "{\"deviceDesc\": {\"classDevice\": \"nas\"}}") &&
           service().patchDevice(kB, "{\"deviceDesc\": {\"classDevice\": \"camera\"}}");
  }

  // Logs in with the plain functions, the callbacks of the recorder
  // registered, and waits for device A's state 1.
  void loginAndWaitForA() {
    stelStart();
    stelSetConfigurationReadyCallback(&StelRecorder::onReady);
    stelSetLanDeviceActiveCallback(&StelRecorder::onState);
    stelLogin(kUser, kPassword, 1, &StelRecorder::onLogin);
    ASSERT_TRUE(waitForState(1, kA)) << net_.output();
  }

  static bool waitForState(int state, int id) {
    return StelRecorder::instance().waitFor([&](const std::vector<StelEvent>& all) {
      for (const auto& e : all)
        if (e.kind == "state" && e.status == state && e.id == id) return true;
      return false;
    });
  }

  // Index of the first event matching, or -1.
  static int indexOf(const std::vector<StelEvent>& all, const std::string& kind, int status, int id = 0) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].kind == kind && all[i].status == status && (kind != "state" || all[i].id == id))
        return static_cast<int>(i);
    return -1;
  }

  // The port of the device's record; 0 when there is none.
  static int portOf(int id) {
    LanDeviceInfo* info = stelGetLanDeviceById(id);
    int port = info ? info->port : 0;
    stelFreeLanDevice(info);
    return port;
  }

  // The body curl reads from the local server at port; "" on failure.
  std::string curlBody(int port, const std::string& target) {
    std::string out;
    int rc = testsupport::runCurl(scratch_, {"-s", "-f", "http://127.0.0.1:" + std::to_string(port) + target}, &out);
    return rc == 0 ? out : "";
  }

  static std::thread::id loopThread() {
    auto env = GlobalEnv::getInstance();
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    auto future = promise->get_future();
    env->execute([promise] { promise->set_value(std::this_thread::get_id()); });
    return future.get();
  }

  // Descriptors of this process that refer to the cache database or its
  // WAL and shared-memory files.
  int databaseDescriptors() const {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string(target).rfind(dbPath(), 0) == 0) ++count;
    }
    closedir(dir);
    return count;
  }

  testsupport::TempDir scratch_;
  testsupport::HomeNet net_;
};

#endif  // TESTS_NAS_CLIENT_STEL_HOMENET_FIXTURE_H_
