// StatementCache: the prepared statements of one database connection, by
// their SQL text. Each is prepared on its first use and kept for the next;
// clear finalizes them all and must run before the connection closes (a
// connection with statements left cannot close). Not locked: its owner
// serialises every use, as it does the connection's.
#ifndef NAS_CACHE_STATEMENTCACHE_H_
#define NAS_CACHE_STATEMENTCACHE_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "nas/cache/SQLiteInterface.h"

class StatementCache {
 public:
  explicit StatementCache(std::shared_ptr<SQLiteInterface> sqlite);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for text on db, ready to bind and step. Throws CacheError
  // "StatementHelper::prepare: cannot prepare statement".
  sqlite3_stmt* get(sqlite3* db, const std::string& text);
  void clear();

 private:
  std::shared_ptr<SQLiteInterface> sqlite_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

#endif  // NAS_CACHE_STATEMENTCACHE_H_
