// The callback bridge with the real storage client against the simulated
// service: login results reach main only for a screen that still waits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "nas/client/stel.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "support/service_server.h"

namespace {

using testsupport::ServiceFault;
using testsupport::ServiceServer;

using testsupport::kPatienceSeconds;
const char* const kUser = "ada@example.org";
const char* const kPassword = "engine";

// Records every login result with the thread that delivered it, so a test can check the number of
// deliveries, their content and their thread.
class Screen : public StelLoginReceiver {
 public:
  void authenticateResult(int status, const std::string& cookie) override {
    log->push_back(std::to_string(status) + " " + cookie);
    threads.push_back(std::this_thread::get_id());
  }
  // Shared so that a test can keep the log and read it after the screen itself is gone.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::vector<std::thread::id> threads;
};

class Delegate : public StelDelegateReceiver {
 public:
  void configurationReady() override { ++ready; }
  void activeResult(int, const LanDeviceInfo&) override {}
  void localDeviceAvailableResult() override {}
  void authenticateWithRememberMeResult(int, const std::string&) override {}
  // A count rather than a flag: a test that logs in twice can wait for it to pass its earlier
  // value.
  int ready = 0;
};

class BridgeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string scenario =
        std::string("{\"account\": {\"email\": \"ada@example.org\", \"sessions\": [], \"login\": {\"username\": \"") +
        kUser + "\", \"password\": \"" + kPassword +
        "\", \"sessionId\": \"SESSION-ADA\", \"rememberMeCookie\": \"COOKIE-ADA\"}}, \"gateways\": [], "
        "\"devices\": []}";
    ASSERT_TRUE(service_.startWithText(scenario)) << service_.output();
    StelCallbackBridge::reset();
    StelCallbackBridge::setDelegate(delegate_);
    stelInit();
    stelSetServerUrl(service_.baseUrl().c_str());
    // The address and the cache paths are given between stelInit and stelStart, so the client has
    // them when it starts.
    stelSetCacheDirectories(scratch_.path().c_str(), (scratch_.path() + "/cache.db").c_str());
    stelStart();
    stelSetConfigurationReadyCallback(StelCallbackBridge::configurationReadyCallback);
  }
  void TearDown() override {
    stelStop();
    stelTerminate();
    StelCallbackBridge::reset();
  }

  // The device list is loaded after the login's result was posted, so once
  // it is reported ready on main, the login's message has run.
  bool waitUntilReady() {
    // Enough for the first login of a test only; after that the count stays above zero and this
    // returns at once.
    return loop_->runUntil([&] { return delegate_->ready > 0; }, kPatienceSeconds);
  }

  // Declared first and so destroyed last: the cache folder outlasts the service, the loop and the
  // delegate.
  testsupport::TempDir scratch_;
  ServiceServer service_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(BridgeClientTest, TheWaitingScreenGetsItsLoginOnMainOnce) {
  auto screen = std::make_shared<Screen>();
  // Holding this keeps the screen waiting; the next test resets it to end the wait.
  auto pending = StelCallbackBridge::expectLogin(screen);
  stelLogin(kUser, kPassword, 1, StelCallbackBridge::authenticateResultCallback);
  ASSERT_TRUE(loop_->runUntil([&] { return !screen->log->empty(); }, kPatienceSeconds)) << service_.output();
  // Going on until the device list is ready gives a second delivery time to show up in the log.
  ASSERT_TRUE(waitUntilReady());
  EXPECT_EQ(*screen->log, std::vector<std::string>{"0 COOKIE-ADA"});
  // Comparing whole vectors checks both things at once: a single delivery, and that it ran on the
  // loop's thread.
  EXPECT_EQ(screen->threads, std::vector<std::thread::id>{loop_->threadId()});
}

TEST_F(BridgeClientTest, ADelayedLoginOfAScreenThatStoppedWaitingIsDropped) {
  ServiceFault slow;
  slow.path = "/kv/user";
  // Long enough for the wait to be ended below before the answer comes; without the delay the
  // result could win that race.
  slow.delayMs = 1500;
  ASSERT_TRUE(service_.addFault(slow));
  struct Case {
    const char* name;
    bool screenLeaves;  // else it stays but no longer waits
  };
  // In the first case the screen stays alive, so only the ended wait can explain a dropped result;
  // in the second the screen is destroyed as well.
  for (const auto& c : {Case{"stopped waiting", false}, Case{"left", true}}) {
    SCOPED_TRACE(c.name);
    // Taken before the login, because the second round starts with the count already raised by the
    // first.
    const int readyBefore = delegate_->ready;
    auto screen = std::make_shared<Screen>();
    auto log = screen->log;
    auto pending = StelCallbackBridge::expectLogin(screen);
    stelLogin(kUser, kPassword, 1, StelCallbackBridge::authenticateResultCallback);
    // Before the service's held-back answer can arrive.
    pending.reset();
    if (c.screenLeaves) screen.reset();
    // The ready report follows the login's result, so once it arrives an empty log means the
    // result was dropped, not that it is still on its way.
    ASSERT_TRUE(loop_->runUntil([&] { return delegate_->ready > readyBefore; }, kPatienceSeconds))
        << service_.output();
    EXPECT_TRUE(log->empty());
  }
  // One request for each case shows that both logins reached the service, so the empty logs do not
  // come from logins that were never sent.
  EXPECT_EQ(service_.requestsTo("/kv/user").size(), 2u);
}

}  // namespace
