// Stores against a temp folder, checked against a reference model of each
// entry's bytes; the writer's drop rules and order; eviction.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cache_store_fixture.h"
#include "nas/cache/CacheError.h"

namespace {

using nastest::addEntry;
using nastest::drained;
using nastest::pattern;

struct Range {
  int64_t pos, length;
};

class CacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nas_cache_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    cache_ = nastest::openStore(dir_);
    cache_->setMaxCacheDiskSpace(int64_t(1) << 40);
    cache_->writer().start();
  }
  void TearDown() override {
    cache_->writer().stop();
    cache_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }

  // Stores the pattern of entry k over r and records it in the model.
  void store(const DBInterface::RowPtr& row, Range r, int k = 1) {
    auto bytes = pattern(k, r.pos, r.length);
    cache_->store(row, r.pos, bytes.data(), r.length);
    ASSERT_TRUE(drained(*cache_));
    for (int64_t i = 0; i < r.length; ++i) model_[row->id][r.pos + i] = bytes[i];
  }

  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::set<std::string> folderNames() {
    std::vector<std::string> names;
    FSImplementation().listDirectory((dir_ + "/cache").c_str(), &names);
    return std::set<std::string>(names.begin(), names.end());
  }

  // Bytes on disk equal the model, pieces do not overlap, cached_size is
  // their sum and the folder holds exactly the files the rows name.
  void checkAgainstModel() {
    std::set<std::string> named;
    for (auto& row : cache_->database()->listAll()) {
      auto pieces = cache_->database()->contents(*row, 0, -1);
      int64_t sum = 0, end = -1;
      std::map<int64_t, uint8_t> seen;
      for (auto& piece : pieces) {
        EXPECT_GE(piece->pos, end) << "overlapping pieces in " << row->path;
        end = piece->pos + piece->size;
        sum += piece->size;
        std::string bytes = readFile(cache_->partName(*piece));
        ASSERT_GE(static_cast<int64_t>(bytes.size()), piece->size);
        for (int64_t i = 0; i < piece->size; ++i) seen[piece->pos + i] = static_cast<uint8_t>(bytes[i]);
        named.insert(std::to_string(piece->id));
      }
      EXPECT_EQ(sum, row->cached_size) << row->path;
      EXPECT_EQ(seen, model_[row->id]) << row->path;
    }
    EXPECT_EQ(named, folderNames());
    EXPECT_EQ(cache_->cachedBytes(), nastest::countedBytes(*cache_->database()))
        << "the running total drifted from the rows";
  }

  std::vector<std::pair<int64_t, int64_t>> layout(const DBInterface::RowPtr& row) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto& p : cache_->database()->contents(*row, 0, -1)) out.push_back({p->pos, p->pos + p->size});
    return out;
  }

  std::string dir_;
  std::shared_ptr<CacheStore> cache_;
  std::map<int64_t, std::map<int64_t, uint8_t>> model_;
};

struct StoreCase {
  const char* name;
  std::vector<Range> before;
  Range write;
  std::vector<std::pair<int64_t, int64_t>> pieces;  // expected layout
};

TEST_F(CacheStoreTest, StoresMergeWithWhatIsThere) {
  const std::vector<StoreCase> cases = {
      {"first at 0", {}, {0, 100}, {{0, 100}}},
      {"first at 100", {}, {100, 50}, {{100, 150}}},
      {"at a piece's end", {{0, 10}}, {10, 5}, {{0, 15}}},
      {"one byte after", {{0, 10}}, {11, 5}, {{0, 10}, {11, 16}}},
      {"[5,25) over [0,10)+[20,30)", {{0, 10}, {20, 10}}, {5, 20}, {{0, 20}, {20, 30}}},
      {"[0,500) over [0,1000)", {{0, 1000}}, {0, 500}, {{0, 1000}}},
      {"across three pieces, two gaps",
       {{10, 10}, {30, 10}, {50, 10}},
       {5, 60},
       {{5, 10}, {10, 30}, {30, 50}, {50, 65}}},
  };
  int n = 0;
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = addEntry(*cache_, "/disk/case" + std::to_string(n++), 4096);
    for (Range r : c.before) store(row, r, n);
    store(row, c.write, n);
    // The model holds a different pattern per case; rewrite with its own.
    checkAgainstModel();
    EXPECT_EQ(layout(row), c.pieces);
  }
}

// A rewrite is queued as three adjacent stores (the writer may join them)
// over a piece that holds the pattern. Bytes it already holds leave the part
// file as it was; one changed byte, wherever it lies, lands.
TEST_F(CacheStoreTest, RewriteWritesOnlyBytesThatDiffer) {
  struct RewriteCase {
    const char* name;
    int64_t changed;  // position of the one changed byte, or -1
  };
  const RewriteCase cases[] = {
      {"same bytes", -1}, {"first byte differs", 1000}, {"last byte differs", 3999}, {"middle store", 2500}};
  int n = 0;
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = addEntry(*cache_, "/disk/rewrite" + std::to_string(n++), 8192);
    store(row, {0, 8192}, n);
    auto piece = cache_->database()->contents(*row, 0, -1).at(0);
    struct stat before;
    ASSERT_EQ(::stat(cache_->partName(*piece).c_str(), &before), 0);
    auto bytes = pattern(n, 1000, 3000);
    if (c.changed >= 0) bytes[c.changed - 1000] ^= 0x5a;
    for (int64_t at = 0; at < 3000; at += 1000) cache_->store(row, 1000 + at, bytes.data() + at, 1000);
    ASSERT_TRUE(drained(*cache_));
    for (int64_t i = 0; i < 3000; ++i) model_[row->id][1000 + i] = bytes[i];
    checkAgainstModel();
    EXPECT_EQ(layout(row), (std::vector<std::pair<int64_t, int64_t>>{{0, 8192}}));
    struct stat after;
    ASSERT_EQ(::stat(cache_->partName(*piece).c_str(), &after), 0);
    if (c.changed < 0) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "held bytes replaced the part file";
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
  }
}

TEST_F(CacheStoreTest, ZeroBytesChangeNothing) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  cache_->store(row, 0, "", 0);
  ASSERT_TRUE(drained(*cache_));
  EXPECT_TRUE(layout(row).empty());
  EXPECT_TRUE(folderNames().empty());
}

TEST_F(CacheStoreTest, StrayBytesPastAPieceEndAreOverwritten) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  store(row, {0, 10});
  auto piece = cache_->database()->contents(*row, 0, -1).at(0);
  {
    std::ofstream out(cache_->partName(*piece), std::ios::binary | std::ios::app);
    out << "garbage left by a killed append";
  }
  store(row, {10, 20});
  checkAgainstModel();
  EXPECT_EQ(layout(row), (std::vector<std::pair<int64_t, int64_t>>{{0, 30}}));
}

TEST_F(CacheStoreTest, LostPartFileIsRewrittenAsAGap) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  store(row, {0, 50});
  auto piece = cache_->database()->contents(*row, 0, -1).at(0);
  ::unlink(cache_->partName(*piece).c_str());
  model_[row->id].clear();
  store(row, {10, 10});
  checkAgainstModel();
  EXPECT_EQ(cache_->maxCacheDiskSpace(), int64_t(1) << 40) << "a lost file is no full disk";
}

TEST_F(CacheStoreTest, StoreForARemovedEntryDoesNothing) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  cache_->removeFile(row);
  store(row, {0, 10});
  model_.erase(row->id);
  EXPECT_TRUE(folderNames().empty());
  EXPECT_TRUE(cache_->database()->contents(*row, 0, -1).empty());
}

TEST_F(CacheStoreTest, PositionsPastFourGiB) {
  const int64_t base = (int64_t(4) << 30) + 10;
  auto row = addEntry(*cache_, "/disk/video", base + 100);
  store(row, {base, 20});
  store(row, {base + 20, 20});
  store(row, {base + 5, 10});
  checkAgainstModel();
  EXPECT_EQ(layout(row), (std::vector<std::pair<int64_t, int64_t>>{{base, base + 40}}));
}

// A piece larger than 4 GiB (kept from before pieces had a cap) whose part
// file is sparse: a store at 4 GiB + 10 inside it rewrites the file around
// the new bytes and leaves both sides as they were.
TEST_F(CacheStoreTest, StoreIntoASparsePartFilePastFourGiB) {
  const int64_t four = int64_t(4) << 30, size = four + 100;
  auto row = addEntry(*cache_, "/disk/video", size);
  DBInterface::CacheContentRow piece;
  piece.cache_id = row->id;
  piece.size = size;
  ASSERT_TRUE(cache_->database()->storeFileContent(piece));
  const std::string path = cache_->partName(piece);
  auto head = pattern(2, 0, 16), tail = pattern(2, four, 100);
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(head.data(), 1, head.size(), file);
    ASSERT_EQ(ftruncate(fileno(file), four), 0);
    ASSERT_EQ(fseeko(file, four, SEEK_SET), 0);
    std::fwrite(tail.data(), 1, tail.size(), file);
    ASSERT_EQ(std::fclose(file), 0);
  }
  auto bytes = pattern(3, four + 10, 20);
  cache_->store(row, four + 10, bytes.data(), 20);
  ASSERT_TRUE(drained(*cache_));

  std::vector<uint8_t> want = tail;
  std::copy(bytes.begin(), bytes.end(), want.begin() + 10);
  std::vector<uint8_t> got(100), start(16);
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fread(start.data(), 1, start.size(), file), start.size());
  ASSERT_EQ(fseeko(file, four, SEEK_SET), 0);
  EXPECT_EQ(std::fread(got.data(), 1, got.size(), file), got.size());
  EXPECT_EQ(std::fgetc(file), EOF) << "the part file keeps its length";
  std::fclose(file);
  EXPECT_EQ(got, want);
  EXPECT_EQ(start, head);
  EXPECT_EQ(layout(row), (std::vector<std::pair<int64_t, int64_t>>{{0, size}}));
  struct stat record;
  ASSERT_EQ(::stat(path.c_str(), &record), 0);
  EXPECT_LT(record.st_blocks * 512, int64_t(64) << 20) << "the rewrite kept the file sparse";
}

TEST_F(CacheStoreTest, WritesLandInCallOrder) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  for (int k = 1; k <= 20; ++k) {
    auto bytes = pattern(k, 0, 64);
    cache_->store(row, 0, bytes.data(), 64);
  }
  ASSERT_TRUE(drained(*cache_));
  auto piece = cache_->database()->contents(*row, 0, -1).at(0);
  auto last = pattern(20, 0, 64);
  EXPECT_EQ(readFile(cache_->partName(*piece)), std::string(last.begin(), last.end()));
}

TEST_F(CacheStoreTest, StoresWhileStoppedAreDropped) {
  auto row = addEntry(*cache_, "/disk/a", 100);
  cache_->writer().stop();
  auto bytes = pattern(1, 0, 10);
  cache_->store(row, 0, bytes.data(), 10);
  EXPECT_EQ(cache_->writer().queuedBytes(), 0);
  cache_->writer().start();
  ASSERT_TRUE(drained(*cache_));
  EXPECT_TRUE(layout(row).empty());
}

// Holds the writer inside its first write until released.
class GatedFS : public FSImplementation {
 public:
  FILE* mkstemp(char* pattern) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return FSImplementation::mkstemp(pattern);
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
};

// A cache whose writer can be held inside its first write.
class GatedWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern_[] = "/tmp/nas_cache_test.XXXXXX";
    dir_ = mkdtemp(pattern_);
    fs_ = std::make_shared<GatedFS>();
    cache_ = nastest::openStore(dir_, fs_);
    cache_->setMaxCacheDiskSpace(int64_t(1) << 40);
  }
  void TearDown() override {
    fs_->release();
    cache_->writer().stop();
    cache_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  size_t pieces(const DBInterface::RowPtr& row) {
    return cache_->database()->contents(*row, 0, -1).size();
  }

  std::string dir_;
  std::shared_ptr<GatedFS> fs_;
  std::shared_ptr<CacheStore> cache_;
};

TEST_F(GatedWriterTest, AWriteThatWouldPassMaxMemoryIsDroppedSmallerOnesQueue) {
  cache_->writer().setMaxMemory(100);
  cache_->writer().start();
  auto a = addEntry(*cache_, "/disk/a", 100), b = addEntry(*cache_, "/disk/b", 100),
       c = addEntry(*cache_, "/disk/c", 100);
  auto bytes = pattern(1, 0, 60);
  cache_->store(a, 0, bytes.data(), 60);
  fs_->waitEntered();
  cache_->store(b, 0, bytes.data(), 60);  // 120 > 100
  cache_->store(c, 0, bytes.data(), 40);  // 100 <= 100
  EXPECT_EQ(cache_->writer().queuedBytes(), 100);
  fs_->release();
  ASSERT_TRUE(drained(*cache_));
  EXPECT_EQ(pieces(a), 1u);
  EXPECT_EQ(pieces(b), 0u);
  EXPECT_EQ(pieces(c), 1u);

  cache_->writer().setMaxMemory(-1);
  std::vector<uint8_t> big(1 << 20, 7);
  cache_->store(b, 0, big.data(), static_cast<int64_t>(big.size()));
  ASSERT_TRUE(drained(*cache_));
  EXPECT_EQ(pieces(b), 1u);
}

TEST_F(GatedWriterTest, StopDiscardsTheQueueAndJoins) {
  cache_->writer().start();
  auto a = addEntry(*cache_, "/disk/a", 100), b = addEntry(*cache_, "/disk/b", 100);
  auto bytes = pattern(1, 0, 10);
  cache_->store(a, 0, bytes.data(), 10);
  fs_->waitEntered();
  cache_->store(b, 0, bytes.data(), 10);
  // Released only once stop has begun: released earlier, the writer could
  // finish a and take b before stop does.
  std::thread releaser([&] {
    while (cache_->writer().running()) std::this_thread::yield();
    fs_->release();
  });
  cache_->writer().stop();
  releaser.join();
  EXPECT_FALSE(cache_->writer().running());
  EXPECT_EQ(cache_->writer().queuedBytes(), 0);
  EXPECT_EQ(pieces(a), 1u) << "the write in progress completes";
  EXPECT_EQ(pieces(b), 0u);
}

// Holds the writer in its first write like GatedFS, and writes at most
// limit bytes per call, as a file system may: every longer write comes
// back short. Records the buffers of each call.
class ShortWritesFS : public GatedFS {
 public:
  explicit ShortWritesFS(int64_t limit) : limit_(limit) {}
  int64_t pwritev(FILE* file, const struct iovec* buffers, int count, int64_t offset) override {
    std::vector<iovec> cut;
    int64_t room = limit_;
    for (int i = 0; i < count && room > 0; ++i) {
      const int64_t n = std::min<int64_t>(room, static_cast<int64_t>(buffers[i].iov_len));
      cut.push_back(iovec{buffers[i].iov_base, static_cast<size_t>(n)});
      room -= n;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      counts_.push_back(count);
      if (room == 0) ++short_;
    }
    return FSImplementation::pwritev(file, cut.data(), static_cast<int>(cut.size()), offset);
  }
  int maxBuffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_.empty() ? 0 : *std::max_element(counts_.begin(), counts_.end());
  }
  int shortWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    return short_;
  }

 private:
  const int64_t limit_;
  std::mutex mutex_;
  std::vector<int> counts_;
  int short_ = 0;
};

// Thousands of queued stores of varying sizes (appends, and rewrites of
// bytes already queued) are merged into runs of more than IOV_MAX buffers
// and written with short writes; every byte lands in call order.
TEST(CacheWriterBatches, QueuedStoresLandByteExactAndInOrder) {
  char name[] = "/tmp/nas_cache_test.XXXXXX";
  const std::string dir = mkdtemp(name);
  auto fs = std::make_shared<ShortWritesFS>(10000);
  auto cache = nastest::openStore(dir, fs);
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  auto row = addEntry(*cache, "/disk/a", int64_t(1) << 30);
  std::vector<uint8_t> model;
  auto store = [&](int64_t pos, int64_t length, int k) {
    auto bytes = pattern(k, pos, length);
    cache->store(row, pos, bytes.data(), length);
    if (static_cast<int64_t>(model.size()) < pos + length) model.resize(static_cast<size_t>(pos + length));
    std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
  };
  store(0, 100, 1);
  fs->waitEntered();  // the rest queues behind the first
  int64_t end = 100;
  for (int i = 1; i < 3000; ++i) {
    if (i % 1400 == 0) {
      store(end / 3, 5000, 2 + i);  // over bytes queued before it
      continue;
    }
    const int64_t length = 1 + (i * 7919) % 1500;
    store(end, length, 1);
    end += length;
  }
  fs->release();
  ASSERT_TRUE(drained(*cache));
  auto pieces = cache->database()->contents(*row, 0, -1);
  std::vector<uint8_t> onDisk;
  for (auto& piece : pieces) {
    ASSERT_EQ(piece->pos, static_cast<int64_t>(onDisk.size())) << "a gap in the pieces";
    std::ifstream in(cache->partName(*piece), std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(piece->size));
    in.read(reinterpret_cast<char*>(bytes.data()), piece->size);
    ASSERT_TRUE(in) << cache->partName(*piece);
    onDisk.insert(onDisk.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(onDisk == model) << onDisk.size() << " of " << model.size() << " bytes";
  EXPECT_GT(fs->maxBuffers(), 1) << "no merged run";
  EXPECT_LE(fs->maxBuffers(), IOV_MAX);
  EXPECT_GT(fs->shortWrites(), 0);
  cache->writer().stop();
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

// Records whether the system ever wrote fewer bytes than asked.
class NotingFS : public FSImplementation {
 public:
  int64_t pwritev(FILE* file, const struct iovec* buffers, int count, int64_t offset) override {
    int64_t asked = 0;
    for (int i = 0; i < count; ++i) asked += static_cast<int64_t>(buffers[i].iov_len);
    const int64_t written = FSImplementation::pwritev(file, buffers, count, offset);
    if (written >= 0 && written < asked) sawShort = true;
    return written;
  }
  std::atomic<bool> sawShort{false};
};

// A file size limit makes the kernel cut a merged append short and then
// refuse the rest: the store fails, and every byte the rows name is the
// right one. In a child, where the limit applies to nothing else.
TEST(CacheWriterBatches, AnAppendCutShortByTheFileSizeLimitFailsCleanly) {
  char name[] = "/tmp/nas_cache_test.XXXXXX";
  const std::string dir = mkdtemp(name);
  // Well above what the database's log grows to meanwhile.
  const int64_t limit = 4 << 20, chunk = 60000;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(10);
    auto fs = std::make_shared<NotingFS>();
    auto cache = nastest::openStore(dir, fs);
    cache->setMaxCacheDiskSpace(int64_t(1) << 40);
    cache->writer().start();
    auto row = addEntry(*cache, "/disk/a", int64_t(1) << 30);
    for (int64_t pos = 0; pos < limit * 3 / 2; pos += chunk) {
      auto bytes = pattern(1, pos, chunk);
      cache->store(row, pos, bytes.data(), chunk);
    }
    if (!drained(*cache)) _exit(11);
    // Stores past the cut start pieces of their own, each in a small file.
    int64_t sum = 0, first = 0;
    for (auto& piece : cache->database()->contents(*row, 0, -1)) {
      std::ifstream in(cache->partName(*piece), std::ios::binary);
      std::vector<uint8_t> bytes(static_cast<size_t>(piece->size));
      in.read(reinterpret_cast<char*>(bytes.data()), piece->size);
      if (!in || bytes != pattern(1, piece->pos, piece->size)) _exit(12);
      if (piece->pos == 0) first = piece->size;
      sum += piece->size;
    }
    if (first == 0 || first > limit) _exit(13);
    if (cache->database()->findFile("/disk/a", 1)->cached_size != sum) _exit(14);
    if (!fs->sawShort) _exit(15);
    cache->writer().stop();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  // 12: wrong bytes named, 13: the first piece empty or past the limit,
  // 14: cached_size off, 15: no short write happened.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CacheStoreTest, EvictionTakesTheLeastRecentlyReadAndSparesJson) {
  auto old = addEntry(*cache_, "/disk/old", 100, 1);
  auto young = addEntry(*cache_, "/disk/young", 100, 3);
  auto middle = addEntry(*cache_, "/disk/middle", 100, 2);
  auto listing = addEntry(*cache_, "/disk", 100, 0, "Application/JSON; charset=utf-8");
  for (auto& row : {old, young, middle, listing}) store(row, {0, 100});
  // A total exactly at the limit evicts nothing.
  cache_->setMaxCacheDiskSpace(300);
  store(young, {0, 10});
  EXPECT_EQ(cache_->database()->listAll().size(), 4u);
  cache_->setMaxCacheDiskSpace(150);
  store(young, {0, 10});
  std::set<std::string> left;
  for (auto& row : cache_->database()->listAll()) left.insert(row->path);
  EXPECT_EQ(left, (std::set<std::string>{"/disk", "/disk/young"}));
  cache_->setMaxCacheDiskSpace(0);
  store(listing, {100, 10});
  left.clear();
  for (auto& row : cache_->database()->listAll()) left.insert(row->path);
  EXPECT_EQ(left, (std::set<std::string>{"/disk"}));
  model_.erase(old->id);
  model_.erase(young->id);
  model_.erase(middle->id);
  checkAgainstModel();
}

// The total is summed once, when the cache opens; afterwards a store at or
// under the limit reads no list and no sum, and one above it reads the
// least recently read rows a bounded batch at a time.
TEST(CacheEvictionScan, OnlyAStoreAboveTheLimitScans) {
  char name[] = "/tmp/nas_cache_test.XXXXXX";
  const std::string dir = mkdtemp(name);
  auto sqlite = std::make_shared<nastest::RecordingSQLite>();
  auto cache = nastest::openStore(dir, nullptr, sqlite);
  const std::string sum = "sum(cached_size)", list = "order by read_timestamp";
  EXPECT_EQ(sqlite->take(sum), 1) << "one sum when the cache opens";
  cache->setMaxCacheDiskSpace(300);
  cache->writer().start();
  auto old = addEntry(*cache, "/disk/old", 100, 1), young = addEntry(*cache, "/disk/young", 100, 2);
  auto store = [&](const DBInterface::RowPtr& row, int64_t pos, int64_t length) {
    auto bytes = pattern(1, pos, length);
    cache->store(row, pos, bytes.data(), length);
    ASSERT_TRUE(drained(*cache));
  };
  store(old, 0, 100);
  store(young, 0, 100);
  store(young, 100, 100);  // 300: at the limit
  EXPECT_EQ(sqlite->count(sum), 0);
  EXPECT_EQ(sqlite->take(list), 0) << "a store within the limit scanned";
  EXPECT_EQ(cache->cachedBytes(), 300);

  store(young, 200, 50);  // 350: the oldest goes
  EXPECT_EQ(sqlite->count(sum), 0);
  EXPECT_EQ(sqlite->count(list + " limit"), 1);
  EXPECT_EQ(sqlite->take(list), 1) << "one bounded batch";
  EXPECT_FALSE(cache->database()->findFile("/disk/old", 1));
  EXPECT_TRUE(cache->database()->findFile("/disk/young", 1));
  EXPECT_EQ(cache->cachedBytes(), 250);
  EXPECT_EQ(cache->cachedBytes(), nastest::countedBytes(*cache->database()));

  store(young, 0, 10);  // rewrites bytes it has: no growth, no scan
  EXPECT_EQ(sqlite->take(list), 0);
  // Revalidated as a listing: its bytes stop counting.
  young->content_type = "application/json";
  cache->onRevalidated(young, true, 5);
  EXPECT_EQ(cache->cachedBytes(), 0);
  EXPECT_EQ(cache->cachedBytes(), nastest::countedBytes(*cache->database()));
  cache->writer().stop();
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
