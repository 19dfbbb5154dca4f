// The settings screens' tests on the whole application (BrowseAppTest: the
// account's one device Home with two disks): the settings open from the
// folder screen's tool bar; the cache limit is read from the live client
// and compared with the free space of the sandbox's Documents.
#ifndef TESTS_NAS_APP_SETTINGS_FIXTURE_H_
#define TESTS_NAS_APP_SETTINGS_FIXTURE_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FileManager.h"
#include "Log.h"
#include "browse_fixture.h"
#include "cache/Cache.h"
#include "client/StelTesting.h"
#include "client/StelvaneClient.h"

class SettingsAppTest : public BrowseAppTest {
 protected:
  // The tool bar's settings button: refresh, add, camera, settings, each
  // between flexible spaces.
  static constexpr size_t kSettingsItem = 7;

  bool tapSettingsButton() {
    const auto f = folder();
    return f && f->standardToolbarItems().size() > kSettingsItem && ui().tapBarItem(f->standardToolbarItems()[kSettingsItem]);
  }

  // The controller on top of the (master) navigation once it settled.
  template <typename Controller>
  std::shared_ptr<Controller> waitForTop(const std::string& what) {
    std::shared_ptr<Controller> top;
    waitFor(
        [&] {
          const auto n = nav();
          if (n->isInTransition()) ui().advance(kPushSeconds);
          top = std::dynamic_pointer_cast<Controller>(n->topViewController());
          return top && !n->isInTransition();
        },
        what);
    return top;
  }

  static std::optional<int64_t> clientLimit() {
    const auto client = stelCurrentClientForTesting();
    return client && client->getCache() ? std::optional<int64_t>(client->getCache()->maxCacheDiskSpace())
                                        : std::nullopt;
  }
  uint64_t documentsFree() const {
    const auto space = platform::FileManager::space(sandbox_->documents());
    return space ? space->available : 0;
  }
  // What the limit at `fraction` can be when the free space read between
  // `before` and `after` (other writers share the volume).
  static bool limitWithin(int64_t limit, uint64_t before, uint64_t after, double fraction) {
    const auto low = static_cast<int64_t>(static_cast<double>(std::min(before, after)) * fraction);
    const auto high = static_cast<int64_t>(static_cast<double>(std::max(before, after)) * fraction);
    return limit >= low && limit <= high;
  }
  // Each computation of the limit reads the free space and logs it.
  static size_t freeSpaceReadings(const platform::Log::Capture& log) {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Memory Capacity with") != std::string::npos;
    }));
  }
  // Takes room in Documents, so a limit computed afterwards would differ.
  bool fillDocuments(size_t bytes) {
    return platform::FileManager::writeAtomically(sandbox_->documents() + "/filler.bin", std::string(bytes, 'f'));
  }

  // Chooses 75 % (row 2 of the choices' `table`; 50 % stored): the index is
  // stored and the client's limit becomes 0.75 of Documents' free space.
  // Then the same choice again after Documents lost room: nothing is
  // computed or handed to the client.
  void chooseThreeQuartersTwice(const std::shared_ptr<platform::TableView>& table) {
    ASSERT_TRUE(settleClient());
    const auto launchLimit = clientLimit();
    ASSERT_TRUE(launchLimit);
    const uint64_t before = documentsFree();
    ASSERT_TRUE(ui().tapRow(table, {0, 2})) << ui().lastFailure();
    ASSERT_TRUE(settleClient());
    const uint64_t after = documentsFree();
    EXPECT_EQ(defaults().getInt(kMaxCacheDiskSpacePercentageKey), 2);
    const auto limit = clientLimit();
    ASSERT_TRUE(limit);
    EXPECT_NE(*limit, *launchLimit);
    EXPECT_TRUE(limitWithin(*limit, before, after, 0.75)) << *limit << " from " << before << ".." << after;

    platform::Log::Capture log;
    ASSERT_TRUE(fillDocuments(8u << 20));
    ASSERT_TRUE(ui().tapRow(table, {0, 2})) << ui().lastFailure();
    ASSERT_TRUE(settleClient());
    EXPECT_EQ(clientLimit(), limit);
    EXPECT_EQ(freeSpaceReadings(log), 0u);
  }
};

#endif  // TESTS_NAS_APP_SETTINGS_FIXTURE_H_
