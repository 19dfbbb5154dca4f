// How far this process's resident memory rose over a stretch of a test,
// against what the stretch is allowed: a bound the code keeps, plus a
// margin for everything else the process does meanwhile. Linux keeps the
// peak (VmHWM, which no sampling can miss) and lets the process set it
// back to what is resident now; memory the stretch reuses from the heap's
// free lists does not count, so the figure never overstates what the
// stretch allocated.
//
// Under a sanitizer the figure means little (shadow memory, quarantine):
// overAllowance() is then always false, and a test keeps its checks of
// behaviour.
#ifndef TESTS_SUPPORT_PEAK_RESIDENT_H_
#define TESTS_SUPPORT_PEAK_RESIDENT_H_

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/sanitizers.h"

class PeakResident {
 public:
  static constexpr long kMarginBytes = 8L << 20;

  explicit PeakResident(std::size_t boundBytes) : allowed_(static_cast<long>(boundBytes) + kMarginBytes) {}

  // Sets the peak back to what is resident now; false when the system does
  // not let this process do so.
  bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    base_ = statusKiB("VmRSS:");
    return clear.good() && base_ > 0;
  }

  // Bytes the peak rose above what was resident at reset.
  long grownBytes() const { return (statusKiB("VmHWM:") - base_) * 1024; }

  bool overAllowance() const {
    return !testsupport::kAddressSanitizer && !testsupport::kThreadSanitizer && grownBytes() > allowed_;
  }

 private:
  static long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, field.size(), field) == 0) return std::atol(line.c_str() + field.size());
    }
    return -1;
  }

  const long allowed_;
  long base_ = 0;
};

#endif  // TESTS_SUPPORT_PEAK_RESIDENT_H_
