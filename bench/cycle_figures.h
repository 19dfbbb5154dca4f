// This process's resident memory and open descriptors over the repeated
// cycles of an application benchmark (background and foreground, log out
// and in): the first, the last and the peak, which should stay flat. And
// the median of a benchmark's rounds.
#ifndef BENCH_CYCLE_FIGURES_H_
#define BENCH_CYCLE_FIGURES_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "resident_memory.h"
#include "support/proc_counts.h"

namespace benchsupport {

struct CycleFigures {
  long firstRss = 0, lastRss = 0, peakRss = 0;
  int firstFds = 0, lastFds = 0, peakFds = 0;

  // Takes the figures now; `first` for the first cycle.
  void sample(bool first) {
    const long rss = residentKiB();
    const int fds = testsupport::procEntries("/proc/self/fd");
    if (first) firstRss = rss, firstFds = fds;
    lastRss = rss, lastFds = fds;
    peakRss = std::max(peakRss, rss), peakFds = std::max(peakFds, fds);
  }

  void addCounters(benchmark::State& state) const {
    state.counters["rss_kib_first"] = firstRss;
    state.counters["rss_kib_last"] = lastRss;
    state.counters["rss_kib_peak"] = peakRss;
    state.counters["fds_first"] = firstFds;
    state.counters["fds_last"] = lastFds;
    state.counters["fds_peak"] = peakFds;
  }
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace benchsupport

#endif  // BENCH_CYCLE_FIGURES_H_
