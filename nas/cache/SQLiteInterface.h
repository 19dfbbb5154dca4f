// SQLiteInterface: the SQLite functions the cache database needs, so the
// database code can run over a fake in tests. Handles and result codes pass
// through unchanged; no operation throws.
#ifndef NAS_CACHE_SQLITEINTERFACE_H_
#define NAS_CACHE_SQLITEINTERFACE_H_

#include <sqlite3.h>

#include <cstdint>

class SQLiteInterface {
 public:
  virtual ~SQLiteInterface();

  virtual int open_v2(const char* path, sqlite3** db, int flags, const char* vfs) = 0;
  virtual int close(sqlite3* db) = 0;
  virtual int prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                         const char** tail) = 0;
  virtual int bind_int(sqlite3_stmt* stmt, int index, int value) = 0;
  virtual int bind_int64(sqlite3_stmt* stmt, int index, int64_t value) = 0;
  virtual int bind_text(sqlite3_stmt* stmt, int index, const char* text, int bytes,
                        void (*destructor)(void*)) = 0;
  virtual int step(sqlite3_stmt* stmt) = 0;
  virtual int column_int(sqlite3_stmt* stmt, int column) = 0;
  virtual int64_t column_int64(sqlite3_stmt* stmt, int column) = 0;
  virtual const unsigned char* column_text(sqlite3_stmt* stmt, int column) = 0;
  virtual int finalize(sqlite3_stmt* stmt) = 0;
  // Ends the statement's run (and the read lock it held) so it can run again.
  virtual int reset(sqlite3_stmt* stmt) = 0;
  virtual int clear_bindings(sqlite3_stmt* stmt) = 0;
  virtual int64_t last_insert_rowid(sqlite3* db) = 0;
  // Rows changed by the connection's last statement.
  virtual int changes(sqlite3* db) = 0;
  virtual int busy_timeout(sqlite3* db, int milliseconds) = 0;
};

#endif  // NAS_CACHE_SQLITEINTERFACE_H_
