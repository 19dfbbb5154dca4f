// The catch at every boundary where the loop calls user code (posted tasks,
// timer callables, watcher callables): an exception is reported on standard
// error and goes no further, so the loop thread keeps running.
#ifndef CORE_RUNTIME_CALLGUARD_H_
#define CORE_RUNTIME_CALLGUARD_H_

#include <functional>

// Calls callable; false when it threw. who names the caller in the report.
bool callGuarded(const std::function<void()>& callable, const char* who);

#endif  // CORE_RUNTIME_CALLGUARD_H_
