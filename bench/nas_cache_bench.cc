// Writer throughput of the cache against a plain sequential write of the
// same bytes to the same folder (the peer). Each iteration fills a 32 MiB
// entry through Cache::store (queued, written by the writer thread) or with
// fwrite; wall-clock bytes_per_second of the two give the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/nas/CacheFixture.h"

namespace {

const int64_t kEntry = 32 << 20;

std::string tempDir() {
  char pattern[] = "/tmp/nas_cache_bench.XXXXXX";
  return mkdtemp(pattern);
}

void BM_CacheAppend(benchmark::State& state) {
  const int64_t chunk = state.range(0);
  std::string dir = tempDir();
  auto cache = nastest::openCache(dir);
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  auto bytes = nastest::pattern(1, 0, chunk);
  int n = 0;
  for (auto _ : state) {
    auto row = nastest::addEntry(*cache, "/disk/f" + std::to_string(n++), kEntry);
    for (int64_t pos = 0; pos < kEntry; pos += chunk) cache->store(row, pos, bytes.data(), chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
    cache->removeFile(row);
  }
  state.SetBytesProcessed(state.iterations() * kEntry);
  cache->writer().stop();
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

void BM_CacheRewrite(benchmark::State& state) {
  const int64_t chunk = state.range(0);
  std::string dir = tempDir();
  auto cache = nastest::openCache(dir);
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  auto row = nastest::addEntry(*cache, "/disk/rewrite", 4 << 20);
  auto bytes = nastest::pattern(1, 0, 4 << 20);
  cache->store(row, 0, bytes.data(), 4 << 20);
  nastest::drained(*cache);
  for (auto _ : state) {
    for (int64_t pos = 0; pos + chunk <= (4 << 20); pos += 4 * chunk)
      cache->store(row, pos, bytes.data(), chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
  }
  state.SetBytesProcessed(state.iterations() * (4 << 20) / 4);
  cache->writer().stop();
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

void BM_PlainFileWrite(benchmark::State& state) {
  const int64_t chunk = state.range(0);
  std::string dir = tempDir();
  auto bytes = nastest::pattern(1, 0, chunk);
  std::string path = dir + "/plain";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    for (int64_t pos = 0; pos < kEntry; pos += chunk)
      std::fwrite(bytes.data(), 1, static_cast<size_t>(chunk), file);
    std::fclose(file);
    std::remove(path.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kEntry);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

BENCHMARK(BM_PlainFileWrite)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheAppend)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheRewrite)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
