/*
 * Carries one SQL statement from preparation to release: prepare or reuse sets stmt_, bindFields
 * fills its parameters, step runs it, and getInt64 and getString read the current row. reused_
 * records whether the helper or a StatementCache owns the statement, which decides how the
 * destructor lets it go. StatementCache also calls prepareNew, so both ways fail with the same
 * error.
 */
#include "nas/cache/StatementHelper.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "nas/cache/CacheError.h"
#include "nas/cache/StatementCache.h"

StatementHelper::StatementHelper(std::shared_ptr<SQLiteInterface> sqlite)
    : sqlite_(std::move(sqlite)) {}

StatementHelper::~StatementHelper() {
  // stmt_ is still null when prepare or reuse threw or was not called.
  if (!stmt_) return;
  if (reused_) {
    sqlite_->reset(stmt_);
    sqlite_->clear_bindings(stmt_);
  } else {
    sqlite_->finalize(stmt_);
  }
}

sqlite3_stmt* StatementHelper::prepareNew(SQLiteInterface& sqlite, sqlite3* db, const std::string& text) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite.prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite.finalize(stmt);
    throw CacheError("StatementHelper::prepare: cannot prepare statement", rc);
  }
  return stmt;
}

void StatementHelper::prepare(sqlite3* db, const std::string& text) {
  stmt_ = prepareNew(*sqlite_, db, text);
  reused_ = false;
}

void StatementHelper::reuse(StatementCache& statements, sqlite3* db, const std::string& text) {
  stmt_ = statements.get(db, text);
  reused_ = true;
}

// value must point to exactly the type kind names, an int64_t or a std::string, since the cast
// checks nothing.
void StatementHelper::bindField(int index, int kind, const void* value) {
  if (kind == kInt64) {
    if (sqlite_->bind_int64(stmt_, index, *static_cast<const int64_t*>(value)) != SQLITE_OK)
      throw CacheError("StatementHelper::bindField: cannot bind sqlite3_int64 value");
    return;
  }
  if (kind != kString) throw std::logic_error("StatementHelper::bindField: not implemented bind method");
  const std::string& text = *static_cast<const std::string*>(value);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw CacheError("StatementHelper::bindField: cannot allocate memory for valueString");
  // The terminating zero is copied but not counted in the bind: "abc" copies 4 bytes and binds 3.
  std::memcpy(copy, text.c_str(), text.size() + 1);
  // SQLite frees the copy, also when the bind fails.
  if (sqlite_->bind_text(stmt_, index, copy, static_cast<int>(text.size()), std::free) != SQLITE_OK)
    throw CacheError("StatementHelper::bindField: cannot bind text value");
}

void StatementHelper::bindFields(std::initializer_list<Field> fields) {
  int index = 1;
  for (const Field& field : fields) {
    // A kEnd field ends the list early; the fields after it are not bound.
    if (field.kind == kEnd) break;
    bindField(index++, field.kind, field.value);
  }
}

int StatementHelper::step() { return sqlite_->step(stmt_); }

int64_t StatementHelper::getInt64(int column) { return sqlite_->column_int64(stmt_, column); }

std::string StatementHelper::getString(int column) {
  const unsigned char* text = sqlite_->column_text(stmt_, column);
  // Copied at once, because SQLite's pointer does not outlast the next step or reset.
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
