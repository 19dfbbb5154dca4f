// One thread looks entries up, reads their part files, updates their rows
// and removes them while the writer stores and evicts. Meant to run under
// ThreadSanitizer too. Every entry is filled with its own pattern, so a read
// that returns another entry's bytes (or a torn piece) shows at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <set>

#include "cache_store_fixture.h"

namespace {

using nastest::addEntry;
using nastest::drained;
using nastest::patternByte;

const int kEntries = 12;
const int64_t kEntrySize = 256 << 10;

std::string entryPath(int k) { return "/disk/e" + std::to_string(k); }

struct ReaderCounts {
  std::atomic<int64_t> piecesRead{0};
  std::atomic<int64_t> wrongBytes{0};
  std::atomic<int64_t> shortReads{0};
  std::atomic<int64_t> removals{0};
};

// Reads every piece of entry k that is still there; a piece removed
// meanwhile (its file gone) is a miss, never an error.
void readEntry(CacheStore& cache, int k, ReaderCounts& counts) {
  DBInterface::RowPtr row = cache.database()->findFile(entryPath(k), 1);
  if (!row) return;
  for (const auto& piece : cache.database()->contents(*row, 0, -1)) {
    FILE* file = std::fopen(cache.partName(*piece).c_str(), "rb");
    if (!file) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(piece->size));
    size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (n != bytes.size()) ++counts.shortReads;
    for (size_t i = 0; i < n; ++i)
      if (bytes[i] != patternByte(k, piece->pos + static_cast<int64_t>(i))) {
        ++counts.wrongBytes;
        break;
      }
    ++counts.piecesRead;
  }
}

// The loop thread's share: lookups, reads, row updates, removals.
void readerStep(CacheStore& cache, std::mt19937_64& random, int64_t clock, ReaderCounts& counts) {
  int k = static_cast<int>(random() % kEntries);
  readEntry(cache, k, counts);
  DBInterface::RowPtr row = cache.database()->findFile(entryPath(k), 1);
  if (!row) return;
  cache.database()->findContentReaching(row->id, static_cast<int64_t>(random() % kEntrySize));
  switch (random() % 8) {
    case 0:
      cache.removeFile(row);
      ++counts.removals;
      break;
    default:
      row->read_timestamp = clock;
      cache.database()->updateFileInCache(*row);
      break;
  }
}

TEST(CacheConcurrencyTest, ReadsAndRemovalsDuringStoresAndEvictionSeeOnlyTheirOwnBytes) {
  char pattern[] = "/tmp/nas_cache_test.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  auto cache = nastest::openStore(dir);
  // About four entries fit: most stores evict something.
  const int64_t limit = 4 * kEntrySize;
  cache->setMaxCacheDiskSpace(limit);
  cache->writer().start();

  std::atomic<bool> storing{true};
  ReaderCounts counts;
  std::thread reader([&] {
    std::mt19937_64 random(7);
    int64_t clock = 1;
    while (storing) readerStep(*cache, random, clock++, counts);
  });

  std::mt19937_64 random(11);
  std::vector<int64_t> appendAt(kEntries, 0);
  // Stores go on until the reader has read a fair share beside them (on a
  // loaded machine it may get little time); a reader left alone would
  // remove every entry and then find nothing more to read.
  for (int i = 0; i < 1200 || (counts.piecesRead < 200 && i < 200000); ++i) {
    int k = static_cast<int>(random() % kEntries);
    DBInterface::RowPtr row = cache->database()->findFile(entryPath(k), 1);
    if (!row) {
      row = addEntry(*cache, entryPath(k), kEntrySize);
      appendAt[k] = 0;
    }
    // Appends, mostly; every fourth store rewrites or overlaps what is there.
    int64_t length = 1 + static_cast<int64_t>(random() % (16 << 10));
    int64_t pos = i % 4 == 0 ? static_cast<int64_t>(random() % kEntrySize) : appendAt[k];
    if (pos + length > kEntrySize) pos = 0;
    appendAt[k] = pos + length;
    auto bytes = nastest::pattern(k, pos, length);
    cache->store(row, pos, bytes.data(), length);
    if (i % 100 == 99) {
      ASSERT_TRUE(drained(*cache));
    }
  }
  ASSERT_TRUE(drained(*cache));
  storing = false;
  reader.join();
  cache->writer().stop();

  EXPECT_GE(counts.piecesRead, 200);
  EXPECT_EQ(counts.wrongBytes, 0);
  EXPECT_EQ(counts.shortReads, 0);
  EXPECT_GT(counts.removals, 0);
  // The folder holds exactly the files the piece rows name, and eviction
  // kept the total within the limit.
  std::set<std::string> named;
  int64_t total = 0;
  for (const auto& row : cache->database()->listAll()) {
    for (const auto& piece : cache->database()->contents(*row, 0, -1))
      named.insert(std::to_string(piece->id));
    total += row->cached_size;
  }
  std::vector<std::string> names;
  FSImplementation().listDirectory((dir + "/cache").c_str(), &names);
  EXPECT_EQ(named, std::set<std::string>(names.begin(), names.end()));
  EXPECT_LE(total, limit);
  EXPECT_EQ(cache->cachedBytes(), total) << "the running total drifted from the rows";
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
