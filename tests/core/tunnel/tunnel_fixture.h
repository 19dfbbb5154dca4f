// Tunnels against peers on loopback: a runtime, a test configuration, a
// recorder of tunnel events and helpers to make tunnels by kind and send
// requests through them. The long intervals run at 1/100.
#ifndef TESTS_CORE_TUNNEL_TUNNEL_FIXTURE_H_
#define TESTS_CORE_TUNNEL_TUNNEL_FIXTURE_H_

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "support/loop_fixture.h"
#include "support/test_configuration.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/TunnelEventHandler.h"
#include "core/tunnel/TunnelRegistry.h"

// Each callback becomes one string, so a test compares the whole history, order and repeats
// included, with a single vector: reason 8 is kept as "failed 8". The mutex lets a test read while
// a tunnel's loop is still adding events.
class EventRecorder : public TunnelEventHandler {
 public:
  void onTunnelFailed(std::shared_ptr<Tunnel>, int reason) override { add("failed " + std::to_string(reason)); }
  void onTunnelEstablished(std::shared_ptr<Tunnel>) override { add("established"); }
  // Returns a copy made under the lock, so the caller can compare it while later events are
  // appended.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class TunnelTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // The scale is static and outlives the test, so it is set before a tunnel exists and put back
    // to 1 in TearDown.
    LongIntervals::setScaleForTesting(0.01f);
    config_ = std::make_shared<testsupport::TestConfiguration>();
    events_ = std::make_shared<EventRecorder>();
  }
  void TearDown() override {
    LongIntervals::setScaleForTesting(1.0f);
    // SetUp leaves the reply scale alone; it is reset here so that a test which changes it does
    // not affect the next one.
    LongIntervals::setReplyScaleForTesting(1.0f);
    LoopTest::TearDown();
  }

  // The tunnel gets the recorder held in events_ at this moment: a test that wants a fresh
  // recorder must replace events_ before calling this.
  std::shared_ptr<Tunnel> make(const std::string& kind, std::shared_ptr<GatewayClient> gc) {
    config_->setGatewayClient(gc);
    return TunnelRegistry::instance().Create(kind, config_, gc, events_);
  }

  // Sends through tunnel and waits for the whole answer; the client.
  std::shared_ptr<HTTPClient> fetch(const std::shared_ptr<Tunnel>& tunnel, const std::string& url,
                                    uint32_t device = 0) {
    // Shared with the callback, so the promise still exists if the answer comes after the wait
    // below has given up. A second set_value would throw, hence the client is made with false, not
    // with the true that streaming clients use.
    auto done = std::make_shared<std::promise<void>>();
    auto client = std::make_shared<HTTPClient>([done](std::shared_ptr<HTTPClient>) { done->set_value(); }, false);
    client->sendViaTunnel(std::make_shared<HTTPRequest>(url, device), tunnel);
    EXPECT_EQ(done->get_future().wait_for(kWait), std::future_status::ready);
    return client;
  }

  std::shared_ptr<testsupport::TestConfiguration> config_;
  std::shared_ptr<EventRecorder> events_;
};

#endif  // TESTS_CORE_TUNNEL_TUNNEL_FIXTURE_H_
