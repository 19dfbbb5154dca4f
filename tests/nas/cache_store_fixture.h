// Shared by the cache tests and the crash writer: a store over the real back
// ends in a folder (cache.db beside the part folder "cache"), and the byte
// pattern each entry is filled with, so any byte can be checked on its own.
#ifndef TESTS_NAS_CACHE_STORE_FIXTURE_H_
#define TESTS_NAS_CACHE_STORE_FIXTURE_H_

#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/cache/DBImplementation.h"
#include "nas/cache/FSImplementation.h"
#include "nas/cache/SQLiteImplementation.h"
#include "nas/localapi/Cache.h"
#include "core/registry/factory.h"

namespace nastest {

// The database of a store in dir, over sqlite (null: the real one).
inline std::shared_ptr<DBInterface> openDatabase(const std::string& dir,
                                                 std::shared_ptr<SQLiteInterface> sqlite = nullptr) {
  registerSQLiteImplementation();
  registerDBImplementation();
  if (!sqlite)
    sqlite = papa::factory<SQLiteInterface, std::string, 0>::instance().Create("SQLiteImplementation");
  return papa::factory<DBInterface, std::string, 2, std::string,
                       std::shared_ptr<SQLiteInterface>>::instance()
      .Create("DBImplementation", dir + "/cache.db", sqlite);
}

inline std::shared_ptr<FSInterface> fileSystemOr(std::shared_ptr<FSInterface> fs) {
  registerFSImplementation();
  return fs ? fs : papa::factory<FSInterface, std::string, 0>::instance().Create("FSImplementation");
}

inline std::shared_ptr<CacheStore> openStore(const std::string& dir,
                                             std::shared_ptr<FSInterface> fs = nullptr,
                                             std::shared_ptr<SQLiteInterface> sqlite = nullptr) {
  return std::make_shared<CacheStore>(dir + "/cache", fileSystemOr(std::move(fs)), openDatabase(dir, std::move(sqlite)));
}

// The store with the request side: it answers requests sent through
// requests, on the loop of executor.
inline std::shared_ptr<Cache> openCache(const std::string& dir,
                                        std::shared_ptr<HTTPRequestAsyncFactory> requests,
                                        std::shared_ptr<TaskExecutor> executor) {
  return std::make_shared<Cache>(dir + "/cache", fileSystemOr(nullptr), openDatabase(dir), std::move(requests),
                                 std::move(executor));
}

// The byte of entry k at position pos.
inline uint8_t patternByte(int64_t k, int64_t pos) {
  uint64_t x = static_cast<uint64_t>(pos) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<uint8_t>(x ^ (x >> 11));
}

inline std::vector<uint8_t> pattern(int64_t k, int64_t pos, int64_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = patternByte(k, pos + i);
  return bytes;
}

inline DBInterface::RowPtr addEntry(CacheStore& cache, const std::string& path, int64_t size,
                                    int64_t readTime = 0, const std::string& type = "image/jpeg",
                                    int64_t landevice = 1) {
  auto row = std::make_shared<DBInterface::CacheRow>();
  row->landevice_id = landevice;
  row->path = path;
  row->name = path;
  row->content_type = type;
  row->size = size;
  row->read_timestamp = readTime;
  cache.database()->storeFileInCache(*row);
  return row;
}

// The bytes the limit counts, summed from the rows themselves: cached_size
// of every entry whose type does not mention JSON (in any case).
inline int64_t countedBytes(DBInterface& db) {
  int64_t sum = 0;
  for (const auto& row : db.listAll()) {
    std::string type = row->content_type;
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type.find("application/json") == std::string::npos) sum += row->cached_size;
  }
  return sum;
}

// Records the statements the database prepares and every run of one (a
// step that starts it afresh), by their SQL text.
class RecordingSQLite : public SQLiteImplementation {
 public:
  int prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                 const char** tail) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      prepared_.push_back(sql);
    }
    return SQLiteImplementation::prepare_v2(db, sql, bytes, stmt, tail);
  }
  int step(sqlite3_stmt* stmt) override {
    if (!sqlite3_stmt_busy(stmt)) {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back(sqlite3_sql(stmt));
    }
    return SQLiteImplementation::step(stmt);
  }
  // Runs of statements containing text since the last take.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return countIn(runs_, text);
  }
  // The same, then forgets them.
  int take(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = countIn(runs_, text);
    runs_.clear();
    return n;
  }
  // Statements containing text prepared since the last call, then forgets them.
  int takePrepared(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = countIn(prepared_, text);
    prepared_.clear();
    return n;
  }

 private:
  static int countIn(const std::vector<std::string>& statements, const std::string& text) {
    int n = 0;
    for (const std::string& sql : statements) n += sql.find(text) != std::string::npos;
    return n;
  }
  std::mutex mutex_;
  std::vector<std::string> prepared_, runs_;
};

// Waits (generously) until every accepted write was performed.
inline bool drained(CacheStore& cache) {
  for (int i = 0; i < 30000; ++i) {
    if (cache.writer().queuedBytes() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace nastest

#endif  // TESTS_NAS_CACHE_STORE_FIXTURE_H_
