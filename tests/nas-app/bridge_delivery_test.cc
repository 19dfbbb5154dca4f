// The client's callbacks as the application receives them: copied on the
// calling thread, delivered once on the main loop, dropped for receivers
// that are gone and for logins nobody waits for any more.
#include "nas-app/transfer/StelCallbackBridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "support/patience.h"

namespace bridge_delivery_test {
namespace {

using testsupport::kPatienceSeconds;

// Every message, as "<what> <status> <text>", with the thread it ran on.
class Recorder : public StelDelegateReceiver, public StelRegistrationReceiver, public StelDeviceListReceiver {
 public:
  void configurationReady() override { add("ready"); }
  // The record is turned into text here, so nothing of it is kept after the call. A null name
  // reads as "-"; state 1 with newRecord(10, "A", 40000) gives "active 1 10 A 40000".
  void activeResult(int state, const LanDeviceInfo& d) override {
    add("active " + std::to_string(state) + " " + std::to_string(d.id) + " " + (d.name ? d.name : "-") + " " +
        std::to_string(d.port));
  }
  void localDeviceAvailableResult() override { add("local"); }
  void authenticateWithRememberMeResult(int status, const std::string& cookie) override {
    add("remembered " + std::to_string(status) + " " + cookie);
  }
  void authenticateResult(int status, const std::string& cookie) override {
    add("login " + std::to_string(status) + " " + cookie);
  }
  void registerResult(int status, const std::string& username) override {
    add("register " + std::to_string(status) + " " + username);
  }
  void addDeviceResult(int status) override { add("add " + std::to_string(status)); }
  void deleteDeviceResult(int status) override { add("delete " + std::to_string(status)); }
  void unshareDeviceResult(int status) override { add("unshare " + std::to_string(status)); }

  // Both vectors grow together, so messages[i] ran on threads[i]. There is no lock: the tests read
  // them on the thread that runs the loop.
  void add(const std::string& what) {
    messages.push_back(what);
    threads.push_back(std::this_thread::get_id());
  }
  // Kept by a test that lets the recorder go.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  // Bound to *log, so log has to be declared first: members are initialised in declaration order.
  // A test that copied the log pointer can still read these texts once the recorder is destroyed;
  // the thread ids go with it.
  std::vector<std::string>& messages = *log;
  std::vector<std::thread::id> threads;
};

// Built with calloc and strdup, so the record and its name are to be released with free, not
// delete, and fields not set here are zero. The tests hand it to lanDeviceActiveCallback and do
// not touch it again.
LanDeviceInfo* newRecord(int id, const char* name, uint16_t port) {
  auto* info = static_cast<LanDeviceInfo*>(calloc(1, sizeof(LanDeviceInfo)));
  info->id = id;
  info->name = strdup(name);
  info->port = port;
  return info;
}

// The bridge is used through static calls, so its registrations would outlive a test; they are
// reset on both sides of each one. The loop is a member, built before SetUp and destroyed after
// TearDown, so both resets run with the fixture's loop still in place, unless the test has let it
// go.
class BridgeDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { StelCallbackBridge::reset(); }
  void TearDown() override { StelCallbackBridge::reset(); }

  // Runs every message queued so far.
  void drain() {
    while (loop_->hasPendingTasks()) loop_->runPending();
  }

  // Has to stay the only lasting owner: the test without a main loop resets this pointer and
  // expects MainLoop::current() to be null at once.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
};

TEST_F(BridgeDeliveryTest, ACallbackOnAnotherThreadReachesMainOnceWithItsCopiedText) {
  auto delegate = std::make_shared<Recorder>();
  StelCallbackBridge::setDelegate(delegate);
  std::thread loopThread([] {
    // A local array that is overwritten after the call, all 8 letters but not the terminator. A
    // bridge that kept the pointer could not deliver "COOKIE-1".
    char cookie[] = "COOKIE-1";
    StelCallbackBridge::rememberMeLoginCallback(0, cookie);
    // The text lives only during the call.
    std::memset(cookie, 'x', sizeof cookie - 1);
    StelCallbackBridge::lanDeviceActiveCallback(1, newRecord(10, "A", 40000));
    StelCallbackBridge::configurationReadyCallback(1);
    StelCallbackBridge::localDeviceAvailableCallback();
  });
  loopThread.join();
  // The join ends the other thread's work, so this read does not race. All four messages are
  // queued by now, but nothing has run the loop yet.
  EXPECT_TRUE(delegate->messages.empty());
  ASSERT_TRUE(loop_->runUntil([&] { return delegate->messages.size() == 4; }, kPatienceSeconds));
  // runUntil stops at the fourth message; draining what is left would bring out a second delivery
  // as a fifth entry.
  drain();
  EXPECT_EQ(delegate->messages,
            (std::vector<std::string>{"remembered 0 COOKIE-1", "active 1 10 A 40000", "ready", "local"}));
  for (auto id : delegate->threads) EXPECT_EQ(id, loop_->threadId());
}

// Of the four calls one sends a message. Only a ready status of 1 counts, so 0 and 2 are dropped,
// as is the null record; a null cookie is still delivered, as empty text, hence the trailing space
// in "remembered 3 ".
TEST_F(BridgeDeliveryTest, StatusesThatAreNotReadyAndMissingRecordsSendNothing) {
  auto delegate = std::make_shared<Recorder>();
  StelCallbackBridge::setDelegate(delegate);
  StelCallbackBridge::configurationReadyCallback(0);
  StelCallbackBridge::configurationReadyCallback(2);
  StelCallbackBridge::lanDeviceActiveCallback(1, nullptr);
  StelCallbackBridge::rememberMeLoginCallback(3, nullptr);
  drain();
  EXPECT_EQ(delegate->messages, std::vector<std::string>{"remembered 3 "});
}

TEST_F(BridgeDeliveryTest, AReceiverGoneBeforeDeliveryGetsNothing) {
  auto delegate = std::make_shared<Recorder>();
  auto list = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> watch = delegate;
  StelCallbackBridge::setDelegate(delegate);
  StelCallbackBridge::setDeviceListView(std::static_pointer_cast<StelDeviceListReceiver>(list));
  // The record is the message's; ASan's leak check sees it freed.
  StelCallbackBridge::lanDeviceActiveCallback(1, newRecord(10, "A", 40000));
  StelCallbackBridge::rememberMeLoginCallback(0, "C");
  StelCallbackBridge::deleteDeviceResultCallback(0);
  delegate.reset();
  list.reset();
  // Expiry while the messages are still queued shows that neither the registration nor a message
  // owns the receiver. A strong reference in either would keep a closed screen alive until
  // delivery.
  ASSERT_TRUE(watch.expired());
  EXPECT_TRUE(loop_->hasPendingTasks());
  drain();
  EXPECT_FALSE(loop_->hasPendingTasks());
}

TEST_F(BridgeDeliveryTest, ScreenResultsGoToTheLastScreenRegistered) {
  // Both recorders live to the end, so `first` stays empty because it was replaced, not because it
  // expired.
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  StelCallbackBridge::setDeviceListView(std::static_pointer_cast<StelDeviceListReceiver>(first));
  // Queued while `first` is the registered view, yet expected at `second`, since nothing runs
  // before drain().
  StelCallbackBridge::addDeviceResultCallback(5);
  StelCallbackBridge::setDeviceListView(std::static_pointer_cast<StelDeviceListReceiver>(second));
  StelCallbackBridge::deleteDeviceResultCallback(0);
  StelCallbackBridge::unshareDeviceResultCallback(2);
  StelCallbackBridge::setRegistrationView(std::static_pointer_cast<StelRegistrationReceiver>(second));
  StelCallbackBridge::registerResultCallback(6, "a@b.c");
  drain();
  // Looked up when the message runs: the later registration has it all.
  EXPECT_TRUE(first->messages.empty());
  EXPECT_EQ(second->messages, (std::vector<std::string>{"add 5", "delete 0", "unshare 2", "register 6 a@b.c"}));
}

// Each case runs twice, with the two kinds of login swapping roles. The three results carry
// different texts, K, L and M, so a wrong delivery shows which call it came from.
TEST_F(BridgeDeliveryTest, ALoginResultCountsOnlyWhileItsScreenWaits) {
  struct Case {
    const char* name;
    bool dropTicket;       // the screen stopped waiting before the result
    bool dropScreen;       // the screen is gone before the result
    bool newerTicket;      // another screen sent a login after it
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const Case cases[] = {
      {"waiting", false, false, false, {"login 0 K"}, {}},
      {"stopped waiting", true, false, false, {}, {}},
      {"screen gone", false, true, false, {}, {}},
      {"newer login elsewhere", false, false, true, {}, {"login 0 K"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool registration : {false, true}) {
      SCOPED_TRACE(registration ? "after registering" : "login screen");
      auto first = std::make_shared<Recorder>();
      auto second = std::make_shared<Recorder>();
      // Returns the ticket whose lifetime is the waiting: a screen waits as long as it holds the
      // pointer, and resetting it is how it stops.
      auto expect = [&](const std::shared_ptr<Recorder>& r) {
        return registration ? StelCallbackBridge::expectRegisterLogin(r) : StelCallbackBridge::expectLogin(r);
      };
      auto ticket = expect(first);
      std::shared_ptr<StelCallbackBridge::PendingLogin> secondTicket;
      // Same kind of login, asked for later. It takes the result although the first screen still
      // holds its own ticket.
      if (c.newerTicket) secondTicket = expect(second);
      if (c.dropTicket) ticket.reset();
      auto firstLog = first->log;
      // Keeps the recorder alive past first.reset(), so in the "screen gone" case it is destroyed
      // only after the callbacks, with the result already made and not yet delivered.
      auto firstHeld = first;
      if (c.dropScreen) first.reset();
      (registration ? StelCallbackBridge::registerLoginResultCallback : StelCallbackBridge::authenticateResultCallback)(
          0, "K");
      // A second result finds no waiting ticket.
      (registration ? StelCallbackBridge::registerLoginResultCallback : StelCallbackBridge::authenticateResultCallback)(
          1, "L");
      // The other kind of login has no ticket either.
      (registration ? StelCallbackBridge::authenticateResultCallback : StelCallbackBridge::registerLoginResultCallback)(
          2, "M");
      if (c.dropScreen) firstHeld.reset();
      drain();
      // Read through the copied log, because the recorder itself may be gone by now.
      EXPECT_EQ(*firstLog, c.first);
      EXPECT_EQ(second->messages, c.second);
    }
  }
}

TEST_F(BridgeDeliveryTest, WithoutAMainLoopMessagesAreDroppedAndRecordsFreed) {
  auto delegate = std::make_shared<Recorder>();
  StelCallbackBridge::setDelegate(delegate);
  // Drops the loop while the delegate stays registered and alive, so the missing loop is the only
  // reason for nothing to arrive.
  loop_.reset();
  ASSERT_FALSE(platform::MainLoop::current());
  StelCallbackBridge::lanDeviceActiveCallback(1, newRecord(10, "A", 40000));
  StelCallbackBridge::configurationReadyCallback(1);
  EXPECT_TRUE(delegate->messages.empty());
  loop_ = platform::MainLoop::create();
  // A new loop starts empty: messages sent while there was none are not kept for it.
  EXPECT_FALSE(loop_->hasPendingTasks());
}

}  // namespace
}  // namespace bridge_delivery_test
