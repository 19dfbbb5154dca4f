// The launcher's programs get the heap's huge pages added to whatever
// environment the launcher has, without losing or changing anything else,
// and keep the heap they have grown.
#include "huge_page_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/sanitizers.h"

namespace {

std::vector<std::string> run(const std::vector<std::string>& environment) {
  std::vector<const char*> entries;
  for (const std::string& e : environment) entries.push_back(e.c_str());
  entries.push_back(nullptr);
  return testbed::withHugePageHeap(entries.data());
}

TEST(HugePageHeapTest, TheTunableJoinsTheEnvironmentAndNothingElseChanges) {
  const std::string added = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{}, {added}},
      {{"PATH=/bin", "HOME=/root"}, {"PATH=/bin", "HOME=/root", added}},
      {{"GLIBC_TUNABLES="}, {added}},
      {{"A=1", "GLIBC_TUNABLES=glibc.malloc.check=3", "B=2"},
       {"A=1", "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1", "B=2"}},
      // A setting already there stays, even one that turns them off.
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
       {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"}},
      // Only the variable itself counts, not one whose name ends alike.
      {{"MY_GLIBC_TUNABLES=x", "NOTE=glibc.malloc.hugetlb=0"},
       {"MY_GLIBC_TUNABLES=x", "NOTE=glibc.malloc.hugetlb=0", added}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(run(c.in), c.out);
  }
  EXPECT_EQ(testbed::withHugePageHeap(nullptr), std::vector<std::string>{added});
}

// A 16 MiB block, which glibc would map on its own and unmap when freed,
// comes from the heap, and freeing it gives nothing back.
TEST(HugePageHeapTest, AKeptHeapServesLargeBlocksAndKeepsThem) {
  if (testsupport::kAddressSanitizer || testsupport::kThreadSanitizer) GTEST_SKIP() << "the sanitizer's own allocator";
  ASSERT_TRUE(testbed::keepGrownHeap());
  const size_t size = 16 * 1024 * 1024;
  const struct mallinfo2 before = mallinfo2();
  char* block = static_cast<char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, size);
  const struct mallinfo2 holding = mallinfo2();
  EXPECT_EQ(holding.hblkhd, before.hblkhd);
  EXPECT_GE(holding.arena, size);
  std::free(block);
  EXPECT_EQ(mallinfo2().arena, holding.arena);
}

}  // namespace
