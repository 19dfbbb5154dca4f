// DBImplementation: DBInterface over the SQLite back end. One connection per
// object, opened by connect and closed by disconnect; one non-recursive
// mutex serialises every operation, and no operation calls another while
// holding it. The file runs in WAL mode with synchronous NORMAL, so a
// process killed at any moment leaves a consistent database. Each
// operation's statements are prepared once per connection and reused, reset
// when the operation ends (so no read lock outlives it). Registered as "DBImplementation" (path, back end) by
// registerDBImplementation (idempotent).
#ifndef NAS_CACHE_DBIMPLEMENTATION_H_
#define NAS_CACHE_DBIMPLEMENTATION_H_

#include <mutex>

#include "nas/cache/DBInterface.h"
#include "nas/cache/SQLiteInterface.h"

class StatementCache;
class StatementHelper;

class DBImplementation : public DBInterface {
 public:
  DBImplementation(std::string path, std::shared_ptr<SQLiteInterface> sqlite);
  ~DBImplementation() override;

  void createTables() override;
  void connect() override;
  void disconnect() override;
  void recreate() override;
  RowPtr findFile(const std::string& path, int64_t landeviceId) override;
  RowPtr findThumbnail(const std::string& path, int64_t landeviceId) override;
  RowPtr findWithContents(const std::string& path, int64_t landeviceId, int64_t metaType,
                          const RangePick& pick, std::vector<PiecePtr>* pieces) override;
  std::vector<PiecePtr> contents(const CacheRow& row, int64_t offset, int64_t length) override;
  PiecePtr findContentReaching(int64_t cacheId, int64_t position) override;
  std::vector<RowPtr> listFiles() override;
  std::vector<RowPtr> listThumbnails() override;
  std::vector<RowPtr> listAll() override;
  std::vector<RowPtr> listBelow(const std::string& prefix, int64_t landeviceId) override;
  std::vector<RowPtr> listListings(int64_t landeviceId) override;
  std::vector<RowPtr> listWithContentTypeNotLike(const std::string& type) override;
  std::vector<RowPtr> listWithContentTypeNotLike(const std::string& type, int64_t count) override;
  int64_t getCachedSizeOfWithContentTypeNotLike(int64_t id, const std::string& type) override;
  int64_t getCachedSizeSum() override;
  int64_t getCachedSizeSumWithContentTypeNotLike(const std::string& type) override;
  void storeFileInCache(CacheRow& row) override;
  bool storeFileContent(CacheContentRow& piece) override;
  void updateFileInCache(const CacheRow& row) override;
  bool updateFileContent(const CacheContentRow& piece) override;
  void updateCachedSize(CacheRow& row) override;
  void deleteFileInCache(const CacheRow& row) override;
  void deleteFileContent(const CacheContentRow& piece) override;
  void deleteOrphanContents() override;

  // Adds meta_type to an old table cache (every old row becomes a
  // thumbnail row) and moves tables without AUTOINCREMENT to tables with it,
  // keeping their rows.
  void upgradeTables();

 private:
  void openLocked();
  void createIndexes();
  void rebuildWithAutoincrement(const char* table, const char* createNew, const char* columns);
  bool hasAutoincrement(const char* table);
  // Runs a statement without values that must be done; raises text.
  void runLocked(const std::string& sql, const std::string& text);
  RowPtr findRow(const std::string& path, int64_t landeviceId, int64_t metaType);
  // Leaves st on the row found (its statement not reset: its read
  // transaction stays open while st lives).
  RowPtr findRowLocked(StatementHelper& st, const std::string& path, int64_t landeviceId, int64_t metaType);
  std::vector<PiecePtr> contentsLocked(const CacheRow& row, int64_t offset, int64_t length);
  std::vector<RowPtr> listRows(const std::string& sql, std::initializer_list<int64_t> ints,
                               const std::string* text);
  int64_t sumLocked(const std::string& sql, const std::string* text, const std::string& error);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::string path_;
  std::shared_ptr<SQLiteInterface> sqlite_;
  std::unique_ptr<StatementCache> statements_;
};

void registerDBImplementation();

#endif  // NAS_CACHE_DBIMPLEMENTATION_H_
