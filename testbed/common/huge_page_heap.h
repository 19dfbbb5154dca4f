// The environment the launcher's programs run with: glibc's malloc asked to
// back its heap with huge pages. A simulated device holds a whole request
// body (tens of megabytes) in small heap chunks; in 4 KiB pages the first
// such body costs a page fault per page, about ten times the body's copy,
// and the device, not the path under test, would set the pace.
// Invariants: every other variable is kept as it was, in order; tunables
// already set are kept, and a setting of the heap's huge pages that is
// already there is left as it is.
#ifndef TESTBED_COMMON_HUGE_PAGE_HEAP_H_
#define TESTBED_COMMON_HUGE_PAGE_HEAP_H_

#include <string>
#include <vector>

namespace testbed {

// environment: NAME=value entries ending in a null pointer (as environ);
// null counts as empty.
std::vector<std::string> withHugePageHeap(const char* const* environment);

}  // namespace testbed

#endif  // TESTBED_COMMON_HUGE_PAGE_HEAP_H_
