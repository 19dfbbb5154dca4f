// SQLiteImplementation: SQLiteInterface over the SQLite library. The first
// one made in a process initialises the library; none shuts it down, since
// other connections (another client's cache, the upload queue) may still be
// open when a back end goes. Registered as "SQLiteImplementation" by
// registerSQLiteImplementation (idempotent).
#ifndef NAS_CACHE_SQLITEIMPLEMENTATION_H_
#define NAS_CACHE_SQLITEIMPLEMENTATION_H_

#include "nas/cache/SQLiteInterface.h"

class SQLiteImplementation : public SQLiteInterface {
 public:
  SQLiteImplementation();
  ~SQLiteImplementation() override;

  int open_v2(const char* path, sqlite3** db, int flags, const char* vfs) override;
  int close(sqlite3* db) override;
  int prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                 const char** tail) override;
  int bind_int(sqlite3_stmt* stmt, int index, int value) override;
  int bind_int64(sqlite3_stmt* stmt, int index, int64_t value) override;
  int bind_text(sqlite3_stmt* stmt, int index, const char* text, int bytes,
                void (*destructor)(void*)) override;
  int step(sqlite3_stmt* stmt) override;
  int column_int(sqlite3_stmt* stmt, int column) override;
  int64_t column_int64(sqlite3_stmt* stmt, int column) override;
  const unsigned char* column_text(sqlite3_stmt* stmt, int column) override;
  int finalize(sqlite3_stmt* stmt) override;
  int reset(sqlite3_stmt* stmt) override;
  int clear_bindings(sqlite3_stmt* stmt) override;
  int64_t last_insert_rowid(sqlite3* db) override;
  int changes(sqlite3* db) override;
  int busy_timeout(sqlite3* db, int milliseconds) override;
};

void registerSQLiteImplementation();

#endif  // NAS_CACHE_SQLITEIMPLEMENTATION_H_
