// The counters of a benchmark measured against curl in the same run: our
// rate, curl's and curl's time over ours (above 1: we are faster).
#ifndef BENCH_CURL_RATE_H_
#define BENCH_CURL_RATE_H_

#include <benchmark/benchmark.h>

#include <string>

inline void reportAgainstCurl(benchmark::State& state, const std::string& unit, double amount, double oursSeconds,
                              double curlSeconds) {
  state.counters[unit] = amount / oursSeconds;
  state.counters["curl_" + unit] = amount / curlSeconds;
  state.counters["ratio_vs_curl"] = curlSeconds / oursSeconds;
}

#endif  // BENCH_CURL_RATE_H_
