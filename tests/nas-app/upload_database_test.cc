// The upload queue's database file: its format is shared with earlier
// versions of the application, so the schema text, the version and the
// order of rows are checked as stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "platform/Sqlite.h"
#include "nas-app/transfer/DbHelper.h"

namespace {

// Runs DbHelper against a real SQLite file in a fresh sandbox for each test. SetUp() settles the
// file's path, open() connects to it, and the table setup has to come before rows are queued or
// selected. Results are read back partly through DbHelper and partly by direct SQL, so what is
// stored can be checked apart from what the helper returns.
class UploadDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = platform::Sandbox::fresh();
    // A fatal failure in SetUp() makes gtest skip the test body, so the tests use the sandbox
    // without checking it.
    ASSERT_TRUE(sandbox_);
    path_ = DbHelper::databasePath(sandbox_->documents());
  }
  void TearDown() override { platform::FileManager::remove(sandbox_->root()); }

  platform::Sqlite open() {
    auto db = DbHelper::getDatabase(path_);
    EXPECT_TRUE(db);
    return std::move(*db);
  }
  // SQLite keeps the text of a CREATE TABLE, with only its opening words normalised, so spacing
  // and column order count in a comparison. With no such table the result is "".
  std::string storedSchema(platform::Sqlite& db) {
    auto statement = db.prepare("select sql from sqlite_master where name='uploaded_file'");
    if (!statement || statement->step() != platform::Sqlite::Statement::Step::kRow) return "";
    return statement->columnText(0);
  }

  std::optional<platform::Sandbox> sandbox_;
  std::string path_;
};

TEST_F(UploadDatabaseTest, NewFileGetsVersionOneAndTheExactTable) {
  EXPECT_EQ(path_, sandbox_->documents() + "/stel.sqlite");
  auto db = open();
  ASSERT_TRUE(DbHelper::setupUploadedFileTableForDatabase(db));
  EXPECT_EQ(db.userVersion(), 1);
  EXPECT_EQ(storedSchema(db),
            "CREATE TABLE uploaded_file(id integer primary key, source text, url text, sent integer, size integer, "
            "deviceId integer, user text, disk_name text)");
}

TEST_F(UploadDatabaseTest, UnversionedTableIsReplacedAndVersionedRowsSurvive) {
  {
    // The file gets a table of the right name but without disk_name, and its user_version stays at
    // SQLite's default of 0. The inner scope ends this connection before the next is opened.
    auto db = open();
    ASSERT_TRUE(db.exec("create table uploaded_file(id integer primary key, path text)"));
    ASSERT_TRUE(db.exec("insert into uploaded_file(path) values('old')"));
  }
  auto db = open();
  ASSERT_TRUE(DbHelper::setupUploadedFileTableForDatabase(db));
  EXPECT_NE(storedSchema(db).find("disk_name"), std::string::npos);
  ASSERT_TRUE(DbHelper::insertUploadedFile(db, "/src", "/.a", 0, 5, 10, "u", "Disk1"));

  // A second launch finds version 1 and keeps what was queued.
  ASSERT_TRUE(DbHelper::setupUploadedFileTableForDatabase(db));
  // -1 selects across devices, so the row queued for device 10 is found.
  const auto rows = DbHelper::selectUploadedFile(db, "u", -1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].source, "/src");
}

TEST_F(UploadDatabaseTest, SelectionIsByUserAndDeviceInQueueOrder) {
  auto db = open();
  ASSERT_TRUE(DbHelper::setupUploadedFileTableForDatabase(db));
  struct Queued {
    std::string url;
    int device;
    std::string user;
  };
  const std::vector<Queued> queued{{"/.a", 10, "me"}, {"/.b", 20, "me"}, {"/.c", 10, "other"},
                                   {"/.d", 10, ""},   {"/.e", 10, "me"}};
  // This is 21474836480; cut to 32 bits it would come back as 0. The value is made 64-bit before
  // the shift because shifting a 32-bit int by 32 is undefined.
  const int64_t large = int64_t{5} << 32;  // sizes are 64-bit
  for (const auto& q : queued)
    ASSERT_TRUE(DbHelper::insertUploadedFile(db, "/src" + q.url, q.url, 0, large, q.device, q.user, "My Disk"));

  struct Case {
    std::string user;
    int device;
    std::vector<std::string> urls;
  };
  // For "me", -1 leaves out /.c and /.d by user, and device 10 also drops /.b. Device 30 must give
  // an empty list, not a failed query, and user "" selects only the row stored with "", not
  // everyone's.
  const std::vector<Case> cases{
      {"me", -1, {"/.a", "/.b", "/.e"}}, {"me", 10, {"/.a", "/.e"}}, {"me", 30, {}},
      {"", -1, {"/.d"}},                 {"other", 10, {"/.c"}},
  };
  for (const auto& c : cases) {
    const auto rows = DbHelper::selectUploadedFile(db, c.user, c.device);
    ASSERT_TRUE(rows);
    std::vector<std::string> urls;
    for (const auto& row : *rows) {
      urls.push_back(row.url);
      EXPECT_EQ(row.size, large);
      EXPECT_EQ(row.diskName, "My Disk");
      EXPECT_EQ(row.user, c.user);
    }
    EXPECT_EQ(urls, c.urls) << "user '" << c.user << "' device " << c.device;
  }
  // Nobody's user is NULL: "" was stored as text.
  auto nulls = db.prepare("select count(*) from uploaded_file where user is null");
  ASSERT_TRUE(nulls && nulls->step() == platform::Sqlite::Statement::Step::kRow);
  EXPECT_EQ(nulls->columnInt(0), 0);
}

TEST_F(UploadDatabaseTest, ProgressAndRemovalTouchOnlyTheirRow) {
  auto db = open();
  ASSERT_TRUE(DbHelper::setupUploadedFileTableForDatabase(db));
  const auto first = DbHelper::insertUploadedFile(db, "/s1", "/.a", 0, 150000, 10, "me", "Disk1");
  const auto second = DbHelper::insertUploadedFile(db, "/s2", "/.b", 0, 150000, 10, "me", "Disk1");
  ASSERT_TRUE(first && second);
  // Updating one row and deleting the other exposes a change applied to both: the survivor must be
  // the second, at 128000 of 150000.
  ASSERT_TRUE(DbHelper::updateUploadedFile(db, *second, 128000));
  ASSERT_TRUE(DbHelper::deleteUploadedFile(db, *first));
  const auto rows = DbHelper::selectUploadedFile(db, "me", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, *second);
  EXPECT_EQ((*rows)[0].sent, 128000);
}

TEST_F(UploadDatabaseTest, UnopenableFileIsNoDatabase) {
  ASSERT_TRUE(platform::FileManager::makeDirectory(path_));  // a folder where the file should be
  auto db = DbHelper::getDatabase(path_);
  // Either the open or the table setup may be the step that fails; the && keeps an empty result
  // from being dereferenced.
  EXPECT_FALSE(db && DbHelper::setupUploadedFileTableForDatabase(*db));
}

}  // namespace
