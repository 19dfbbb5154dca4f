/*
 * Wraps SQLite's C handles in two move-only owners, one for the connection and one for a prepared
 * statement. A statement comes from prepare(), is bound, then stepped, and needs reset() before it
 * is bound and run again. A moved-from object holds null, which finalize and close accept as
 * nothing to do, so the destructors need no check.
 */
#include "platform/Sqlite.h"

#include <utility>

namespace platform {

using Statement = Sqlite::Statement;

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalize the statement and then keep the dead pointer.
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

bool Statement::bind(int index, int64_t value) {
  return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}
bool Statement::bind(int index, double value) {
  return sqlite3_bind_double(statement_, index, value) == SQLITE_OK;
}
bool Statement::bindText(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string may end before
  // step(). The length is passed along, so a NUL inside does not cut the text.
  return sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}
bool Statement::bindBlob(int index, const std::string& bytes) {
  return sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}
bool Statement::bindNull(int index) { return sqlite3_bind_null(statement_, index) == SQLITE_OK; }

Statement::Step Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return Step::kRow;
    case SQLITE_DONE: return Step::kDone;
    // Whatever is neither a row nor the end lands here, a busy or locked database included.
    default: return Step::kError;
  }
}

bool Statement::reset() {
  sqlite3_clear_bindings(statement_);
  // sqlite3_reset repeats the error of the last step, so false can mean that the previous run
  // failed; the statement is reset all the same.
  return sqlite3_reset(statement_) == SQLITE_OK;
}

int Statement::columnCount() const { return sqlite3_column_count(statement_); }
bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
int64_t Statement::columnInt(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::columnText(int column) const {
  // The text is fetched before its length: the fetch may convert the value to UTF-8, and the byte
  // count must be that of the converted text. NULL gives "", so ask isNull to tell it from empty
  // text.
  const auto* text = sqlite3_column_text(statement_, column);
  const int length = sqlite3_column_bytes(statement_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) : "";
}

std::string Statement::columnBlob(int column) const {
  // SQLite returns a null pointer for a zero-length blob as well as for NULL; both give "".
  const void* blob = sqlite3_column_blob(statement_, column);
  const int length = sqlite3_column_bytes(statement_, column);
  return blob ? std::string(static_cast<const char*>(blob), static_cast<std::size_t>(length)) : "";
}

std::optional<Sqlite> Sqlite::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle, which has to be closed.
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  return Sqlite(db);
}

Sqlite::Sqlite(Sqlite&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Sqlite& Sqlite::operator=(Sqlite&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 waits for the statements still alive before it really closes.
Sqlite::~Sqlite() { sqlite3_close_v2(db_); }

bool Sqlite::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<Statement> Sqlite::prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // Compiles the first statement of the text only. Blank or comment-only text succeeds with a null
  // statement, which counts as a failure here.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK ||
      !statement) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  return Statement(statement);
}

std::optional<int> Sqlite::userVersion() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement || statement->step() != Statement::Step::kRow) return std::nullopt;
  return static_cast<int>(statement->columnInt(0));
}

bool Sqlite::setUserVersion(int version) { return exec("PRAGMA user_version = " + std::to_string(version)); }

int64_t Sqlite::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Sqlite::changes() const { return sqlite3_changes(db_); }
std::string Sqlite::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

}  // namespace platform
