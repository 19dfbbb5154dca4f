// Where the cache lives in the sandbox and how large it may grow, from
// injected host figures.
#include "nas-app/state/CacheLocations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileManager.h"
#include "platform/HostInfo.h"
#include "platform/Sandbox.h"

namespace {

// Checks the paths that CacheLocations makes and the limits it derives from free memory and free
// disk space. A fresh sandbox supplies real folders, while HostFigures supplies either fixed
// numbers or the host's own, so the arithmetic can be tested apart from the machine. A figure that
// cannot be read is passed as nullopt and has to come out as no limit.
constexpr uint64_t kGiB = 1ull << 30;

class CommonCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto box = platform::Sandbox::fresh();
    ASSERT_TRUE(box);
    sandbox_.emplace(*box);
  }
  // TearDown runs even when SetUp failed, and then there may be no sandbox to remove.
  void TearDown() override {
    if (sandbox_) platform::FileManager::remove(sandbox_->root());
  }
  // The figures are free memory first, then free disk space; by default neither can be read, which
  // is enough for the tests of paths.
  CacheLocations locations(HostFigures figures = HostFigures::fixed(std::nullopt, std::nullopt)) const {
    return CacheLocations(sandbox_->tmp(), sandbox_->documents(), std::move(figures));
  }

  std::optional<platform::Sandbox> sandbox_;
};

TEST_F(CommonCacheTest, CacheFolderAndDatabaseAreMadeInTmp) {
  auto where = locations();
  // The call makes the "cache" folder but returns its parent, tmp.
  EXPECT_EQ(where.getCacheDirectory(), sandbox_->tmp());
  EXPECT_TRUE(platform::FileManager::isDirectory(sandbox_->tmp() + "/cache"));
  // Asking again finds it there.
  EXPECT_EQ(where.getCacheDirectory(), sandbox_->tmp());

  const std::string db = CacheLocations::getCacheDatabaseDirectoryIn(sandbox_->tmp());
  EXPECT_EQ(db, sandbox_->tmp() + "/cache.db");
  // The first call leaves an empty file; the second, below, must not empty one that has content.
  EXPECT_EQ(platform::FileManager::size(db), std::optional<uint64_t>(0));
  // An existing database is kept as it is.
  ASSERT_TRUE(platform::FileManager::writeAtomically(db, "pages"));
  EXPECT_EQ(CacheLocations::getCacheDatabaseDirectoryIn(sandbox_->tmp()), db);
  EXPECT_EQ(platform::FileManager::readFile(db), std::optional<std::string>("pages"));

  EXPECT_TRUE(where.clearCache());
  EXPECT_FALSE(platform::FileManager::exists(sandbox_->tmp() + "/cache"));
  // The database lies beside the cache folder, not in it, so clearing leaves it in place.
  EXPECT_TRUE(platform::FileManager::exists(db));
}

TEST_F(CommonCacheTest, MissingOrBlockedFoldersGiveEmptyPaths) {
  const std::string missing = sandbox_->root() + "/no-such-tmp";
  CacheLocations nowhere(missing, sandbox_->documents(), HostFigures::fixed(std::nullopt, std::nullopt));
  EXPECT_EQ(nowhere.getCacheDirectory(), "");
  // A missing parent is reported with an empty path and is not created on the way.
  EXPECT_FALSE(platform::FileManager::exists(missing));
  EXPECT_FALSE(nowhere.clearCache());
  EXPECT_EQ(CacheLocations::getCacheDatabaseDirectoryIn(missing), "");

  // A file where the cache folder should be.
  ASSERT_TRUE(platform::FileManager::writeAtomically(sandbox_->tmp() + "/cache", "not a folder"));
  EXPECT_EQ(locations().getCacheDirectory(), "");
}

TEST_F(CommonCacheTest, DiskLimitIsAShareOfFreeSpaceIn64Bits) {
  struct Case {
    std::optional<uint64_t> freeSpace;
    float fraction;
    std::optional<int64_t> limit;
  };
  // 0.5, 0.25 and 0.75 are exact in binary but 0.9f is not, so that limit is computed from the
  // float widened to double. One byte at 0.5 gives 0.5, which becomes 0 and so no limit.
  const Case cases[] = {
      {100 * kGiB, 0.5f, static_cast<int64_t>(50 * kGiB)},
      {100 * kGiB, 0.25f, static_cast<int64_t>(25 * kGiB)},
      {8 * kGiB, 0.75f, static_cast<int64_t>(6 * kGiB)},
      {10 * kGiB, 0.9f, static_cast<int64_t>(10 * kGiB * static_cast<double>(0.9f))},
      {1, 0.5f, std::nullopt},  // rounds to nothing: no limit rather than 0
      {0, 0.5f, std::nullopt},
      {std::nullopt, 0.5f, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeSpace ? std::to_string(*c.freeSpace) : "unreadable");
    EXPECT_EQ(locations(HostFigures::fixed(std::nullopt, c.freeSpace)).getMaxCacheDiskSpace(c.fraction), c.limit);
  }
}

TEST_F(CommonCacheTest, MemoryLimitIsHalfTheFreeMemoryOrNone) {
  struct Case {
    std::optional<uint64_t> freeMemory;
    std::optional<int64_t> limit;
  };
  // Halves are rounded down, 1001 to 500. Half of UINT64_MAX is exactly INT64_MAX, so the largest
  // figure still fits the signed result.
  const Case cases[] = {
      {6 * kGiB, static_cast<int64_t>(3 * kGiB)},  // whole: beyond 32 bits
      {1001, 500},
      {UINT64_MAX, INT64_MAX},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeMemory ? std::to_string(*c.freeMemory) : "unreadable");
    auto where = locations(HostFigures::fixed(c.freeMemory, std::nullopt));
    EXPECT_EQ(where.getFreeMemory(), c.freeMemory);
    EXPECT_EQ(where.getMaxMemory(), c.limit);
  }
}

TEST_F(CommonCacheTest, HostFiguresComeFromTheHostAndFailAsNone) {
  auto host = std::make_shared<platform::HostInfo>();
  auto where = locations(HostFigures::fromHost(host));
  ASSERT_TRUE(where.getFreeMemory());
  EXPECT_GT(*where.getFreeMemory(), 0u);
  auto space = platform::FileManager::space(sandbox_->documents());
  ASSERT_TRUE(space);
  // With a single free byte, half would come to no limit and the next assertion would fail.
  ASSERT_GT(space->available, 1u);
  auto limit = where.getMaxCacheDiskSpace(0.5f);
  ASSERT_TRUE(limit);
  // The volume is shared with other writers: about half of what is free.
  EXPECT_LE(*limit, static_cast<int64_t>(space->available));
  // Free space can change between the two readings, hence the wide range: 100 GiB read here
  // accepts a limit above 25 and up to 100.
  EXPECT_GT(*limit, static_cast<int64_t>(space->available / 4));
  // The failures are switched on after `where` has answered once, which shows that it asks the
  // host again on each call and keeps no earlier figure.
  host->setFailing(platform::HostInfo::Query::kMemory, true);
  host->setFailing(platform::HostInfo::Query::kSpace, true);
  EXPECT_FALSE(where.getFreeMemory());
  EXPECT_FALSE(where.getMaxMemory());
  EXPECT_FALSE(where.getMaxCacheDiskSpace(0.5f));
}

}  // namespace
