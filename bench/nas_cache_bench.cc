// The cache store against its peers, each measured in the same run:
// - the writer filling a 200 MiB entry by 16 KiB and 64 KiB appends, and a
//   4 MiB piece by overlapping 64 KiB rewrites, against a plain sequential
//   fwrite of the same bytes to the same folder (counter ratio = cache
//   MB/s over plain MB/s);
// - a burst of 200 MiB of stores with maxMemory 8 MiB (counter dropped_pct);
// - findFile, contents, one full eviction scan (the sum and the whole
//   ordered list) and the first batch of 32 rows an eviction pass reads
//   instead, at 10k and 100k rows, with and without the indexes, against the sqlite3
//   command line running the same statements on the same file. Each
//   iteration runs 1000 statements (10 eviction passes); counter per_op is
//   the time per statement (per pass);
// - 4 KiB stores into a cache holding 10k and 100k rows, under the limit and
//   at it (each store evicts a few rows).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "nas/cache_store_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const int64_t kEntry = 200 << 20;
const int kStatements = 1000;
const char kJson[] = "application/json";

std::string tempDir() {
  char pattern[] = "/tmp/nas_cache_bench.XXXXXX";
  return mkdtemp(pattern);
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The peer: the same bytes in the same chunks, written sequentially.
double plainWrite(const std::string& dir, const std::vector<uint8_t>& chunk, int64_t total) {
  std::string path = dir + "/plain";
  auto start = Clock::now();
  FILE* file = std::fopen(path.c_str(), "wb");
  for (int64_t pos = 0; pos < total; pos += static_cast<int64_t>(chunk.size()))
    std::fwrite(chunk.data(), 1, chunk.size(), file);
  std::fclose(file);
  double elapsed = seconds(start);
  std::remove(path.c_str());
  return elapsed;
}

void reportRatio(benchmark::State& state, double cacheSeconds, double plainSeconds, int64_t bytes) {
  state.counters["cache_MBps"] = bytes / cacheSeconds / 1e6;
  state.counters["plain_MBps"] = bytes / plainSeconds / 1e6;
  state.counters["ratio"] = plainSeconds / cacheSeconds;
}

std::shared_ptr<CacheStore> startedCache(const std::string& dir) {
  auto cache = nastest::openStore(dir);
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  return cache;
}

void finish(std::shared_ptr<CacheStore>& cache, const std::string& dir) {
  cache->writer().stop();
  cache.reset();
  std::system(("rm -rf " + dir).c_str());
}

void BM_CacheAppend(benchmark::State& state) {
  const int64_t chunk = state.range(0);
  std::string dir = tempDir();
  auto cache = startedCache(dir);
  auto bytes = nastest::pattern(1, 0, chunk);
  double cacheTime = 0, plainTime = 0;
  int n = 0;
  for (auto _ : state) {
    plainTime += plainWrite(dir, bytes, kEntry);
    auto row = nastest::addEntry(*cache, "/disk/f" + std::to_string(n++), kEntry);
    auto start = Clock::now();
    for (int64_t pos = 0; pos < kEntry; pos += chunk) cache->store(row, pos, bytes.data(), chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
    double elapsed = seconds(start);
    state.SetIterationTime(elapsed);
    cacheTime += elapsed;
    cache->removeFile(row);
  }
  state.SetBytesProcessed(state.iterations() * kEntry);
  reportRatio(state, cacheTime, plainTime, state.iterations() * kEntry);
  finish(cache, dir);
}

// Every 64 KiB store rewrites bytes already in the 4 MiB piece.
void BM_CacheRewrite(benchmark::State& state) {
  const int64_t chunk = state.range(0), piece = 4 << 20;
  std::string dir = tempDir();
  auto cache = startedCache(dir);
  auto row = nastest::addEntry(*cache, "/disk/rewrite", piece);
  auto bytes = nastest::pattern(1, 0, piece);
  cache->store(row, 0, bytes.data(), piece);
  nastest::drained(*cache);
  std::vector<uint8_t> chunkBytes(bytes.begin(), bytes.begin() + chunk);
  double cacheTime = 0, plainTime = 0;
  int64_t written = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int64_t pos = 0; pos + chunk <= piece; pos += chunk / 2)
      cache->store(row, pos, bytes.data() + pos, chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
    double elapsed = seconds(start);
    state.SetIterationTime(elapsed);
    cacheTime += elapsed;
    int64_t round = (piece / (chunk / 2) - 1) * chunk;
    plainTime += plainWrite(dir, chunkBytes, round);
    written += round;
  }
  state.SetBytesProcessed(written);
  reportRatio(state, cacheTime, plainTime, written);
  finish(cache, dir);
}

// 200 MiB of 64 KiB stores as fast as the caller can make them.
void BM_CacheBurstDrops(benchmark::State& state) {
  const int64_t chunk = 64 << 10;
  std::string dir = tempDir();
  auto cache = startedCache(dir);
  cache->writer().setMaxMemory(8 << 20);
  auto bytes = nastest::pattern(1, 0, chunk);
  int64_t offered = 0, kept = 0;
  int n = 0;
  for (auto _ : state) {
    auto row = nastest::addEntry(*cache, "/disk/b" + std::to_string(n++), kEntry);
    auto start = Clock::now();
    for (int64_t pos = 0; pos < kEntry; pos += chunk) cache->store(row, pos, bytes.data(), chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
    state.SetIterationTime(seconds(start));
    offered += kEntry;
    kept += cache->database()->findFile(row->path, row->landevice_id)->cached_size;
    cache->removeFile(row);
  }
  state.counters["dropped_pct"] = 100.0 * static_cast<double>(offered - kept) / offered;
  finish(cache, dir);
}

// A cache.db of the given size, one piece per row, made by the sqlite3
// command line; without indexes they are dropped after connect made them.
// Kept for the whole run.
std::string database(int64_t rows, bool indexes) {
  static std::map<std::pair<int64_t, bool>, std::string> made;
  auto key = std::make_pair(rows, indexes);
  if (made.count(key)) return made[key];
  std::string dir = tempDir();
  {
    auto cache = nastest::openStore(dir);
  }
  std::string file = dir + "/cache.db";
  std::ofstream sql(dir + "/fill.sql");
  sql << "begin;\n"
      << "insert into cache (landevice_id, meta_type, path, name, content_type, timestamp, size, "
         "cached_size, cache_timestamp, read_timestamp, stat_timestamp) with recursive n(i) as "
         "(select 1 union all select i + 1 from n where i < "
      << rows
      << ") select 1, 0, '/disk/f' || i, 'f' || i, case when i % 10 = 0 then 'application/json' "
         "else 'image/jpeg' end, i, 1000, 1000, i, (i * 7919) % "
      << rows << ", i from n;\n"
      << "insert into cache_content (cache_id, pos, size) select id, 0, 1000 from cache;\n";
  sql << "commit;\n";
  sql.close();
  if (std::system(("sqlite3 " + file + " < " + dir + "/fill.sql").c_str()) != 0) return "";
  return made[key] = file;
}

void dropIndexes(const std::string& file) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(file.c_str(), &raw) == SQLITE_OK)
    sqlite3_exec(raw,
                 "drop index if exists cache_key; drop index if exists cache_read; drop index if "
                 "exists cache_content_piece;",
                 nullptr, nullptr, nullptr);
  sqlite3_close(raw);
}

// connect puts the indexes back; without them they go again.
std::shared_ptr<DBInterface> openDatabase(const std::string& file, bool indexes) {
  auto sqlite = papa::factory<SQLiteInterface, std::string, 0>::instance().Create("SQLiteImplementation");
  auto db = papa::factory<DBInterface, std::string, 2, std::string,
                          std::shared_ptr<SQLiteInterface>>::instance()
                .Create("DBImplementation", file, sqlite);
  db->connect();
  if (!indexes) dropIndexes(file);
  return db;
}

// A started cache over a copy of the rows-row database, every piece with a
// (sparse) part file, so reconciliation keeps them all.
std::shared_ptr<CacheStore> cacheWithRows(const std::string& dir, int64_t rows) {
  const std::string file = database(rows, true);
  if (file.empty() || std::system(("cp " + file + " " + dir + "/cache.db").c_str()) != 0) return nullptr;
  ::mkdir((dir + "/cache").c_str(), 0755);
  for (int64_t id = 1; id <= rows; ++id) {
    FILE* part = std::fopen((dir + "/cache/" + std::to_string(id)).c_str(), "wb");
    if (!part || ftruncate(fileno(part), 1000) != 0) return nullptr;
    std::fclose(part);
  }
  auto cache = nastest::openStore(dir);
  cache->writer().start();
  return cache;
}

// Stores of 4 KiB into a cache holding 10k or 100k rows: with the limit far
// above the total (nothing to evict) and at the total (every store evicts a
// few of the least recently read rows). Counter per_store is the time per
// store, writer included.
void BM_CacheStoreAtRows(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool evict = state.range(1) != 0;
  const int kStores = 50, kEntries = 16;
  const int64_t chunk = 4096;
  std::string dir = tempDir();
  auto cache = cacheWithRows(dir, rows);
  if (!cache) return state.SkipWithError("cannot make the cache");
  const int64_t total = cache->database()->getCachedSizeSumWithContentTypeNotLike(kJson);
  if (total != rows / 10 * 9 * 1000) return state.SkipWithError("reconciliation dropped pieces");
  cache->setMaxCacheDiskSpace(evict ? total : int64_t(1) << 40);
  std::vector<DBInterface::RowPtr> entries;
  for (int k = 0; k < kEntries; ++k)
    entries.push_back(nastest::addEntry(*cache, "/disk/new" + std::to_string(k), int64_t(1) << 30,
                                        rows * 2));
  auto bytes = nastest::pattern(1, 0, chunk);
  int64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int s = 0; s < kStores; ++s, ++n)
      cache->store(entries[n % kEntries], n / kEntries * chunk, bytes.data(), chunk);
    if (!nastest::drained(*cache)) state.SkipWithError("writer did not drain");
    state.SetIterationTime(seconds(start));
  }
  state.counters["per_store"] = benchmark::Counter(static_cast<double>(state.iterations()) * kStores,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows_left"] = static_cast<double>(cache->database()->listAll().size());
  finish(cache, dir);
}

enum Operation { kFindFile, kContents, kEviction, kEvictionBatch };
const int64_t kBatch = 32;

void runOperation(DBInterface& db, Operation op, int64_t rows, int64_t i) {
  int64_t id = 1 + (i * 7919) % rows;
  switch (op) {
    case kFindFile:
      benchmark::DoNotOptimize(db.findFile("/disk/f" + std::to_string(id), 1));
      break;
    case kContents: {
      DBInterface::CacheRow row;
      row.id = id;
      benchmark::DoNotOptimize(db.contents(row, 0, -1));
      break;
    }
    case kEviction:
      benchmark::DoNotOptimize(db.getCachedSizeSumWithContentTypeNotLike(kJson));
      benchmark::DoNotOptimize(db.listWithContentTypeNotLike(kJson));
      break;
    case kEvictionBatch:
      benchmark::DoNotOptimize(db.listWithContentTypeNotLike(kJson, kBatch));
      break;
  }
}

// The same statements, with the values written in, as the command line runs them.
std::string cliStatement(Operation op, int64_t rows, int64_t i) {
  int64_t id = 1 + (i * 7919) % rows;
  switch (op) {
    case kFindFile:
      return "select id, landevice_id, meta_type, path, name, content_type, timestamp, size, "
             "cached_size, cache_timestamp, read_timestamp, stat_timestamp from cache where path "
             "= '/disk/f" +
             std::to_string(id) + "' and landevice_id = 1 and meta_type = 0;\n";
    case kContents:
      return "select id, cache_id, pos, size from cache_content where cache_id = " +
             std::to_string(id) + " order by pos;\n";
    case kEviction:
      return "select sum(cached_size) from cache where content_type not like '%application/json%';\n"
             "select id, landevice_id, meta_type, path, name, content_type, timestamp, size, "
             "cached_size, cache_timestamp, read_timestamp, stat_timestamp from cache where "
             "content_type not like '%application/json%' order by read_timestamp;\n";
    case kEvictionBatch:
      return "select id, landevice_id, meta_type, path, name, content_type, timestamp, size, "
             "cached_size, cache_timestamp, read_timestamp, stat_timestamp from cache where "
             "content_type not like '%application/json%' order by read_timestamp limit " +
             std::to_string(kBatch) + ";\n";
  }
  return "";
}

// Seconds per statement, over the manual time.
void perStatement(benchmark::State& state, int count) {
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int statementsPerIteration(Operation op) { return op == kEviction ? 10 : kStatements; }

void BM_Database(benchmark::State& state) {
  const auto op = static_cast<Operation>(state.range(0));
  const int64_t rows = state.range(1);
  const std::string file = database(rows, state.range(2) != 0);
  if (file.empty()) return state.SkipWithError("cannot make the database");
  auto db = openDatabase(file, state.range(2) != 0);
  const int count = statementsPerIteration(op);
  int64_t i = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int k = 0; k < count; ++k) runOperation(*db, op, rows, i++);
    state.SetIterationTime(seconds(start));
  }
  perStatement(state, count);
  db->disconnect();
}

void BM_DatabaseCli(benchmark::State& state) {
  const auto op = static_cast<Operation>(state.range(0));
  const int64_t rows = state.range(1);
  const std::string file = database(rows, state.range(2) != 0);
  if (file.empty()) return state.SkipWithError("cannot make the database");
  if (state.range(2) == 0) dropIndexes(file);
  const int count = statementsPerIteration(op);
  const std::string script = file + ".bench.sql";
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(script);
      for (int k = 0; k < count; ++k) out << cliStatement(op, rows, i++);
    }
    state.ResumeTiming();
    auto start = Clock::now();
    if (std::system(("sqlite3 " + file + " < " + script + " > /dev/null").c_str()) != 0)
      return state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(seconds(start));
  }
  perStatement(state, count);
}

void databaseArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"op", "rows", "indexes"});
  for (int64_t op : {kFindFile, kContents, kEviction, kEvictionBatch})
    for (int64_t rows : {10000, 100000})
      for (int64_t indexes : {1, 0}) b->Args({op, rows, indexes});
}

}  // namespace

BENCHMARK(BM_CacheAppend)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CacheRewrite)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CacheBurstDrops)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CacheStoreAtRows)
    ->ArgNames({"rows", "evict"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_Database)->Apply(databaseArgs)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_DatabaseCli)->Apply(databaseArgs)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK_MAIN();
