// This process's resident memory, for benchmarks that report how much a run
// grew. Depends on nothing of the project, so every benchmark may use it.
#ifndef BENCH_RESIDENT_MEMORY_H_
#define BENCH_RESIDENT_MEMORY_H_

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchsupport {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when unknown.
inline long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

// VmRSS of this process in KiB; -1 when unknown.
inline long residentKiB() { return statusKiB("VmRSS:"); }
// VmHWM of this process in KiB (its peak resident memory); -1 when unknown.
inline long peakResidentKiB() { return statusKiB("VmHWM:"); }

}  // namespace benchsupport

#endif  // BENCH_RESIDENT_MEMORY_H_
