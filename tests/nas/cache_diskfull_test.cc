// A small tmpfs fills up under the part folder: the limit is halved, the
// least recently read entries go, the cache keeps working and no torn piece
// or temporary file remains. The mount lives in a child's own mount
// namespace; a kernel that refuses it fails the test.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cache_store_fixture.h"
#include "support/privilege.h"

namespace {

// Runs in the child; returns "" or what went wrong.
std::string fillTmpfs(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return "unshare: " + std::string(strerror(errno));
  // Mount events can propagate to peer namespaces, so every mount is made private first; otherwise
  // the tmpfs could show up outside the child as well.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "private mounts: " + std::string(strerror(errno));
  // Must be the folder openStore derives from dir. It is mounted before the store opens, so part
  // files land on the 1 MiB tmpfs while cache.db, beside it, does not use up that space.
  std::string folder = dir + "/cache";
  ::mkdir(folder.c_str(), 0755);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
    return "mount tmpfs: " + std::string(strerror(errno));
  auto cache = nastest::openStore(dir);
  // Far above the 8 * 307200 = 2457600 bytes stored below, so the limit alone never forces an
  // eviction; the tmpfs runs out first, since a fourth whole entry no longer fits.
  const int64_t kLimit = int64_t(64) << 20;
  cache->setMaxCacheDiskSpace(kLimit);
  cache->writer().start();
  const int64_t kEntry = 300 * 1024;
  for (int k = 0; k < 8; ++k) {
    // k is both the read time and the pattern's seed, so /d/0 is the least recently read and /d/7
    // the most.
    auto row = nastest::addEntry(*cache, "/d/" + std::to_string(k), kEntry, k);
    // Five stores per entry: four of 64000 bytes and a last one of 51200.
    for (int64_t pos = 0; pos < kEntry; pos += 64000) {
      int64_t n = std::min<int64_t>(64000, kEntry - pos);
      auto bytes = nastest::pattern(k, pos, n);
      cache->store(row, pos, bytes.data(), n);
    }
    if (!nastest::drained(*cache)) return "writer stuck";
  }
  if (cache->maxCacheDiskSpace() >= kLimit) return "limit never halved";
  if (cache->maxCacheDiskSpace() <= 0) return "limit driven to 0";
  auto rows = cache->database()->listAll();
  if (rows.empty()) return "nothing cached";
  if (rows.back()->path != "/d/7") return "the newest entry is missing";
  std::set<std::string> named;
  for (auto& row : rows) {
    for (auto& piece : cache->database()->contents(*row, 0, -1)) {
      named.insert(std::to_string(piece->id));
      std::ifstream in(cache->partName(*piece), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Only a file shorter than its row is torn; extra bytes past the piece's size are tolerated.
      if (static_cast<int64_t>(bytes.size()) < piece->size) return "torn piece " + row->path;
      // Skips "/d/" to get the seed back: "/d/7" gives 7.
      auto want = nastest::pattern(std::stoi(row->path.substr(3)), piece->pos, piece->size);
      if (bytes.compare(0, want.size(), std::string(want.begin(), want.end())) != 0)
        return "wrong bytes in " + row->path;
    }
  }
  std::vector<std::string> names;
  FSImplementation().listDirectory(folder.c_str(), &names);
  // Part files are named by piece id, so a leftover temporary file or a missing part makes the
  // sets differ.
  if (std::set<std::string>(names.begin(), names.end()) != named) return "stray files in the folder";
  if (cache->cachedBytes() != nastest::countedBytes(*cache->database()))
    return "running total " + std::to_string(cache->cachedBytes()) + " but the rows hold " +
           std::to_string(nastest::countedBytes(*cache->database()));
  cache->writer().stop();
  return "";
}

TEST(CacheDiskFull, FullTmpfsHalvesTheLimitAndKeepsWorking) {
  SKIP_WITHOUT(testsupport::cannotMountTmpfs());
  char pattern[] = "/tmp/nas_cache_full.XXXXXX";
  std::string dir = mkdtemp(pattern);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string failure = fillTmpfs(dir);
    // On success the report is empty and write returns 0, not an error. _exit keeps the child from
    // running the exit handlers it inherited from the test process.
    if (write(fds[1], failure.data(), failure.size()) < 0) _exit(2);
    _exit(failure.empty() ? 0 : 1);
  }
  // Without this the parent would hold a write end itself and read would never reach end of file.
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  // The tmpfs went away with the child's namespace, so only the plain folder is left to remove.
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
