// The crash writer is killed with SIGKILL at random moments over many
// rounds on one folder; after each, the reopened cache must be a sound
// database whose pieces hold the pattern, hold every store the writer
// reported, and leave no orphan file. The seed is printed on failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "cache_store_fixture.h"
#include "support/tree_paths.h"

namespace {

// Kills a separate writer process at a random moment, then reopens its folder and compares what is
// on disk with every store reported so far. The test drives the rounds: runAndKill returns one
// round's reports, the test appends them to a list that keeps growing, and check receives the
// whole list, so data lost from an older round shows too. check answers with an empty string when
// all holds and otherwise with the first mismatch. It also stores into the cache itself, so the
// next writer continues from a folder that check has changed.
struct Reported {
  int k;
  int64_t pos, length;
};

// Starts the writer, kills it after delay once it is ready; returns the
// stores it reported.
std::vector<Reported> runAndKill(const std::string& dir, uint64_t seed, int delayMs) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(testsupport::cacheCrashWriter(), testsupport::cacheCrashWriter(), dir.c_str(),
          std::to_string(seed).c_str(), nullptr);
    _exit(127);
  }
  // The parent must drop its own copy of the write end, or the reads below would never reach end
  // of file after the child dies.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[256];
  // Blocks until the writer has opened the cache and added its entries, so the delay counts from
  // working time. If exec failed, the pipe closes and the round yields no stores.
  if (!fgets(line, sizeof line, in)) {  // "ready"
    fclose(in);
    waitpid(child, nullptr, 0);
    return {};
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<Reported> out;
  // Reports written before the kill are still in the pipe and are read here until end of file.
  while (fgets(line, sizeof line, in)) {
    Reported r;
    long long pos, length;
    if (sscanf(line, "%d %lld %lld", &r.k, &pos, &length) == 3) {
      r.pos = pos;
      r.length = length;
      out.push_back(r);
    }
  }
  fclose(in);
  return out;
}

std::string check(const std::string& dir, const std::vector<Reported>& reported) {
  // This runs before openStore, because opening replaces a file that cannot serve and would hide
  // the damage.
  FILE* p = popen(("sqlite3 " + dir + "/cache.db 'pragma integrity_check'").c_str(), "r");
  char buffer[256] = {0};
  if (!p || !fgets(buffer, sizeof buffer, p)) return "no integrity answer";
  pclose(p);
  if (std::string(buffer) != "ok\n") return std::string("integrity_check: ") + buffer;
  auto cache = nastest::openStore(dir);
  std::map<int, std::vector<std::pair<int64_t, int64_t>>> covered;
  std::set<std::string> named;
  for (auto& row : cache->database()->listAll()) {
    // Cuts off the seven characters of "/disk/e", so "/disk/e3" gives 3, the number that selects
    // the pattern.
    int k = std::stoi(row->path.substr(7));
    int64_t end = 0;
    for (auto& piece : cache->database()->contents(*row, 0, -1)) {
      if (piece->pos < end) return "overlapping pieces in " + row->path;
      end = piece->pos + piece->size;
      named.insert(std::to_string(piece->id));
      std::ifstream in(cache->partName(*piece), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (static_cast<int64_t>(bytes.size()) < piece->size) return "short part file";
      auto want = nastest::pattern(k, piece->pos, piece->size);
      if (bytes.compare(0, want.size(), std::string(want.begin(), want.end())) != 0)
        return "wrong bytes in piece " + std::to_string(piece->id) + " of " + row->path;
      covered[k].push_back({piece->pos, end});
    }
  }
  // The ranges are in ascending order, so one pass is enough. A store at 100 of length 50 over
  // [0,120) and [120,200) moves the cursor from 100 to 120 to 200, which is past 150; a gap would
  // stop it short.
  for (const Reported& r : reported) {
    int64_t cursor = r.pos;
    for (auto& range : covered[r.k])
      if (range.first <= cursor && cursor < range.second) cursor = range.second;
    if (cursor < r.pos + r.length)
      return "reported store " + std::to_string(r.k) + " " + std::to_string(r.pos) + " lost";
  }
  std::vector<std::string> names;
  FSImplementation().listDirectory((dir + "/cache").c_str(), &names);
  if (std::set<std::string>(names.begin(), names.end()) != named) return "orphan files";
  // The total starts from the reconciled rows and follows a store and a
  // removal on the reopened cache.
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  if (auto row = cache->database()->findFile("/disk/e0", 1)) {
    // The same pattern is written again, so earlier reports stay true.
    auto bytes = nastest::pattern(0, 0, 5000);
    cache->store(row, 0, bytes.data(), 5000);
    if (!nastest::drained(*cache)) return "writer stuck after reopening";
  }
  // The writer uses entries 0 to 3 only, so removing this one loses nothing reported.
  auto scratch = nastest::addEntry(*cache, "/disk/e9", 5000);
  auto bytes = nastest::pattern(9, 0, 5000);
  cache->store(scratch, 0, bytes.data(), 5000);
  if (!nastest::drained(*cache)) return "writer stuck after reopening";
  if (cache->cachedBytes() != nastest::countedBytes(*cache->database())) return "total missed a store";
  cache->removeFile(scratch);
  cache->writer().stop();
  if (cache->cachedBytes() != nastest::countedBytes(*cache->database()))
    return "running total " + std::to_string(cache->cachedBytes()) + " but the rows hold " +
           std::to_string(nastest::countedBytes(*cache->database()));
  return "";
}

TEST(CacheCrash, KilledWriterLeavesASoundCache) {
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  char pattern[] = "/tmp/nas_cache_crash.XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::vector<Reported> all;
  int storesSeen = 0;
  for (int round = 0; round < 25; ++round) {
    auto reported = runAndKill(dir, random(), 20 + static_cast<int>(random() % 300));
    storesSeen += static_cast<int>(reported.size());
    all.insert(all.end(), reported.begin(), reported.end());
    std::string failure = check(dir, all);
    ASSERT_EQ(failure, "") << "round " << round;
  }
  // Without this, a writer that never started would pass each round on an empty list.
  EXPECT_GT(storesSeen, 25) << "the writer hardly ran";
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
