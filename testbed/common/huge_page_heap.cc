/*
 * Prepares glibc's malloc in two ways: through the environment a program will start with, since
 * glibc reads its tunables at startup, and through mallopt calls inside a running one.
 */
#include "huge_page_heap.h"

#include <malloc.h>

namespace testbed {

namespace {

const std::string kVariable = "GLIBC_TUNABLES=";
const std::string kTunable = "glibc.malloc.hugetlb";
const int kKeptTop = 64 * 1024 * 1024;
const int kLargestHeapBlock = 32 * 1024 * 1024;

}  // namespace

std::vector<std::string> withHugePageHeap(const char* const* environment) {
  std::vector<std::string> out;
  bool found = false;
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    std::string entry = *environment;
    // With x=1 already set, the entry becomes GLIBC_TUNABLES=x=1:glibc.malloc.hugetlb=1; an empty
    // value takes no colon.
    if (entry.compare(0, kVariable.size(), kVariable) == 0) {
      found = true;
      // 1: madvise the heap as it grows (2 would need reserved pages).
      if (entry.find(kTunable + "=", kVariable.size()) == std::string::npos)
        entry += (entry.size() > kVariable.size() ? ":" : "") + kTunable + "=1";
    }
    out.push_back(entry);
  }
  if (!found) out.push_back(kVariable + kTunable + "=1");
  return out;
}

bool keepGrownHeap() {
  // mallopt returns 1 on success; a refused first setting leaves the second untried.
  return mallopt(M_TRIM_THRESHOLD, kKeptTop) == 1 && mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
}

}  // namespace testbed
