/*
 * Runs the SQLite wrapper against database files in a new sandbox for each test. A handle from
 * open prepares statements; values are bound, stepped in and read back through a second statement.
 * Failures are checked as return values plus the handle's last error text, and the tests also
 * cover a statement that outlives its handle and a version number read back after a reopen.
 */
#include "platform/Sqlite.h"

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace platform {
namespace {

using SqliteTest = SandboxTest;
using Step = Sqlite::Statement::Step;

TEST_F(SqliteTest, StatementsBindAndReadEveryKind) {
  auto db = Sqlite::open(box().library() + "/queue.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE q (id INTEGER PRIMARY KEY, name TEXT, size INTEGER, ratio REAL, data BLOB)"));
  auto insert = db->prepare("INSERT INTO q (name, size, ratio, data) VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  // The length is given because the bytes hold NULs: built from the pointer alone, the string
  // would stop at the first one and be empty.
  const std::string blob("\0\xff\0", 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(insert->bindText(1, "file" + std::to_string(i) + "\xC3\xA9"));
    // Shift binds tighter than or, so i = 2 gives 21474836482, a value that a 32-bit column read
    // or bind would cut.
    EXPECT_TRUE(insert->bind(2, int64_t{5} << 32 | i));
    EXPECT_TRUE(insert->bind(3, 0.5 * i));
    if (i == 1) {
      EXPECT_TRUE(insert->bindNull(4));
    } else {
      EXPECT_TRUE(insert->bindBlob(4, blob));
    }
    EXPECT_EQ(insert->step(), Step::kDone);
    EXPECT_EQ(db->lastInsertRowId(), i + 1);
    EXPECT_TRUE(insert->reset());
  }
  EXPECT_EQ(insert->step(), Step::kDone);  // reset cleared the parameters: a row of NULLs
  // The id limit leaves out the fourth row, the one of NULLs.
  auto select = db->prepare("SELECT name, size, ratio, data FROM q WHERE id <= 3 ORDER BY id");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->columnCount(), 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(select->step(), Step::kRow);
    EXPECT_EQ(select->columnText(0), "file" + std::to_string(i) + "\xC3\xA9");
    EXPECT_EQ(select->columnInt(1), int64_t{5} << 32 | i);
    EXPECT_EQ(select->columnDouble(2), 0.5 * i);
    EXPECT_EQ(select->isNull(3), i == 1);
    if (i != 1) {
      EXPECT_EQ(select->columnBlob(3), blob);
    }
  }
  EXPECT_EQ(select->step(), Step::kDone);
  EXPECT_TRUE(db->exec("DELETE FROM q WHERE id > 1"));
  // Rows 2, 3 and the NULL row 4 go, hence three changes from four inserts.
  EXPECT_EQ(db->changes(), 3);
}

TEST_F(SqliteTest, ErrorsAreValuesAndStatementsMayOutliveTheHandle) {
  auto db = Sqlite::open(box().library() + "/x.db");
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->prepare("SELEC 1"));
  EXPECT_NE(db->lastError().find("syntax"), std::string::npos);
  EXPECT_FALSE(db->exec("INSERT INTO missing VALUES (1)"));
  EXPECT_TRUE(db->exec("CREATE TABLE t (v UNIQUE); INSERT INTO t VALUES (1)"));
  auto duplicate = db->prepare("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(duplicate);
  // The table already holds 1 in its UNIQUE column, so the statement prepares well and fails only
  // when stepped.
  EXPECT_EQ(duplicate->step(), Step::kError);
  EXPECT_FALSE(Sqlite::open(box().root() + "/missing/x.db"));

  auto select = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(select);
  { Sqlite gone = std::move(*db); }  // the connection's owner goes first
  ASSERT_EQ(select->step(), Step::kRow);
  EXPECT_EQ(select->columnInt(0), 1);
}

TEST_F(SqliteTest, UserVersionSurvivesAReopen) {
  const std::string path = box().library() + "/v.db";
  {
    // The inner scope ends the first handle before the second opens, so the 7 has to come from the
    // file.
    auto db = Sqlite::open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->userVersion(), 0);
    EXPECT_TRUE(db->setUserVersion(7));
  }
  auto db = Sqlite::open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->userVersion(), 7);
}

}  // namespace
}  // namespace platform
