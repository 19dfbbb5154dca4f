// Callbacks filled after the handle's own load has reported. kvv_create
// starts loading at once, so on a busy machine the gateway's tunnel can be
// up, and the cameras reported reachable, before the caller's
// kvv_setCallbacks reaches the loop; the caller must still hear of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/kvv.h"
#include "support/camera_server.h"
#include "support/homenet.h"

namespace testsupport {
namespace {

constexpr unsigned kEarlyCamera = 12;
constexpr uint32_t kEarlyGateway = 1;

struct EarlyChecks {
  std::mutex mutex;
  std::vector<std::pair<unsigned, bool>> statuses;

  static void onCheck(void* context, unsigned cameraId, bool ok) {
    auto* checks = static_cast<EarlyChecks*>(context);
    std::lock_guard<std::mutex> lock(checks->mutex);
    checks->statuses.emplace_back(cameraId, ok);
  }
  std::vector<std::pair<unsigned, bool>> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }
};

class KvvSetCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.startWithText(CameraServer::homenetScenario(kEarlyCamera))) << net_.output();
  }
  void TearDown() override { kvv_terminate(nullptr); }

  // A handle whose client has reported its cameras reachable while no
  // callback was set: the client reports the tunnel's status to the
  // service right after it raised the cameras' statuses, on the same pass.
  _kvv* createAndWaitForTheTunnel(EarlyChecks* checks) {
    _kvv* handle = kvv_create(checks, net_.serviceBaseUrl().c_str(), "SESSION-OWNER");
    const std::string report = "/kv/gc/" + std::to_string(kEarlyGateway) + "/icestatus";
    if (handle && !net_.service().waitForRequests(report, 1)) {
      ADD_FAILURE() << "the tunnel was not reported\n" << net_.output();
    }
    return handle;
  }

  HomeNet net_;
};

TEST_F(KvvSetCallbacksTest, TheFirstSetCallbacksGetsTheStatusesRaisedBeforeIt) {
  EarlyChecks checks;
  _kvv* handle = createAndWaitForTheTunnel(&checks);
  ASSERT_NE(handle, nullptr);
  kvv_setCallbacks(handle, &EarlyChecks::onCheck, nullptr, nullptr, nullptr, nullptr);
  const std::vector<std::pair<unsigned, bool>> statuses = checks.taken();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), std::make_pair(kEarlyCamera, true)), 1) << net_.output();
  kvv_disconnect(handle);
  kvv_destroy(handle);
}

TEST_F(KvvSetCallbacksTest, AfterADisconnectNothingHeldIsGiven) {
  EarlyChecks checks;
  _kvv* handle = createAndWaitForTheTunnel(&checks);
  ASSERT_NE(handle, nullptr);
  kvv_disconnect(handle);
  kvv_setCallbacks(handle, &EarlyChecks::onCheck, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(checks.taken().empty());
  kvv_destroy(handle);
}

}  // namespace
}  // namespace testsupport
