// The counters of a benchmark measured against curl in the same run: our
// rate, curl's and curl's time over ours (above 1: we are faster).
#ifndef BENCH_CURL_RATE_H_
#define BENCH_CURL_RATE_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/http_probe.h"

inline void reportAgainstCurl(benchmark::State& state, const std::string& unit, double amount, double oursSeconds,
                              double curlSeconds) {
  state.counters[unit] = amount / oursSeconds;
  state.counters["curl_" + unit] = amount / curlSeconds;
  state.counters["ratio_vs_curl"] = curlSeconds / oursSeconds;
}

// Each iteration runs `ours` (timed as the iteration's manual time), then
// curl with `curlArgs`, and reports `amountPerIteration` per second of each.
// A failing `ours` or curl ends the benchmark with an error.
inline void runAgainstCurl(benchmark::State& state, const std::function<bool()>& ours,
                           const std::vector<std::string>& curlArgs, const std::string& unit,
                           double amountPerIteration) {
  double oursTotal = 0, curlTotal = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!ours()) {
      state.SkipWithError("a request failed");
      return;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    oursTotal += took;
    const double c = testsupport::curlSeconds(curlArgs);
    if (c < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curlTotal += c;
  }
  reportAgainstCurl(state, unit, amountPerIteration * static_cast<double>(state.iterations()), oursTotal,
                    curlTotal);
}

// `requests` fetches of `url` with `inFlight` at a time against
// `curl --parallel --parallel-max inFlight` over the same URL list (written
// into `scratchFolder`), in requests per second.
inline void runParallelAgainstCurl(benchmark::State& state, const std::function<bool()>& ours, const std::string& url,
                                   int requests, int inFlight, const std::string& scratchFolder) {
  const std::string list = testsupport::writeCurlUrlList(scratchFolder + "/urls.conf", url, requests);
  runAgainstCurl(state, ours, {"--parallel", "--parallel-max", std::to_string(inFlight), "--config", list},
                 "requests/s", requests);
}

#endif  // BENCH_CURL_RATE_H_
