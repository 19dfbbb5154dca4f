// The median of a benchmark's rounds (the upper middle of an even count),
// which one slow round on a shared machine does not move. Depends on
// nothing of the project.
#ifndef BENCH_MEDIAN_H_
#define BENCH_MEDIAN_H_

#include <algorithm>
#include <vector>

namespace benchsupport {

// `values` must not be empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace benchsupport

#endif  // BENCH_MEDIAN_H_
