/*
 * Checks which observers a post reaches, in what order and on which thread. Each test registers
 * observers on a fresh center, posts, and then compares what they left behind, usually strings in
 * one shared list. The main loop exists before the center does and is run only by the test that
 * posts from another thread.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {


class NotificationCenterTest : public ::testing::Test {
 protected:
  std::shared_ptr<MainLoop> loop_ = MainLoop::create();
  std::shared_ptr<NotificationCenter> center_ = NotificationCenter::create();
  std::vector<std::string> calls_;
  // The observer holds a pointer to the fixture, so it must not run after the test ends;
  // record("any") called for "change" appends "any:change".
  NotificationCenter::Observer record(const std::string& who) {
    return [this, who](const Notification& n) { calls_.push_back(who + ":" + n.name); };
  }
};

TEST_F(NotificationCenterTest, DeliversByNameAndSenderOrAnySender) {
  int camera = 0, other = 0;
  center_->observeUnowned("change", nullptr, record("any"));
  center_->observeUnowned("change", &camera, record("camera"));
  center_->observeUnowned("change", &other, record("other"));
  center_->observeUnowned("reload", nullptr, record("reload"));
  struct Case {
    std::string name;
    const void* sender;
    std::vector<std::string> calls;
  };
  // A null sender in a registration takes posts from any sender. A null sender in a post matches
  // nothing but those registrations, so the third case skips "camera" and "other".
  const Case cases[] = {
      {"change", &camera, {"any:change", "camera:change"}},
      {"change", &other, {"any:change", "other:change"}},
      {"change", nullptr, {"any:change"}},
      {"reload", &camera, {"reload:reload"}},
      {"nobody", nullptr, {}},
  };
  for (const Case& c : cases) {
    calls_.clear();
    center_->post(c.name, c.sender, {{"key", "value"}});
    EXPECT_EQ(calls_, c.calls) << c.name;
  }
}

TEST_F(NotificationCenterTest, AnObserverRemovedByAnEarlierOneInTheSamePostIsNotCalled) {
  // Captured by reference below, because the token is known only once the second observer is
  // registered, after the lambda that removes it.
  NotificationCenter::Token second = 0;
  center_->observeUnowned("tick", nullptr, [&](const Notification&) {
    calls_.push_back("first");
    center_->remove(second);
    // Added during the delivery: waits for the next post.
    center_->observeUnowned("tick", nullptr, record("added"));
  });
  second = center_->observeUnowned("tick", nullptr, record("second"));
  center_->observeUnowned("tick", nullptr, record("third"));
  center_->post("tick");
  EXPECT_EQ(calls_, (std::vector<std::string>{"first", "third:tick"}));
  // The first observer runs again and registers one more "added", which waits in its turn, so a
  // single "added:tick" appears here.
  calls_.clear();
  center_->post("tick");
  EXPECT_EQ(calls_, (std::vector<std::string>{"first", "third:tick", "added:tick"}));
}

TEST_F(NotificationCenterTest, AFreedOwnersObserverIsNeverCalled) {
  auto screen = std::make_shared<int>(1);
  center_->observe("rotate", nullptr, screen, record("screen"));
  center_->post("rotate");
  screen.reset();
  center_->post("rotate");
  EXPECT_EQ(calls_, std::vector<std::string>{"screen:rotate"});
}

TEST_F(NotificationCenterTest, APostOffTheMainThreadIsDeliveredOnMain) {
  std::atomic<bool> onMain{false};
  std::string value;
  center_->observeUnowned("loaded", nullptr, [&](const Notification& n) {
    onMain = MainLoop::isMainThread();
    value = n.userInfo.at("file");
  });
  std::thread([&] { center_->post("loaded", nullptr, {{"file", "a.jpg"}}); }).join();
  // The post has returned by the join, yet nothing is delivered until runUntil turns the loop.
  EXPECT_TRUE(value.empty());
  EXPECT_TRUE(loop_->runUntil([&] { return !value.empty(); }, kPatienceSeconds));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(value, "a.jpg");
}

}  // namespace
}  // namespace platform
