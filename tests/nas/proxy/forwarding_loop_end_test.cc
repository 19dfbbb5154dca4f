// A forwarding whose next attempt is due when the runtime's loop stops: no
// timer of that loop will wake it, so it may not keep itself, its request
// and its sink past the loop. The device's tunnel makes no session (a
// stand-in for the ICE kind), so each attempt fails without a status and a
// read is tried again, ForwardTiming::kRetrySeconds later: the loop stops
// long before.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/comm/CommClient.h"
#include "core/comm/test_ice_tunnel.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "nas/proxy/ForwardTiming.h"
#include "nas/proxy/HTTPRequestAsyncImplementation.h"
#include "nas/proxy/InternalHTPGetRequest.h"
#include "nas/reply/ReplySink.h"
#include "support/loop_fixture.h"
#include "support/test_configuration.h"

namespace {

// Writes each step it gets as a word ("head 500", "piece", "end", "abort").
class StepLog : public ReplySink {
 public:
  explicit StepLog(std::vector<std::string>* steps) : steps_(steps) {}
  void replyHead(unsigned status, const Headers&, bool) override { steps_->push_back("head " + std::to_string(status)); }
  void replyPiece(const void*, std::size_t) override { steps_->push_back("piece"); }
  void replyEnd() override { steps_->push_back("end"); }
  void replyAbort() override { steps_->push_back("abort"); }

 private:
  std::vector<std::string>* steps_;
};

class IceFirstClient : public CommClient {
 public:
  explicit IceFirstClient(std::shared_ptr<Configuration> c) : CommClient(std::move(c)) {
    firstTunnelKind = "TunnelViaICE";
  }
};

class ForwardingLoopEndTest : public LoopTest {
 protected:
  static constexpr uint32_t kGateway = 4;
  static constexpr uint32_t kDevice = 40;

  void SetUp() override {
    LoopTest::SetUp();
    TestIceTunnel::registerAndReset();
    TestIceTunnel::outcome = TestIceTunnel::kSucceed;
    registerHTTPRequestAsyncImplementation();
    ForwardTiming::setScaleForTesting(1.0f);  // the nominal wait, whatever ran before
    config_ = std::make_shared<testsupport::TestConfiguration>();
    auto gateway = testsupport::makeGateway(kGateway, "3.2", 0, false, 0, 0);
    config_->setGatewayClient(gateway);
    device_ = std::make_shared<testsupport::TestLanDevice>(kDevice, gateway);
    config_->addLanDevice(device_);
    client_ = std::make_shared<IceFirstClient>(config_);
    config_->ready(true);
    ASSERT_TRUE(eventually([&] { return client_->getTunnel(kGateway) != nullptr; }));
  }
  void TearDown() override {
    client_.reset();
    device_.reset();
    config_.reset();
    TestIceTunnel::restore();
    LoopTest::TearDown();  // nothing left to destroy when the test did
  }

  // A read of the device's file on its way, with the log as its sink; on
  // the loop thread. False when send refused it.
  bool sendRead(std::weak_ptr<HTTPRequestAsyncImplementation>* forwarding) {
    auto request = std::make_shared<InternalHTPGetRequest>();
    request->setPath("/Disk1/a.txt");
    request->setQueryArgument("action", "read");
    auto made = std::make_shared<HTTPRequestAsyncImplementation>(client_, device_, request);
    made->setReplySink(std::make_shared<StepLog>(&steps_));
    *forwarding = made;
    return made->send();
  }

  // Stops the client's tunnels, then ends the runtime and its loop thread.
  void endRuntime() {
    client_->stop();
    env_.reset();
    GlobalEnv::destroy();
  }

  std::shared_ptr<testsupport::TestConfiguration> config_;
  std::shared_ptr<LanDevice> device_;
  std::shared_ptr<IceFirstClient> client_;
  std::vector<std::string> steps_;  // loop thread, read once it has ended
};

TEST_F(ForwardingLoopEndTest, AReadWaitingForItsNextAttemptEndsWithTheLoop) {
  std::weak_ptr<HTTPRequestAsyncImplementation> forwarding;
  ASSERT_TRUE(onLoop([&] { return sendRead(&forwarding); }));
  // The tunnel's refusal is posted: a task posted after it runs after it,
  // and the retry is armed by then.
  onLoop([] { return 0; });
  EXPECT_FALSE(forwarding.expired());
  EXPECT_TRUE(onLoop([&] { return steps_.empty(); }));

  endRuntime();
  EXPECT_TRUE(forwarding.expired());
  EXPECT_EQ(steps_, std::vector<std::string>{"abort"});
}

TEST_F(ForwardingLoopEndTest, ARetryDueWhileTheRuntimeStopsIsRefusedAndAnswered) {
  std::weak_ptr<HTTPRequestAsyncImplementation> forwarding;
  std::promise<void> released;
  std::future<void> release = released.get_future();
  std::promise<bool> sent;
  // The loop is held inside the task that sends, so the tunnel's refusal
  // waits in the queue until destroy has taken the runtime away.
  env_->execute([&] {
    sent.set_value(sendRead(&forwarding));
    release.wait();
  });
  std::future<bool> wasSent = sent.get_future();
  ASSERT_EQ(wasSent.wait_for(kWait), std::future_status::ready);
  ASSERT_TRUE(wasSent.get());
  client_->stop();
  env_.reset();
  std::thread destroyer([] { GlobalEnv::destroy(); });
  EXPECT_TRUE(eventually([] {
    try {
      GlobalEnv::getInstance();
      return false;
    } catch (const GlobalEnvNotPresentException&) {
      return true;
    }
  }));
  released.set_value();
  destroyer.join();
  EXPECT_TRUE(forwarding.expired());
  EXPECT_EQ(steps_, (std::vector<std::string>{"head 500", "end"}));
}

}  // namespace
