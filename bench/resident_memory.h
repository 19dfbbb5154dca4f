// This process's resident memory, for benchmarks that report how much a run
// grew. Depends on nothing of the project, so every benchmark may use it.
#ifndef BENCH_RESIDENT_MEMORY_H_
#define BENCH_RESIDENT_MEMORY_H_

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchsupport {

// VmRSS of this process in KiB; -1 when unknown.
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace benchsupport

#endif  // BENCH_RESIDENT_MEMORY_H_
