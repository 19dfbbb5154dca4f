#include "huge_page_heap.h"

namespace testbed {

namespace {

const std::string kVariable = "GLIBC_TUNABLES=";
const std::string kTunable = "glibc.malloc.hugetlb";

}  // namespace

std::vector<std::string> withHugePageHeap(const char* const* environment) {
  std::vector<std::string> out;
  bool found = false;
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    std::string entry = *environment;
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

}  // namespace testbed
