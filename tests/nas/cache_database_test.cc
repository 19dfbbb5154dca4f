// The cache database over real files: tables, the upgrade probe, range
// queries, the content-type filter, error texts; recovery of files that
// cannot serve; diskOf, dropParentListing and part names.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "cache_store_fixture.h"
#include "nas/cache/CacheError.h"

namespace {

using nastest::addEntry;

// Exercises the cache database on real files in a temporary folder, one folder for each test. The
// tests act through the cache and its database interface, then often look at the result from
// outside, with the sqlite3 shell run through this function or with a second SQLite connection, so
// they see what was really committed. Upgrade, recovery and clean-up happen while a store is
// opened, which is why many tests reset cache_, change the files and open the folder again. Tests
// that store bytes start the writer first and wait for drained before they look. Shell output is
// compared as text, so expected values end in a newline.
std::string sh(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
  if (p) pclose(p);
  return out;
}

// Holds the folder, the database path and the open cache. A test may close and reopen cache_ as
// often as it likes on the same folder.
class CacheDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char pattern[] = "/tmp/nas_cache_db.XXXXXX";
    dir_ = mkdtemp(pattern);
    db_ = dir_ + "/cache.db";
  }
  void TearDown() override {
    // The cache is closed before its folder is deleted, so it does not work on files that are
    // gone.
    cache_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  // The statement sits inside double quotes for the shell, so SQL text values in it must use
  // single quotes.
  std::string sql(const std::string& statement) {
    return sh("sqlite3 " + db_ + " \"" + statement + "\"");
  }
  // Two 10-byte pieces, at 0 and 10, for the entry of row.
  static bool addTwoPieces(DBInterface& db, const DBInterface::CacheRow& row) {
    for (int64_t pos : {0, 10}) {
      // Only rows are written here; no part files exist for these pieces.
      DBInterface::CacheContentRow piece;
      piece.cache_id = row.id;
      piece.pos = pos;
      piece.size = 10;
      if (!db.storeFileContent(piece)) return false;
    }
    return true;
  }
  std::string dir_, db_;
  std::shared_ptr<CacheStore> cache_;
};

TEST_F(CacheDatabaseTest, NewFileGetsBothTablesInWalMode) {
  cache_ = nastest::openStore(dir_);
  EXPECT_EQ(sql("select name from sqlite_master where type='table' and name like 'cache%' order by name"),
            "cache\ncache_content\n");
  // WAL mode is recorded in the database file, so the separate shell process sees it as well.
  EXPECT_EQ(sql("pragma journal_mode"), "wal\n");
  EXPECT_EQ(sql("select count(*) from cache"), "0\n");
}

TEST_F(CacheDatabaseTest, OldSchemaIsUpgradedOnce) {
  // This table is made before the cache first opens the file. It has no meta_type column and no
  // autoincrement, and both are expected after opening.
  sql("create table cache (id integer primary key, landevice_id integer, path text, name text, "
      "content_type text, timestamp integer, size integer, cached_size integer, cache_timestamp "
      "integer, read_timestamp integer, stat_timestamp integer); insert into cache (landevice_id, "
      "path) values (1, 'a'), (1, 'b');");
  cache_ = nastest::openStore(dir_);
  EXPECT_EQ(sql("select path, meta_type from cache order by id"), "a|1\nb|1\n");
  cache_.reset();
  // A second upgrade would set this row back to 1, so the 0 must survive the next opening.
  sql("update cache set meta_type = 0 where path = 'b'");
  cache_ = nastest::openStore(dir_);
  EXPECT_EQ(sql("select path, meta_type from cache order by id"), "a|1\nb|0\n");
  // SQLite cannot add autoincrement to an existing table, so finding it shows the table was
  // rebuilt with its rows carried over.
  EXPECT_NE(sql("select sql from sqlite_master where name='cache'").find("autoincrement"), std::string::npos);
}

TEST_F(CacheDatabaseTest, RangeQueries) {
  cache_ = nastest::openStore(dir_);
  auto db = cache_->database();
  auto row = addEntry(*cache_, "/d/a", 20);
  // Given as position and size, these cover [0,8), [8,12), [12,14) and [15,20), with byte 14 left
  // as a gap.
  for (auto r : std::vector<std::pair<int64_t, int64_t>>{{0, 8}, {8, 4}, {12, 2}, {15, 5}}) {
    DBInterface::CacheContentRow piece;
    piece.cache_id = row->id;
    piece.pos = r.first;
    piece.size = r.second;
    ASSERT_TRUE(db->storeFileContent(piece));
  }
  auto positions = [](const std::vector<DBInterface::PiecePtr>& pieces) {
    std::vector<int64_t> out;
    for (auto& p : pieces) out.push_back(p->pos);
    return out;
  };
  // The range is [10,15): the piece at 8 counts because it holds bytes 10 and 11, while the one at
  // 15 starts just past the end. A length of -1 below means up to the end of the entry.
  EXPECT_EQ(positions(db->contents(*row, 10, 5)), (std::vector<int64_t>{8, 12}));
  EXPECT_EQ(positions(db->contents(*row, 0, -1)), (std::vector<int64_t>{0, 8, 12, 15}));
  // Reaching 10: a piece ending there or holding byte 9, never one starting there.
  auto other = addEntry(*cache_, "/d/b", 20);
  struct Case { std::pair<int64_t, int64_t> piece; bool found; };
  for (Case c : {Case{{0, 10}, true}, Case{{5, 10}, true}, Case{{10, 10}, false}}) {
    auto entry = addEntry(*cache_, "/d/c" + std::to_string(c.piece.first), 20);
    DBInterface::CacheContentRow piece;
    piece.cache_id = entry->id;
    piece.pos = c.piece.first;
    piece.size = c.piece.second;
    ASSERT_TRUE(db->storeFileContent(piece));
    EXPECT_EQ(db->findContentReaching(entry->id, 10) != nullptr, c.found) << c.piece.first;
  }
  // This entry has no pieces. Those of other entries that do reach 10 must not be found for it.
  EXPECT_EQ(db->findContentReaching(other->id, 10), nullptr);
}

TEST_F(CacheDatabaseTest, JsonFilterIgnoresCaseAndParameters) {
  cache_ = nastest::openStore(dir_);
  auto db = cache_->database();
  addEntry(*cache_, "/d/1", 1, 3, "Application/JSON; charset=utf-8");
  addEntry(*cache_, "/d/2", 1, 2, "application/json");
  addEntry(*cache_, "/d/3", 1, 9, "image/png");
  addEntry(*cache_, "/d/4", 1, 1, "video/mp4");
  std::vector<std::string> paths;
  for (auto& row : db->listWithContentTypeNotLike("application/json")) paths.push_back(row->path);
  // Both JSON spellings are left out. The others come in ascending order of the number given to
  // addEntry, 1 before 9, which is the reverse of the order they were added in.
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/4", "/d/3"}));
  EXPECT_EQ(db->getCachedSizeSum(), 0);
}

TEST_F(CacheDatabaseTest, UpdateNeverTouchesMetaTypeOrCachedSize) {
  cache_ = nastest::openStore(dir_);
  auto row = addEntry(*cache_, "/d/a", 10);
  // The change is made behind the cache's back, so the row object in memory now differs from the
  // table in both columns.
  sql("update cache set meta_type = 1, cached_size = 77");
  // These values would show in the table if the update wrote them; only the new name may arrive.
  row->meta_type = 0;
  row->cached_size = 5;
  row->name = "renamed";
  cache_->database()->updateFileInCache(*row);
  EXPECT_EQ(sql("select name, meta_type, cached_size from cache"), "renamed|1|77\n");
}

TEST_F(CacheDatabaseTest, FailureCarriesTextAndResultCode) {
  cache_ = nastest::openStore(dir_);
  // With the table gone, the delete must fail. The expected code 1 is SQLITE_ERROR, and it appears
  // both in the text and in sqliteCode.
  sql("drop table cache_content");
  try {
    cache_->database()->deleteFileContent(DBInterface::CacheContentRow());
    FAIL() << "no error";
  } catch (const CacheError& e) {
    EXPECT_STREQ(e.what(), "deleteFileContent: cannot step delete statement result: 1");
    EXPECT_EQ(e.sqliteCode(), 1);
  }
}

// Files that cannot serve as a database give a working empty cache whose
// folder matches its rows.
TEST_F(CacheDatabaseTest, UnusableFilesAreRecreated) {
  cache_ = nastest::openStore(dir_);
  cache_->setMaxCacheDiskSpace(1 << 30);
  cache_->writer().start();
  std::vector<uint8_t> bytes(200000, 3);
  for (int i = 0; i < 20; ++i) {
    auto row = addEntry(*cache_, "/d/" + std::to_string(i), 200000);
    cache_->store(row, 0, bytes.data(), 200000);
  }
  ASSERT_TRUE(nastest::drained(*cache_));
  cache_.reset();
  // The first two damage the database file itself; 6000 bytes cannot end on a page boundary, since
  // SQLite page sizes are powers of two from 512 up. The third leaves the database sound but takes
  // away the files its rows name.
  const std::vector<std::pair<const char*, std::string>> fixtures = {
      {"garbage", "head -c 65536 /dev/urandom > " + db_},
      {"cut mid-page", "truncate -s 6000 " + db_},
      {"folder deleted", "rm -rf " + dir_ + "/cache"},
  };
  for (auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.first);
    // A fresh populated database each time.
    cache_ = nastest::openStore(dir_);
    cache_->writer().start();
    for (int i = 0; i < 20; ++i) {
      auto row = addEntry(*cache_, "/e/" + std::to_string(i), 200000);
      cache_->store(row, 0, bytes.data(), 200000);
    }
    ASSERT_TRUE(nastest::drained(*cache_));
    cache_.reset();
    // Moves what the log still holds into the database file and empties the log, so the damage
    // hits the file with all the rows and no log remains to supply pages.
    sh("sqlite3 " + db_ + " 'pragma wal_checkpoint(truncate)'");
    sh(fixture.second);
    // Recovery happens in this call. The store that follows proves that the result can be written
    // to, not merely opened.
    cache_ = nastest::openStore(dir_);
    cache_->setMaxCacheDiskSpace(1 << 30);
    cache_->writer().start();
    auto row = addEntry(*cache_, "/new", 10);
    cache_->store(row, 0, bytes.data(), 10);
    ASSERT_TRUE(nastest::drained(*cache_));
    std::set<std::string> named;
    for (auto& r : cache_->database()->listAll())
      for (auto& p : cache_->database()->contents(*r, 0, -1)) named.insert(std::to_string(p->id));
    std::vector<std::string> names;
    FSImplementation().listDirectory((dir_ + "/cache").c_str(), &names);
    // Comparing the sets catches both a leftover file without a row and a row whose file is
    // missing.
    EXPECT_EQ(named, std::set<std::string>(names.begin(), names.end()));
    // Two empty sets would also be equal, so this makes sure the new store left a piece.
    EXPECT_FALSE(named.empty());
    cache_.reset();
    EXPECT_EQ(sql("pragma integrity_check"), "ok\n");
  }
}

TEST_F(CacheDatabaseTest, NegativeDeviceIdsAndStrayFilesGoAtStart) {
  cache_ = nastest::openStore(dir_);
  addEntry(*cache_, "/lan", 10, 0, "image/png", -1);
  addEntry(*cache_, "/kept", 10);
  cache_.reset();
  // Both files are placed while no cache is open, so only the next opening can remove them. One
  // has a temporary name, the other looks like a real piece number.
  std::ofstream(dir_ + "/cache/cache_tmp_file.abcdef") << "left by a crash";
  std::ofstream(dir_ + "/cache/999") << "no row names me";
  cache_ = nastest::openStore(dir_);
  EXPECT_EQ(sql("select path from cache"), "/kept\n");
  std::vector<std::string> names;
  FSImplementation().listDirectory((dir_ + "/cache").c_str(), &names);
  // The kept entry has no pieces, so the folder must end up completely empty.
  EXPECT_TRUE(names.empty());
}

TEST_F(CacheDatabaseTest, DiskOfAndParentListings) {
  cache_ = nastest::openStore(dir_);
  EXPECT_EQ(cache_->diskOf(1, ""), "/");
  EXPECT_EQ(cache_->diskOf(1, "/"), "/");
  // An empty path and "/" need no disk list, but a real path throws as long as none is known for
  // the device.
  EXPECT_THROW(cache_->diskOf(1, "/Disk1/a"), CacheError);
  cache_->disks()[1] = {"Disk1"};
  struct Case { const char* path; const char* disk; };
  // The leading slash is kept or left out as in the path given. A path on a disk that is not in
  // the list gives "//".
  for (Case c : {Case{"/Disk1/a/b", "/Disk1"}, Case{"Disk1", "Disk1"}, Case{"/Other/a", "//"}})
    EXPECT_EQ(cache_->diskOf(1, c.path), c.disk) << c.path;

  struct Drop { const char* path; const char* listing; };
  // A path with folders drops the listing of its parent, "/Disk1/x" for "/Disk1/x/y". A file at
  // the top drops the empty path, and a path without a slash drops the entry of its own name. The
  // unrelated entry shows that nothing more is removed.
  for (Drop d : {Drop{"/a.txt", ""}, Drop{"plain", "plain"}, Drop{"/Disk1/x/y", "/Disk1/x"}}) {
    addEntry(*cache_, d.listing, 10, 0, "application/json");
    addEntry(*cache_, "/unrelated", 10, 0, "application/json");
    cache_->dropParentListing(d.path, 1);
    EXPECT_EQ(cache_->database()->findFile(d.listing, 1), nullptr) << d.path;
    EXPECT_NE(cache_->database()->findFile("/unrelated", 1), nullptr) << d.path;
  }
}

TEST_F(CacheDatabaseTest, PartNames) {
  cache_ = nastest::openStore(dir_);
  DBInterface::CacheContentRow piece;
  piece.id = 17;
  EXPECT_EQ(cache_->partName(piece), dir_ + "/cache/17");
  piece.id = 999999999999999999;  // 18 digits
  EXPECT_NO_THROW(cache_->partName(piece));
  // One more than the last accepted id. It still fits into 64 bits, so the refusal comes from the
  // digit count and not from an overflow.
  piece.id = 1000000000000000000;  // 19 digits
  try {
    cache_->partName(piece);
    FAIL() << "no error";
  } catch (const CacheError& e) {
    EXPECT_STREQ(e.what(), "cannot correctly generate name from id!!");
  }
}

// The second cache opens the same folder in the same process, so the first must have let go of
// everything by the time reset returns.
TEST_F(CacheDatabaseTest, TwoCachesOneAfterTheOther) {
  for (int round = 0; round < 2; ++round) {
    cache_ = nastest::openStore(dir_);
    cache_->setMaxCacheDiskSpace(1 << 20);
    cache_->writer().start();
    auto row = addEntry(*cache_, "/r" + std::to_string(round), 10);
    cache_->store(row, 0, "0123456789", 10);
    ASSERT_TRUE(nastest::drained(*cache_));
    EXPECT_EQ(cache_->database()->contents(*row, 0, -1).size(), 1u);
    cache_.reset();
  }
}

// The reads a cached answer makes, and the others, run twice: the second
// round prepares nothing, yet every statement runs again.
TEST_F(CacheDatabaseTest, EachStatementIsPreparedOncePerConnection) {
  auto sqlite = std::make_shared<nastest::RecordingSQLite>();
  cache_ = nastest::openStore(dir_, nullptr, sqlite);
  auto db = cache_->database();
  auto row = addEntry(*cache_, "/d/a", 20);
  DBInterface::CacheContentRow piece;
  piece.cache_id = row->id;
  piece.size = 20;
  ASSERT_TRUE(db->storeFileContent(piece));
  // Called once the row is known, to choose which bytes' pieces are wanted. This one asks for the
  // whole entry, and true lets the read go on.
  const DBInterface::RangePick whole = [](const DBInterface::CacheRow& r, int64_t* offset, int64_t* length) {
    *offset = 0;
    *length = r.size;
    return true;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Taking the records clears what earlier calls left, so the counts below belong to this round
    // alone.
    sqlite->takePrepared("");
    sqlite->take("");
    std::vector<DBInterface::PiecePtr> pieces;
    ASSERT_TRUE(db->findWithContents("/d/a", 1, 0, whole, &pieces));
    EXPECT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(db->findFile("/d/a", 1));
    EXPECT_EQ(db->contents(*row, 5, 5).size(), 1u);
    EXPECT_TRUE(db->findContentReaching(row->id, 20));
    db->updateFileInCache(*row);
    db->updateCachedSize(*row);
    // No bytes went through the writer, so the 20 can only come from the piece row added above.
    EXPECT_EQ(row->cached_size, 20);
    EXPECT_EQ(sqlite->count("select"), 6);
    EXPECT_EQ(sqlite->count("update"), 2);
    // The first round may prepare statements on first use. In the second, the counts above still
    // show six selects and two updates, so the statements ran without being prepared.
    if (round == 1) {
      EXPECT_EQ(sqlite->takePrepared(""), 0) << "a statement was prepared again";
    }
  }
}

// The pieces come from the snapshot the row was read in: another
// connection that drops them between the two reads (while the range is
// picked) changes neither.
TEST_F(CacheDatabaseTest, RowAndPiecesAreReadInOneSnapshot) {
  cache_ = nastest::openStore(dir_);
  auto db = cache_->database();
  auto row = addEntry(*cache_, "/d/a", 20);
  ASSERT_TRUE(addTwoPieces(*db, *row));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  // Stays -1 if the callback never runs, which the check for SQLITE_OK below would then catch.
  int dropped = -1;
  const DBInterface::RangePick meanwhile = [&](const DBInterface::CacheRow& r, int64_t* offset, int64_t* length) {
    // In WAL mode another connection can commit while a read is open, so this delete succeeds at
    // once instead of waiting for the lookup.
    dropped = sqlite3_exec(other, "delete from cache_content", nullptr, nullptr, nullptr);
    *offset = 0;
    *length = r.size;
    return true;
  };
  std::vector<DBInterface::PiecePtr> pieces;
  ASSERT_TRUE(db->findWithContents("/d/a", 1, 0, meanwhile, &pieces));
  sqlite3_close(other);
  ASSERT_EQ(dropped, SQLITE_OK);
  // Both pieces are still returned although their rows were already deleted; only the new read
  // below sees the deletion.
  EXPECT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(db->contents(*row, 0, 20).empty()) << "the drop committed";
}

// A checkpoint that empties the log waits for no reader: it stays busy
// while any read of the cache's connection keeps its lock. Another
// connection's write goes first, so a reader has log frames to hold.
int checkpointBusy(const std::string& file) {
  sqlite3* other = nullptr;
  // Kept when a step fails, so a caller expecting 0 does not mistake a checkpoint that never ran
  // for a free one.
  int busy = -1;
  if (sqlite3_open(file.c_str(), &other) == SQLITE_OK &&
      sqlite3_exec(other, "update cache set name = name || 'x'", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(other, "pragma wal_checkpoint(truncate)", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      busy = sqlite3_column_int(st, 0);
    // A statement left open would make sqlite3_close refuse, and the connection would stay behind.
    sqlite3_finalize(st);
  }
  sqlite3_close(other);
  return busy;
}

TEST_F(CacheDatabaseTest, NoReadKeepsItsLockAfterItsOperation) {
  cache_ = nastest::openStore(dir_);
  auto db = cache_->database();
  auto row = addEntry(*cache_, "/d/a", 20);
  // A second entry, like the second piece below, leaves more to read after the first result, so a
  // read that stops early could keep its statement open.
  addEntry(*cache_, "/d/b", 20);
  ASSERT_TRUE(addTwoPieces(*db, *row));
  const DBInterface::RangePick whole = [](const DBInterface::CacheRow& r, int64_t* offset, int64_t* length) {
    *offset = 0;
    *length = r.size;
    return true;
  };
  // Throws after the row was read and before the pieces are, so the lock must be released on the
  // error path too.
  const DBInterface::RangePick failing = [](const DBInterface::CacheRow&, int64_t*, int64_t*) -> bool {
    throw CacheError("pick failed");
  };
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"a lookup that stops at its row", [&] { db->findFile("/d/a", 1); }},
      {"pieces stopped at the first", [&] { db->findContentReaching(row->id, 5); }},
      {"row and pieces", [&] {
         std::vector<DBInterface::PiecePtr> pieces;
         db->findWithContents("/d/a", 1, 0, whole, &pieces);
       }},
      {"row and pieces, failed", [&] {
         std::vector<DBInterface::PiecePtr> pieces;
         EXPECT_THROW(db->findWithContents("/d/a", 1, 0, failing, &pieces), CacheError);
       }},
      {"a list", [&] { db->listAll(); }},
      {"a sum", [&] { db->getCachedSizeSum(); }},
      {"a bounded batch", [&] { db->listWithContentTypeNotLike("application/json", 1); }},
  };
  // Each case first shows that the checkpoint is free, so a busy one afterwards is due to that
  // read. The other connection has then written once more, and a snapshot still held from before
  // would make our own write in addEntry fail, because SQLite refuses to write from an outdated
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(checkpointBusy(db_), 0);
    c.read();
    EXPECT_EQ(checkpointBusy(db_), 0) << "a read kept its lock";
    // Our own connection commits after it too.
    auto added = addEntry(*cache_, std::string("/after/") + c.name, 1);
    EXPECT_TRUE(db->findFile(added->path, 1));
  }
}

}  // namespace
