// The environment the launcher's programs run with: glibc's malloc asked to
// back its heap with huge pages. A simulated device holds a whole request
// body (tens of megabytes) in small heap chunks; in 4 KiB pages the first
// such body costs a page fault per page, about ten times the body's copy,
// and the device, not the path under test, would set the pace.
// Each program also keeps the heap it has grown (keepGrownHeap): a heap of
// huge pages given back as soon as its top is free costs an unmap, with a
// TLB flush on every core, and a fresh 2 MiB page cleared when it grows
// again; a gateway passing a stream through TLS, whose records come and go
// at the heap's top, spent up to half its time so.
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

// In a launched program: up to 64 MiB free at the heap's top stay, and
// blocks up to 32 MiB come from the heap rather than a mapping of their own
// (the ceiling glibc's own threshold would rise to, which a fixed trim
// threshold stops it from doing). false when glibc refuses a setting.
bool keepGrownHeap();

}  // namespace testbed

#endif  // TESTBED_COMMON_HUGE_PAGE_HEAP_H_
