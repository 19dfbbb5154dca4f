// Transaction-id randomness: drawn from a buffer, every draw is fresh, across
// refills and threads, and a forked child never repeats its parent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "stun/stunrandom.h"

namespace {

using Id = std::array<uint8_t, 12>;

Id draw() {
  Id id{};
  EXPECT_TRUE(stun_random_bytes(id.data(), id.size()));
  return id;
}

TEST(StunRandomTest, DrawsAreDistinctAcrossRefillsAndThreads) {
  // Well past one buffer per thread, with odd sizes that straddle refills.
  std::vector<Id> a, b;
  std::thread other([&] {
    for (int i = 0; i < 3000; ++i) b.push_back(draw());
  });
  for (int i = 0; i < 3000; ++i) a.push_back(draw());
  other.join();
  std::set<Id> seen(a.begin(), a.end());
  seen.insert(b.begin(), b.end());
  EXPECT_EQ(seen.size(), a.size() + b.size());
  std::vector<uint8_t> odd(5000, 0);
  ASSERT_TRUE(stun_random_bytes(odd.data(), odd.size()));
  EXPECT_NE(std::set<uint8_t>(odd.begin(), odd.end()).size(), 1u);
}

TEST(StunRandomTest, ForkedChildDoesNotRepeatItsParent) {
  draw();  // the parent's buffer is filled and partly used
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Id id{};
    bool ok = stun_random_bytes(id.data(), id.size());
    ssize_t written = ok ? write(fds[1], id.data(), id.size()) : -1;
    _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  close(fds[1]);
  Id from_child{};
  ssize_t n = read(fds[0], from_child.data(), from_child.size());
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(n, static_cast<ssize_t>(from_child.size()));
  EXPECT_NE(from_child, draw());
}

}  // namespace
