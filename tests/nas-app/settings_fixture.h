// The settings screens' tests on the whole application (BrowseAppTest: the
// account's one device Home with two disks): the settings open from the
// folder screen's tool bar; the cache limit is read from the live client
// and compared with the free space of the sandbox's Documents that the
// application read for it.
#ifndef TESTS_NAS_APP_SETTINGS_FIXTURE_H_
#define TESTS_NAS_APP_SETTINGS_FIXTURE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "browse_fixture.h"
#include "nas/cache/CacheStore.h"
#include "nas/client/StelTesting.h"
#include "nas/client/StelvaneClient.h"
#include "nas/localapi/Cache.h"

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
    return client && client->getCache() ? std::optional<int64_t>(client->getCache()->store().maxCacheDiskSpace())
                                        : std::nullopt;
  }
  // Whether the limit at `fraction` is that of a free space within the
  // whole MiB `mib` the application logged it as.
  static bool limitOfMiB(int64_t limit, uint64_t mib, double fraction) {
    const auto low = static_cast<int64_t>(static_cast<double>(mib << 20) * fraction);
    const auto high = static_cast<int64_t>(static_cast<double>(((mib + 1) << 20) - 1) * fraction);
    return limit >= low && limit <= high;
  }
  // Each computation of the limit reads the free space and logs it (in
  // whole MiB): the readings, in order.
  static std::vector<uint64_t> freeSpaceReadings(const platform::Log::Capture& log) {
    std::vector<uint64_t> mib;
    unsigned long long value = 0;
    for (const std::string& line : log.lines()) {
      const auto at = line.find("Memory Capacity with ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "Memory Capacity with %llu MiB", &value) == 1)
        mib.push_back(value);
    }
    return mib;
  }
  // Takes room in Documents, so a limit computed afterwards would differ.
  bool fillDocuments(size_t bytes) {
    return platform::FileManager::writeAtomically(sandbox_->documents() + "/filler.bin", std::string(bytes, 'f'));
  }

  // Chooses 75 % (row 2 of the choices' `table`; 50 % stored): the index is
  // stored and the client's limit becomes 0.75 of Documents' free space as
  // the choice read it (other writers share the volume, so a reading of the
  // test's own may differ either way). Then the same choice again after
  // Documents lost room: nothing is computed or handed to the client.
  void chooseThreeQuartersTwice(const std::shared_ptr<platform::TableView>& table) {
    ASSERT_TRUE(settleClient());
    const auto launchLimit = clientLimit();
    ASSERT_TRUE(launchLimit);
    std::vector<uint64_t> read;
    {
      platform::Log::Capture log;
      ASSERT_TRUE(ui().tapRow(table, {0, 2})) << ui().lastFailure();
      ASSERT_TRUE(settleClient());
      read = freeSpaceReadings(log);
    }
    EXPECT_EQ(defaults().getInt(kMaxCacheDiskSpacePercentageKey), 2);
    const auto limit = clientLimit();
    ASSERT_TRUE(limit);
    EXPECT_NE(*limit, *launchLimit);
    ASSERT_EQ(read.size(), 1u) << "one computation for the choice";
    EXPECT_TRUE(limitOfMiB(*limit, read[0], 0.75)) << *limit << " from " << read[0] << " MiB";

    platform::Log::Capture log;
    ASSERT_TRUE(fillDocuments(8u << 20));
    ASSERT_TRUE(ui().tapRow(table, {0, 2})) << ui().lastFailure();
    ASSERT_TRUE(settleClient());
    EXPECT_EQ(clientLimit(), limit);
    EXPECT_TRUE(freeSpaceReadings(log).empty());
  }
};

#endif  // TESTS_NAS_APP_SETTINGS_FIXTURE_H_
