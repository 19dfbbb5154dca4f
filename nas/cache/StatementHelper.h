// StatementHelper: one prepared statement through the SQLite back end,
// either prepared for the helper (finalized when it goes) or reused from a
// StatementCache (reset, its values cleared, when it goes: a reused
// statement left mid-run would keep its read lock). Both on every path,
// errors included. Values are
// bound from a list of {kind, pointer} pairs to parameters 1, 2, 3, ...:
// kind 1 a signed 64-bit integer, kind 2 a std::string (SQLite takes its own
// copy).
#ifndef NAS_CACHE_STATEMENTHELPER_H_
#define NAS_CACHE_STATEMENTHELPER_H_

#include <initializer_list>
#include <memory>
#include <string>

#include "nas/cache/SQLiteInterface.h"

class StatementCache;

class StatementHelper {
 public:
  enum Kind { kEnd = 0, kInt64 = 1, kString = 2 };
  struct Field {
    int kind;
    const void* value;
  };

  explicit StatementHelper(std::shared_ptr<SQLiteInterface> sqlite);
  ~StatementHelper();
  StatementHelper(const StatementHelper&) = delete;
  StatementHelper& operator=(const StatementHelper&) = delete;

  // Throws CacheError "StatementHelper::prepare: cannot prepare statement".
  void prepare(sqlite3* db, const std::string& text);
  // The same statement, prepared once per connection; throws as prepare.
  void reuse(StatementCache& statements, sqlite3* db, const std::string& text);
  // A new statement for text; throws as prepare.
  static sqlite3_stmt* prepareNew(SQLiteInterface& sqlite, sqlite3* db, const std::string& text);
  void bindField(int index, int kind, const void* value);
  void bindFields(std::initializer_list<Field> fields);
  int step();
  int64_t getInt64(int column);
  // The column's text; an SQL NULL reads as the empty string.
  std::string getString(int column);

 private:
  std::shared_ptr<SQLiteInterface> sqlite_;
  sqlite3_stmt* stmt_ = nullptr;
  bool reused_ = false;
};

#endif  // NAS_CACHE_STATEMENTHELPER_H_
