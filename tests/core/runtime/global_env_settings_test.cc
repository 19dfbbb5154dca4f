/*
 * Tests the text settings held by the runtime object: how defaults combine with set values, that
 * settings end with the object, and that several threads can use them together. A key that was not
 * set reads as empty, and a default treats an empty value the same way.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/runtime/GlobalEnv.h"
#include "support/loop_fixture.h"

namespace {

using GlobalEnvSettingsTest = LoopTest;

TEST_F(GlobalEnvSettingsTest, DefaultFillsOnlyASettingThatReadsEmpty) {
  struct Case {
    const char* name;
    bool set;            // setSetting before the default
    const char* before;  // its value
    const char* expected;
  };
  const Case cases[] = {
      {"absent", false, "", "1"},
      {"set", true, "15", "15"},
      {"set empty", true, "", "1"},
  };
  for (const Case& c : cases) {
    // Each row gets a key of its own, so an earlier row cannot supply the value of a later one.
    const std::string key = std::string("snapshotInterval.") + c.name;
    EXPECT_EQ(env_->getSetting(key), "") << c.name;
    if (c.set) env_->setSetting(key, c.before);
    env_->setDefaultSetting(key, "1");
    EXPECT_EQ(env_->getSetting(key), c.expected) << c.name;
  }
  env_->setSetting("mute", "true");
  // Unlike a default, setSetting() replaces the value that is there.
  env_->setSetting("mute", "false");
  EXPECT_EQ(env_->getSetting("mute"), "false");
}

TEST_F(GlobalEnvSettingsTest, ANewRuntimeObjectStartsWithoutSettings) {
  env_->setSetting("snapshotInterval", "15");
  // The fixture's reference is dropped before destroy(), and a new runtime must be created before
  // getInstance() is asked for it.
  env_.reset();
  GlobalEnv::destroy();
  ASSERT_EQ(createCoreRuntime(), 1);
  env_ = GlobalEnv::getInstance();
  EXPECT_EQ(env_->getSetting("snapshotInterval"), "");
}

// Each thread writes its own keys and one shared key, and reads them back
// while the others write; with the store unguarded the map is corrupted (or
// ThreadSanitizer reports the race).
TEST_F(GlobalEnvSettingsTest, FourThreadsGetAndSetTogether) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own element, so the counters
  // need no lock.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &mismatches] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread cycles through 50 keys that no other thread writes, so a value read back at
        // once must be the one just written.
        const std::string own = "key." + std::to_string(t) + "." + std::to_string(i % 50);
        const std::string value = std::to_string(i);
        env_->setSetting(own, value);
        if (env_->getSetting(own) != value) ++mismatches[t];
        env_->setDefaultSetting("default." + std::to_string(i % 50), std::to_string(t));
        env_->setSetting("shared", std::to_string(t));
        // The result is ignored; the call only makes reads overlap the other threads' writes.
        env_->getSetting("shared");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // The last round is 1999, and 1999 % 50 is 49, so key 49 must end with "1999".
    EXPECT_EQ(env_->getSetting("key." + std::to_string(t) + ".49"), std::to_string(kRounds - 1));
  }
  for (int k = 0; k < 50; ++k) {
    // Whichever thread came first set the default, so one digit from 0 to 3 is right; longer text
    // would mean mixed writes.
    const std::string first = env_->getSetting("default." + std::to_string(k));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GE(first[0], '0');
    EXPECT_LT(first[0], '0' + kThreads);
  }
  const std::string shared = env_->getSetting("shared");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_LT(shared[0], '0' + kThreads);
}

}  // namespace
