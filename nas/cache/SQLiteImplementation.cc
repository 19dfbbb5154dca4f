/*
 * Forwards each call to the SQLite function of the same name, so SQLite's own rules on order and
 * lifetime hold for callers. A connection is opened, statements are prepared, bound, stepped and
 * read, then finalized, and the connection is closed last. The object has no state; handles belong
 * to the caller.
 */
#include "nas/cache/SQLiteImplementation.h"

#include <string>

#include "core/registry/factory.h"

SQLiteImplementation::SQLiteImplementation() {
  // A function-local static is initialised once per process, also when several threads construct
  // at the same time.
  static const int initialised = sqlite3_initialize();
  (void)initialised;
}

SQLiteImplementation::~SQLiteImplementation() = default;

int SQLiteImplementation::open_v2(const char* path, sqlite3** db, int flags, const char* vfs) {
  return sqlite3_open_v2(path, db, flags, vfs);
}

// With statements not yet finalized this returns SQLITE_BUSY and the connection stays open.
int SQLiteImplementation::close(sqlite3* db) { return sqlite3_close(db); }

int SQLiteImplementation::prepare_v2(sqlite3* db, const char* sql, int bytes,
                                     sqlite3_stmt** stmt, const char** tail) {
  return sqlite3_prepare_v2(db, sql, bytes, stmt, tail);
}

int SQLiteImplementation::bind_int(sqlite3_stmt* stmt, int index, int value) {
  return sqlite3_bind_int(stmt, index, value);
}

int SQLiteImplementation::bind_int64(sqlite3_stmt* stmt, int index, int64_t value) {
  return sqlite3_bind_int64(stmt, index, value);
}

// SQLite calls destructor on text even when the bind fails, so the caller must not free it again.
int SQLiteImplementation::bind_text(sqlite3_stmt* stmt, int index, const char* text, int bytes,
                                    void (*destructor)(void*)) {
  return sqlite3_bind_text(stmt, index, text, bytes, destructor);
}

int SQLiteImplementation::step(sqlite3_stmt* stmt) { return sqlite3_step(stmt); }

// Columns count from 0, while bind parameters count from 1.
int SQLiteImplementation::column_int(sqlite3_stmt* stmt, int column) {
  return sqlite3_column_int(stmt, column);
}

int64_t SQLiteImplementation::column_int64(sqlite3_stmt* stmt, int column) {
  return sqlite3_column_int64(stmt, column);
}

// The pointer holds only until the next step, reset or finalize, or a type conversion of the
// column; copy the text before that.
const unsigned char* SQLiteImplementation::column_text(sqlite3_stmt* stmt, int column) {
  return sqlite3_column_text(stmt, column);
}

int SQLiteImplementation::finalize(sqlite3_stmt* stmt) { return sqlite3_finalize(stmt); }

int SQLiteImplementation::reset(sqlite3_stmt* stmt) { return sqlite3_reset(stmt); }

// Needed besides reset, which leaves the bound values in place.
int SQLiteImplementation::clear_bindings(sqlite3_stmt* stmt) { return sqlite3_clear_bindings(stmt); }

int64_t SQLiteImplementation::last_insert_rowid(sqlite3* db) {
  return sqlite3_last_insert_rowid(db);
}

int SQLiteImplementation::changes(sqlite3* db) { return sqlite3_changes(db); }

int SQLiteImplementation::busy_timeout(sqlite3* db, int milliseconds) {
  return sqlite3_busy_timeout(db, milliseconds);
}

void registerSQLiteImplementation() {
  static papa::registra<SQLiteInterface, SQLiteImplementation, std::string, 0> registration(
      "SQLiteImplementation");
}
