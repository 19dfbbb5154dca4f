/*
 * Keeps the upload queue in one SQLite table through prepared statements. A caller opens the file
 * with getDatabase and then works on that connection; the table must exist before rows are
 * touched, which setupUploadedFileTableForDatabase sees to. The id returned by an insert, or read
 * back by a select, names the row in later updates and deletes. Nothing is kept here between
 * calls, and a failure is logged and returned as false or no value.
 */
#include "nas-app/transfer/DbHelper.h"

#include "platform/Log.h"

namespace {

// The column order matters: selectUploadedFile uses "select *" and reads by position, from id at 0
// to disk_name at 7. As an integer primary key, id is SQLite's rowid, which is why lastInsertRowId
// gives it.
constexpr const char* kCreateTable =
    "create table if not exists uploaded_file(id integer primary key, source text, url text, sent integer, "
    "size integer, deviceId integer, user text, disk_name text)";
constexpr const char* kInsert =
    "insert into uploaded_file(source, url, sent, size, deviceId, user, disk_name) values(?,?,?,?,?,?,?)";
constexpr const char* kSelectOfUser = "select * from uploaded_file where user=? order by id";
constexpr const char* kSelectOfUserOnDevice = "select * from uploaded_file where user=? and deviceId=? order by id";
constexpr const char* kUpdateSent = "update uploaded_file set sent=? where id=?";
constexpr const char* kDelete = "delete from uploaded_file where id=?";

void log(const std::string& line) { platform::Log::write(line); }

// Runs a one-row-changing statement with an id as its last parameter.
bool runWithId(platform::Sqlite& db, const char* sql, std::optional<int64_t> first, int64_t id) {
  auto statement = db.prepare(sql);
  if (!statement) return false;
  // With first given, it takes parameter 1 and id takes 2; without it, id takes 1. True means the
  // statement ran to its end, which SQLite also reports when no row has that id.
  int index = 1;
  if (first && !statement->bind(index++, *first)) return false;
  return statement->bind(index, id) && statement->step() == platform::Sqlite::Statement::Step::kDone;
}

}  // namespace

std::string DbHelper::databasePath(const std::string& documentsDirectory) {
  return documentsDirectory + "/" + kDatabaseName;
}

std::optional<platform::Sqlite> DbHelper::getDatabase(const std::string& path) {
  auto db = platform::Sqlite::open(path);
  if (!db) {
    log("Failed to open. Error: " + path);
    return db;
  }
  // Another connection to the file (a process that was killed mid-write,
  // a reader) holds its lock only briefly: wait for it rather than fail.
  db->exec("pragma busy_timeout = 5000");
  return db;
}

bool DbHelper::setupUploadedFileTableForDatabase(platform::Sqlite& db) {
  const auto version = db.userVersion();
  if (!version) {
    log("Table not added. Error: " + db.lastError());
    return false;
  }
  if (*version > 0) {
    log("the same database version");
  } else {
    // A new file reads as user_version 0 and comes this way too; "if exists" makes the drop do
    // nothing there.
    log("old database");
    if (db.setUserVersion(kUserVersion) && !db.exec("drop table if exists uploaded_file"))
      log("Table not removed. Error: " + db.lastError());
  }
  // Runs after both branches, since a file already at version 1 may lack the table; an existing
  // table is left as it is.
  if (!db.exec(kCreateTable)) {
    log("Table not added. Error: " + db.lastError());
    return false;
  }
  log("Table successfully added");
  return true;
}

std::optional<int64_t> DbHelper::insertUploadedFile(platform::Sqlite& db, const std::string& source,
                                                    const std::string& url, uint64_t sent, uint64_t size, int deviceId,
                                                    const std::string& user, const std::string& diskName) {
  auto statement = db.prepare(kInsert);
  // The chain stops at the first failed bind, so step never runs with a parameter left out. SQLite
  // integers are signed 64-bit, hence the casts of sent and size.
  const bool ok = statement && statement->bindText(1, source) && statement->bindText(2, url) &&
                  statement->bind(3, static_cast<int64_t>(sent)) && statement->bind(4, static_cast<int64_t>(size)) &&
                  statement->bind(5, static_cast<int64_t>(deviceId)) && statement->bindText(6, user) &&
                  statement->bindText(7, diskName) && statement->step() == platform::Sqlite::Statement::Step::kDone;
  if (!ok) {
    log("Failed to queue upload. Error: " + db.lastError());
    return std::nullopt;
  }
  // Read at once, because a further insert on this connection would replace the value.
  return db.lastInsertRowId();
}

std::optional<std::vector<UploadedFile>> DbHelper::selectUploadedFile(platform::Sqlite& db, const std::string& user,
                                                                      int deviceId) {
  // The two statements differ in their number of parameters, so the same test on -1 decides below
  // whether parameter 2 is bound.
  auto statement = db.prepare(deviceId == -1 ? kSelectOfUser : kSelectOfUserOnDevice);
  if (!statement || !statement->bindText(1, user) ||
      (deviceId != -1 && !statement->bind(2, static_cast<int64_t>(deviceId)))) {
    log("Results nil: error=" + db.lastError());
    return std::nullopt;
  }
  std::vector<UploadedFile> rows;
  for (;;) {
    const auto step = statement->step();
    if (step == platform::Sqlite::Statement::Step::kDone) break;
    // An error part way discards the rows read so far: the caller gets the whole list or no value.
    // An empty list means the query worked and found nothing.
    if (step == platform::Sqlite::Statement::Step::kError || statement->columnCount() < 8) {
      log("Results nil: error=" + db.lastError());
      return std::nullopt;
    }
    UploadedFile row;
    row.id = statement->columnInt(0);
    row.source = statement->columnText(1);
    row.url = statement->columnText(2);
    row.sent = statement->columnInt(3);
    row.size = statement->columnInt(4);
    row.deviceId = static_cast<int>(statement->columnInt(5));
    row.user = statement->columnText(6);
    row.diskName = statement->columnText(7);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool DbHelper::updateUploadedFile(platform::Sqlite& db, int64_t id, int64_t sent) {
  const bool ok = runWithId(db, kUpdateSent, sent, id);
  log(ok ? "Row value sent=" + std::to_string(sent) + " updated for uploadId=" + std::to_string(id)
         : "Failed to update row for uploadId=" + std::to_string(id) + " error:" + db.lastError());
  return ok;
}

bool DbHelper::deleteUploadedFile(platform::Sqlite& db, int64_t id) {
  const bool ok = runWithId(db, kDelete, std::nullopt, id);
  log(ok ? "Row deleted for uploadId=" + std::to_string(id)
         : "Failed to delete row for uploadId=" + std::to_string(id) + " error:" + db.lastError());
  return ok;
}
