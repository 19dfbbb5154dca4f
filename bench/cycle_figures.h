// This process's resident memory and open descriptors over the repeated
// cycles of an application benchmark (background and foreground, log out
// and in): the first, the last and the peak, which should stay flat.
#ifndef BENCH_CYCLE_FIGURES_H_
#define BENCH_CYCLE_FIGURES_H_

#include <benchmark/benchmark.h>

#include <algorithm>

#include "resident_memory.h"
#include "support/proc_counts.h"

namespace benchsupport {

struct CycleFigures {
  long firstRss = 0, lastRss = 0, peakRss = 0;
  int firstFds = 0, lastFds = 0, peakFds = 0;
  int samples = 0;

  // Takes the figures now, after a cycle.
  void sample() {
    const long rss = residentKiB();
    const int fds = testsupport::descriptorCount();
    if (samples++ == 0) firstRss = rss, firstFds = fds;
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

}  // namespace benchsupport

#endif  // BENCH_CYCLE_FIGURES_H_
