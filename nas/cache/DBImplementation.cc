/*
 * Keeps the cache's metadata in one SQLite connection: a row per entry in cache, a row per stored
 * byte range in cache_content. connect must succeed before any query, as it opens the file,
 * creates or upgrades the tables and adds the indexes. One mutex guards the connection and its
 * cached statements; runLocked, findRowLocked and contentsLocked expect it held, while listRows
 * and sumLocked take it themselves. Queries copy their results into new row objects, so nothing
 * handed to a caller depends on a statement. Only rows are handled here, never the files holding
 * the bytes.
 */
#include "nas/cache/DBImplementation.h"

#include <unistd.h>

#include "nas/cache/CacheError.h"
#include "nas/cache/StatementCache.h"
#include "nas/cache/StatementHelper.h"
#include "core/registry/factory.h"

namespace {

using Field = StatementHelper::Field;

const char kCreateCache[] =
    "create table if not exists cache (id integer primary key autoincrement, landevice_id "
    "integer, meta_type integer, path text, name text, content_type text, timestamp integer, "
    "size integer, cached_size integer, cache_timestamp integer, read_timestamp integer, "
    "stat_timestamp integer)";
const char kCreateContent[] =
    "create table if not exists cache_content (id integer primary key autoincrement, cache_id "
    "integer references cache (id), pos integer, size integer)";
// Has the same columns as kCreateCache and must change with it, since the rebuilt table takes the
// old one's place.
const char kCreateCacheNew[] =
    "create table cache_new (id integer primary key autoincrement, landevice_id integer, "
    "meta_type integer, path text, name text, content_type text, timestamp integer, size "
    "integer, cached_size integer, cache_timestamp integer, read_timestamp integer, "
    "stat_timestamp integer)";
const char kCreateContentNew[] =
    "create table cache_content_new (id integer primary key autoincrement, cache_id integer "
    "references cache (id), pos integer, size integer)";
// The id is copied too, so that after a rebuild cache_id still points at the right entry and a
// piece keeps the id its part file is named by.
const char kRowColumns[] =
    "id, landevice_id, meta_type, path, name, content_type, timestamp, size, cached_size, "
    "cache_timestamp, read_timestamp, stat_timestamp";
const char kContentColumns[] = "id, cache_id, pos, size";
// readRow takes the columns by index, so their order here and there must match.
const char kSelectRows[] =
    "select id, landevice_id, meta_type, path, name, content_type, timestamp, size, "
    "cached_size, cache_timestamp, read_timestamp, stat_timestamp from cache";
// Picks pieces that overlap a half-open range. A piece at 100 of size 50 ends at 150: a range
// starting at 149 finds it, one starting at 150 does not.
const char kSelectContents[] =
    "select id, cache_id, pos, size from cache_content where cache_id = ? and (pos + size) > ? "
    "and pos < ? order by pos";

DBInterface::RowPtr readRow(StatementHelper& st) {
  auto row = std::make_shared<DBInterface::CacheRow>();
  row->id = st.getInt64(0);
  row->landevice_id = st.getInt64(1);
  row->meta_type = st.getInt64(2);
  row->path = st.getString(3);
  row->name = st.getString(4);
  row->content_type = st.getString(5);
  row->timestamp = st.getInt64(6);
  row->size = st.getInt64(7);
  row->cached_size = st.getInt64(8);
  row->cache_timestamp = st.getInt64(9);
  row->read_timestamp = st.getInt64(10);
  row->stat_timestamp = st.getInt64(11);
  return row;
}

DBInterface::PiecePtr readPiece(StatementHelper& st) {
  auto piece = std::make_shared<DBInterface::CacheContentRow>();
  piece->id = st.getInt64(0);
  piece->cache_id = st.getInt64(1);
  piece->pos = st.getInt64(2);
  piece->size = st.getInt64(3);
  return piece;
}

std::vector<DBInterface::PiecePtr> readPieces(StatementHelper& st) {
  std::vector<DBInterface::PiecePtr> pieces;
  while (st.step() == SQLITE_ROW) pieces.push_back(readPiece(st));
  return pieces;
}

// Turns an unexpected SQLite result into a CacheError that carries the result code.
void mustBe(int rc, int wanted, const std::string& text) {
  if (rc != wanted) throw CacheError(text, rc);
}

}  // namespace

// Members are initialized in the order the class declares them, so sqlite_ has to be declared
// before statements_, which is built from it.
DBImplementation::DBImplementation(std::string path, std::shared_ptr<SQLiteInterface> sqlite)
    : path_(std::move(path)), sqlite_(std::move(sqlite)), statements_(new StatementCache(sqlite_)) {}

DBImplementation::~DBImplementation() = default;

// For statements that return no rows: SQLITE_DONE is the one accepted result. mutex_ must be held.
void DBImplementation::runLocked(const std::string& sql, const std::string& text) {
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, sql);
  mustBe(st.step(), SQLITE_DONE, text);
}

void DBImplementation::openLocked() {
  int rc = sqlite_->open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle must be closed as
    // well.
    if (db_) sqlite_->close(db_);
    db_ = nullptr;
    throw CacheError("connect: cannot open or create database", rc);
  }
  // The writer thread and the loop thread share this connection; other
  // processes (the CLI) may hold the file briefly.
  sqlite_->busy_timeout(db_, 5000);
  {
    StatementHelper st(sqlite_);
    st.prepare(db_, "PRAGMA journal_mode = WAL");
    rc = st.step();
    if (rc != SQLITE_ROW) throw CacheError("connect: cannot open or create database", rc);
  }
  {
    StatementHelper st(sqlite_);
    // In WAL mode this setting saves a sync on each commit. A power loss may undo the latest
    // commits but does not corrupt the database.
    st.prepare(db_, "PRAGMA synchronous = NORMAL");
    st.step();
  }
  StatementHelper check(sqlite_);
  check.prepare(db_, "PRAGMA quick_check");
  // A sound database answers with the single row "ok"; otherwise the rows describe the damage, and
  // that is reported as SQLITE_CORRUPT. The handle stays open after this error until disconnect,
  // which recreate calls first.
  rc = check.step();
  if (rc != SQLITE_ROW || check.getString(0) != "ok")
    throw CacheError("connect: database is corrupt", rc == SQLITE_ROW ? SQLITE_CORRUPT : rc);
}

// The order matters: the upgrade probes a table that must exist, and the indexes come last because
// an old table gains meta_type only in the upgrade and a rebuild drops a table together with its
// indexes. The lock is released after opening because each later step takes it again.
void DBImplementation::connect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    openLocked();
  }
  createTables();
  upgradeTables();
  createIndexes();
}

void DBImplementation::disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Prepared statements belong to the connection, so they go before it is closed.
  statements_->clear();
  if (db_) sqlite_->close(db_);
  db_ = nullptr;
}

// Starts again with empty tables; every entry and piece row is lost, so the caller has to clear
// the part files too.
void DBImplementation::recreate() {
  disconnect();
  // The side files go with the database, since a log left from the old file must not meet the new
  // one. A file that is not there is no error, so the results are ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path_ + suffix).c_str());
  connect();
}

// An existing table is left as it is, even with older columns; upgradeTables deals with those.
void DBImplementation::createTables() {
  std::lock_guard<std::mutex> lock(mutex_);
  runLocked(kCreateCache, "createTables: cannot create cache table - step failed");
  runLocked(kCreateContent, "createTables: cannot create cache_content table - step failed");
}

// cache_key serves the three conditions of findRowLocked, cache_read the ordering by
// read_timestamp, and cache_content_piece the pieces of one entry in order of position. None is
// unique, so the database itself does not prevent two rows for one key.
void DBImplementation::createIndexes() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string text = "createIndexes: cannot create index";
  runLocked("create index if not exists cache_key on cache (path, landevice_id, meta_type)", text);
  runLocked("create index if not exists cache_read on cache (read_timestamp)", text);
  runLocked("create index if not exists cache_content_piece on cache_content (cache_id, pos)",
            text);
}

// SQLite keeps the text of each create statement in sqlite_master, and that text is searched for
// the keyword. A table that is not found counts as having it, so no rebuild is tried on it.
bool DBImplementation::hasAutoincrement(const char* table) {
  StatementHelper st(sqlite_);
  st.prepare(db_, "select sql from sqlite_master where type = 'table' and name = ?");
  const std::string name = table;
  st.bindFields({{StatementHelper::kString, &name}, {StatementHelper::kEnd, nullptr}});
  if (st.step() != SQLITE_ROW) return true;
  std::string sql = st.getString(0);
  // The stored text keeps the case it was written in. The cast is needed because tolower is
  // undefined for negative char values.
  for (char& c : sql) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return sql.find("autoincrement") != std::string::npos;
}

// SQLite cannot add autoincrement to an existing table, so the rows move to a new one: for cache,
// fill cache_new, drop cache, rename cache_new to cache. The caller must have a transaction open,
// or a kill between drop and rename would leave no table of that name. The names are joined into
// the SQL because identifiers cannot be bound, so they must be constants.
void DBImplementation::rebuildWithAutoincrement(const char* table, const char* createNew,
                                                const char* columns) {
  const std::string text = "upgradeTables: cannot rebuild table";
  const std::string name = table;
  runLocked(createNew, text);
  runLocked("insert into " + name + "_new (" + columns + ") select " + columns + " from " + name,
            text);
  runLocked("drop table " + name, text);
  runLocked("alter table " + name + "_new rename to " + name, text);
}

void DBImplementation::upgradeTables() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays an error if preparing throws, which is what happens when the column is missing. An empty
  // table gives SQLITE_DONE and counts as up to date.
  int probe = SQLITE_ERROR;
  try {
    StatementHelper st(sqlite_);
    st.prepare(db_, "select meta_type from cache");
    probe = st.step();
  } catch (const CacheError&) {
  }
  if (probe != SQLITE_ROW && probe != SQLITE_DONE) {
    runLocked("alter table cache add column meta_type interger",
              "upgradeTables: cannot upgrade cache table - alter step failed");
    // Rows older than the column become type 1, so findThumbnail finds them and findFile does not.
    runLocked("update cache set meta_type = 1",
              "upgradeTables: cannot upgrade cache table - upgrade step failed");
  }
  if (hasAutoincrement("cache") && hasAutoincrement("cache_content")) return;
  // Ids of the old tables may have been reused; from here on they never are.
  runLocked("begin immediate", "upgradeTables: cannot rebuild table");
  try {
    // Asked again for each table, since only one of the two may need the rebuild.
    if (!hasAutoincrement("cache")) rebuildWithAutoincrement("cache", kCreateCacheNew, kRowColumns);
    if (!hasAutoincrement("cache_content"))
      rebuildWithAutoincrement("cache_content", kCreateContentNew, kContentColumns);
    runLocked("commit", "upgradeTables: cannot rebuild table");
  } catch (const CacheError&) {
    // The result of the rollback is ignored so that the caller gets the error that caused it.
    StatementHelper rollback(sqlite_);
    rollback.prepare(db_, "rollback");
    rollback.step();
    throw;
  }
}

// The statement is the caller's so that it can stay on its row after the return; findWithContents
// relies on this. mutex_ must be held. Gives null when no row matches.
DBInterface::RowPtr DBImplementation::findRowLocked(StatementHelper& st, const std::string& path,
                                                    int64_t landeviceId, int64_t metaType) {
  static const std::string sql = std::string(kSelectRows) + " where path = ? and landevice_id = ? and meta_type = ?";
  st.reuse(*statements_, db_, sql);
  st.bindFields({{StatementHelper::kString, &path},
                 {StatementHelper::kInt64, &landeviceId},
                 {StatementHelper::kInt64, &metaType},
                 {StatementHelper::kEnd, nullptr}});
  if (st.step() != SQLITE_ROW) return nullptr;
  return readRow(st);
}

DBInterface::RowPtr DBImplementation::findRow(const std::string& path, int64_t landeviceId,
                                              int64_t metaType) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  return findRowLocked(st, path, landeviceId, metaType);
}

// Type 0 holds listings as well as files; listListings tells them apart by content type.
DBInterface::RowPtr DBImplementation::findFile(const std::string& path, int64_t landeviceId) {
  return findRow(path, landeviceId, 0);
}

DBInterface::RowPtr DBImplementation::findThumbnail(const std::string& path, int64_t landeviceId) {
  return findRow(path, landeviceId, 1);
}

// Reads an entry and the pieces of a range that pick chooses after seeing the row. pick runs with
// mutex_ held, so it must not call back into this object. When there is no row, or pick returns
// false, *pieces is left as it was.
DBInterface::RowPtr DBImplementation::findWithContents(const std::string& path, int64_t landeviceId,
                                                       int64_t metaType, const RangePick& pick,
                                                       std::vector<PiecePtr>* pieces) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One read transaction, the shared lock taken and dropped once, with no
  // begin and commit to run: the row's statement, its row read but not
  // reset, holds SQLite's implicit transaction open while the pieces are
  // read, until st goes.
  StatementHelper st(sqlite_);
  RowPtr row = findRowLocked(st, path, landeviceId, metaType);
  int64_t offset = 0, length = 0;
  if (row && pick(*row, &offset, &length)) *pieces = contentsLocked(*row, offset, length);
  return row;
}

// A negative length asks for all pieces of the entry. Otherwise pieces that overlap the range come
// back whole, not cut to it: offset 100 and length 50 return a piece at 140 of size 20.
std::vector<DBInterface::PiecePtr> DBImplementation::contentsLocked(const CacheRow& row, int64_t offset,
                                                                    int64_t length) {
  StatementHelper st(sqlite_);
  if (length < 0) {
    st.reuse(*statements_, db_, "select id, cache_id, pos, size from cache_content where cache_id = ? order by pos");
    st.bindFields({{StatementHelper::kInt64, &row.id}, {StatementHelper::kEnd, nullptr}});
    return readPieces(st);
  }
  const int64_t end = offset + length;
  st.reuse(*statements_, db_, kSelectContents);
  st.bindFields({{StatementHelper::kInt64, &row.id},
                 {StatementHelper::kInt64, &offset},
                 {StatementHelper::kInt64, &end},
                 {StatementHelper::kEnd, nullptr}});
  return readPieces(st);
}

std::vector<DBInterface::PiecePtr> DBImplementation::contents(const CacheRow& row, int64_t offset,
                                                              int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  return contentsLocked(row, offset, length);
}

// Finds the piece that begins before position and ends at or after it, which is the one an append
// could extend. For position 100, a piece at 60 of size 40 matches, since 100 is greater than 99;
// one ending at 99 or starting at 100 does not. Position 0 gives null, as no piece begins before
// it.
DBInterface::PiecePtr DBImplementation::findContentReaching(int64_t cacheId, int64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  const int64_t before = position - 1;
  st.reuse(*statements_, db_, kSelectContents);
  st.bindFields({{StatementHelper::kInt64, &cacheId},
                 {StatementHelper::kInt64, &before},
                 {StatementHelper::kInt64, &position},
                 {StatementHelper::kEnd, nullptr}});
  if (st.step() != SQLITE_ROW) return nullptr;
  return readPiece(st);
}

// Binds the integers first, from parameter 1, and then the text, so the SQL must number its
// parameters that way. Takes mutex_ itself.
std::vector<DBInterface::RowPtr> DBImplementation::listRows(const std::string& sql,
                                                            std::initializer_list<int64_t> ints,
                                                            const std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, sql);
  int index = 1;
  // A reference, so the address bound is that of the list's own element, which lives until the
  // call returns.
  for (const int64_t& value : ints) st.bindField(index++, StatementHelper::kInt64, &value);
  if (text) st.bindField(index, StatementHelper::kString, text);
  std::vector<RowPtr> rows;
  while (st.step() == SQLITE_ROW) rows.push_back(readRow(st));
  return rows;
}

std::vector<DBInterface::RowPtr> DBImplementation::listFiles() {
  return listRows(std::string(kSelectRows) + " where meta_type = ?", {0}, nullptr);
}

std::vector<DBInterface::RowPtr> DBImplementation::listThumbnails() {
  return listRows(std::string(kSelectRows) + " where meta_type = ?", {1}, nullptr);
}

std::vector<DBInterface::RowPtr> DBImplementation::listAll() {
  return listRows(kSelectRows, {}, nullptr);
}

// Returns every type of row below the prefix, miniatures included. With "/a/" it finds "/a/b" but
// neither "/a" nor "/ab", so the caller must supply the closing slash.
std::vector<DBInterface::RowPtr> DBImplementation::listBelow(const std::string& prefix,
                                                             int64_t landeviceId) {
  // substr, not LIKE: the path is user text and may hold % or _.
  return listRows(std::string(kSelectRows) + " where landevice_id = ?1 and substr(path, 1, length(?2)) = ?2",
                  {landeviceId}, &prefix);
}

std::vector<DBInterface::RowPtr> DBImplementation::listListings(int64_t landeviceId) {
  // The open ends also match a type with parameters, such as "application/json; charset=utf-8".
  const std::string pattern = "%application/json%";
  return listRows(std::string(kSelectRows) + " where landevice_id = ?1 and meta_type = 0 and content_type like ?2",
                  {landeviceId}, &pattern);
}

// The least recently read entries come first. The type goes into the pattern as it is, so a % or _
// in it would act as a wildcard.
std::vector<DBInterface::RowPtr> DBImplementation::listWithContentTypeNotLike(
    const std::string& type) {
  const std::string pattern = "%" + type + "%";
  return listRows(std::string(kSelectRows) + " where content_type not like ? order by read_timestamp",
                  {}, &pattern);
}

// Does not use listRows, which binds integers before text, while here the count follows the
// pattern. SQLite takes a negative limit as no limit.
std::vector<DBInterface::RowPtr> DBImplementation::listWithContentTypeNotLike(
    const std::string& type, int64_t count) {
  const std::string pattern = "%" + type + "%";
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, std::string(kSelectRows) +
                      " where content_type not like ? order by read_timestamp limit ?");
  st.bindField(1, StatementHelper::kString, &pattern);
  st.bindField(2, StatementHelper::kInt64, &count);
  std::vector<RowPtr> rows;
  while (st.step() == SQLITE_ROW) rows.push_back(readRow(st));
  return rows;
}

// Gives 0 both for an id that is gone and for an entry of the excluded type, so the result can go
// straight into a running total. Its condition must stay the same as in
// getCachedSizeSumWithContentTypeNotLike, or that total would drift from the sum.
int64_t DBImplementation::getCachedSizeOfWithContentTypeNotLike(int64_t id,
                                                                const std::string& type) {
  const std::string pattern = "%" + type + "%";
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, "select cached_size from cache where id = ? and content_type not like ?");
  st.bindFields({{StatementHelper::kInt64, &id},
                 {StatementHelper::kString, &pattern},
                 {StatementHelper::kEnd, nullptr}});
  int rc = st.step();
  if (rc == SQLITE_DONE) return 0;
  mustBe(rc, SQLITE_ROW, "getCachedSizeOfWithContentTypeNotLike: cannot step select statement");
  return st.getInt64(0);
}

// Takes mutex_ itself, so it must not be called with the lock held. A sum without group by returns
// one row even when nothing matches; its value is then null, which SQLite converts to the integer
// 0.
int64_t DBImplementation::sumLocked(const std::string& sql, const std::string* text,
                                    const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, sql);
  if (text) st.bindField(1, StatementHelper::kString, text);
  mustBe(st.step(), SQLITE_ROW, error);
  return st.getInt64(0);
}

int64_t DBImplementation::getCachedSizeSum() {
  return sumLocked("select sum(cached_size) from cache", nullptr,
                   "getCachedSizeSum: cannot step select statement");
}

int64_t DBImplementation::getCachedSizeSumWithContentTypeNotLike(const std::string& type) {
  const std::string pattern = "%" + type + "%";
  return sumLocked("select sum(cached_size) from cache where content_type not like ?", &pattern,
                   "getCachedSizeSumWithContentTypeNotLike: cannot step select statement");
}

// Inserts without looking for an existing row of the same key, and ignores any id the row already
// has.
void DBImplementation::storeFileInCache(CacheRow& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_,
             "insert into cache (landevice_id, meta_type, path, name, content_type, timestamp, "
             "size, cached_size, cache_timestamp, read_timestamp, stat_timestamp) values (?, ?, "
             "?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bindFields({{StatementHelper::kInt64, &row.landevice_id},
                 {StatementHelper::kInt64, &row.meta_type},
                 {StatementHelper::kString, &row.path},
                 {StatementHelper::kString, &row.name},
                 {StatementHelper::kString, &row.content_type},
                 {StatementHelper::kInt64, &row.timestamp},
                 {StatementHelper::kInt64, &row.size},
                 {StatementHelper::kInt64, &row.cached_size},
                 {StatementHelper::kInt64, &row.cache_timestamp},
                 {StatementHelper::kInt64, &row.read_timestamp},
                 {StatementHelper::kInt64, &row.stat_timestamp},
                 {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "storeFileInCache: cannot step insert statement");
  // The last id belongs to the connection, not to the statement, so it must be read before mutex_
  // lets another thread insert.
  row.id = sqlite_->last_insert_rowid(db_);
}

bool DBImplementation::storeFileContent(CacheContentRow& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  // One statement, so an entry removed meanwhile by another thread gets no
  // piece.
  st.reuse(*statements_, db_,
             "insert into cache_content (cache_id, pos, size) select ?, ?, ? where exists "
             "(select 1 from cache where id = ?)");
  // cache_id is bound twice: once as the value to insert, once for the check that the entry
  // exists.
  st.bindFields({{StatementHelper::kInt64, &piece.cache_id},
                 {StatementHelper::kInt64, &piece.pos},
                 {StatementHelper::kInt64, &piece.size},
                 {StatementHelper::kInt64, &piece.cache_id},
                 {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "storeFileContent: cannot step insert statement");
  // When nothing was inserted, last_insert_rowid would still return the id of some earlier insert,
  // so the change count decides. An id of 0 and a false result mean the entry is gone.
  piece.id = sqlite_->changes(db_) == 1 ? sqlite_->last_insert_rowid(db_) : 0;
  return piece.id != 0;
}

// meta_type is not written either, so an entry keeps the type it was inserted with. An id that no
// longer exists changes nothing and raises no error.
void DBImplementation::updateFileInCache(const CacheRow& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  // cached_size belongs to the writer: a caller's row object may be stale.
  st.reuse(*statements_, db_,
             "update cache set landevice_id = ?, path = ?, name = ?, content_type = ?, timestamp "
             "= ?, size = ?, cache_timestamp = ?, read_timestamp = ?, stat_timestamp = ? where id "
             "= ?");
  st.bindFields({{StatementHelper::kInt64, &row.landevice_id},
                 {StatementHelper::kString, &row.path},
                 {StatementHelper::kString, &row.name},
                 {StatementHelper::kString, &row.content_type},
                 {StatementHelper::kInt64, &row.timestamp},
                 {StatementHelper::kInt64, &row.size},
                 {StatementHelper::kInt64, &row.cache_timestamp},
                 {StatementHelper::kInt64, &row.read_timestamp},
                 {StatementHelper::kInt64, &row.stat_timestamp},
                 {StatementHelper::kInt64, &row.id},
                 {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "updateFileInCache: cannot step update statement");
}

// False means the piece's row was removed in the meantime. SQLite counts a matched row as changed
// even when its values stay the same, so repeating an update still gives true.
bool DBImplementation::updateFileContent(const CacheContentRow& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, "update cache_content set pos = ?, size = ? where id = ?");
  st.bindFields({{StatementHelper::kInt64, &piece.pos},
                 {StatementHelper::kInt64, &piece.size},
                 {StatementHelper::kInt64, &piece.id},
                 {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "updateFileContent: cannot step update statement");
  return sqlite_->changes(db_) == 1;
}

// Sums the pieces afresh instead of adding a difference, so calling it again does no harm: pieces
// of 100 and 50 bytes give 150, no pieces give 0. Both statements run under one hold of mutex_, so
// no other thread can change a piece between them. The caller's row is updated only after the
// database is.
void DBImplementation::updateCachedSize(CacheRow& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t sum = 0;
  {
    StatementHelper st(sqlite_);
    st.reuse(*statements_, db_, "select sum(size) from cache_content where cache_id = ?");
    st.bindFields({{StatementHelper::kInt64, &row.id}, {StatementHelper::kEnd, nullptr}});
    mustBe(st.step(), SQLITE_ROW, "updateCachedSize: cannot step select statement");
    sum = st.getInt64(0);
  }
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, "update cache set cached_size = ? where id = ?");
  st.bindFields({{StatementHelper::kInt64, &sum},
                 {StatementHelper::kInt64, &row.id},
                 {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "updateCachedSize: cannot step update statement");
  row.cached_size = sum;
}

// The pieces go first: the two deletes are separate commits unless a transaction is open, and a
// kill between them leaves an entry without pieces, not pieces without an entry.
void DBImplementation::deleteFileInCache(const CacheRow& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    StatementHelper st(sqlite_);
    st.reuse(*statements_, db_, "delete from cache_content where cache_id = ?");
    st.bindFields({{StatementHelper::kInt64, &row.id}, {StatementHelper::kEnd, nullptr}});
    mustBe(st.step(), SQLITE_DONE,
           "deleteFileInCache: cannot step delete (cache_content) statement");
  }
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, "delete from cache where id = ?");
  st.bindFields({{StatementHelper::kInt64, &row.id}, {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "deleteFileInCache: cannot step delete (cache) statement");
}

// Leaves the entry's cached_size unchanged; it is right again only after updateCachedSize.
void DBImplementation::deleteFileContent(const CacheContentRow& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  StatementHelper st(sqlite_);
  st.reuse(*statements_, db_, "delete from cache_content where id = ?");
  st.bindFields({{StatementHelper::kInt64, &piece.id}, {StatementHelper::kEnd, nullptr}});
  mustBe(st.step(), SQLITE_DONE, "deleteFileContent: cannot step delete statement");
}

// Removes pieces that no lookup by entry could reach any more.
void DBImplementation::deleteOrphanContents() {
  std::lock_guard<std::mutex> lock(mutex_);
  runLocked("delete from cache_content where cache_id not in (select id from cache)",
            "deleteOrphanContents: cannot step delete statement");
}

// The static object registers the class on the first call, and further calls do nothing.
void registerDBImplementation() {
  static papa::registra<DBInterface, DBImplementation, std::string, 2, std::string,
                        std::shared_ptr<SQLiteInterface>>
      registration("DBImplementation");
}
