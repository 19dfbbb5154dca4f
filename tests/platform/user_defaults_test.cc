/*
 * Exercises a typed key-value store against a real file: what survives a reopen, when the file is
 * rewritten, and what remains after corruption or a kill. Each open() makes a new store on the
 * same file, so what a second store reads has come from disk and not from the first one's memory.
 * Whether a write took place is told by the file's inode. Batches hold changes back from the file
 * until the last open one ends; after a kBehind batch, flush() or the end of the store must come
 * before the file is checked.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/Log.h"
#include "sandbox_fixture.h"

namespace platform {
namespace {

// file() must name the file that a store from open() writes: the folder and the name "app" are the
// same in both, and the store adds ".json".
class UserDefaultsTest : public SandboxTest {
 protected:
  UserDefaults open() { return UserDefaults(box().preferences(), "app"); }
  std::string file() const { return box().preferences() + "/app.json"; }
};

TEST_F(UserDefaultsTest, EachKindSurvivesAReopenAndReadsOnlyAsItsKind) {
  // The explicit length keeps the leading NUL. FF is not valid UTF-8, so these bytes could not be
  // kept as plain JSON text.
  const std::string bytes("\0\x01\xff\n\"%", 6);
  Value cameras = Value::object();
  for (const char* id : {"cam-1", "cam-2"}) {
    Value settings = Value::object();
    settings.set("name", std::string("Door ") + id);
    settings.set("sensitivity", 3);
    cameras.set(id, settings);
  }
  Value list = Value::array();
  list.append("a");
  list.append(2);
  {
    auto d = open();
    EXPECT_TRUE(d.setString("username", "anna"));
    EXPECT_TRUE(d.setBool("savePassword", true));
    EXPECT_TRUE(d.setInt("cacheBytes", int64_t{1} << 40));
    EXPECT_TRUE(d.setInt("negative", INT64_MIN));
    // 1.2345 has no exact binary form, so the equality after the reopen holds only if enough
    // digits are stored to give back the same float.
    EXPECT_TRUE(d.setFloat("ratio", 1.2345f));
    EXPECT_TRUE(d.setBytes("cookie", bytes));
    EXPECT_TRUE(d.setArray("list", list));
    EXPECT_TRUE(d.setDict("cameras", cameras));
    // A refused set returns false and leaves no entry behind: setDict takes no array, and NaN has
    // no JSON form.
    EXPECT_FALSE(d.setDict("notADict", list));
    EXPECT_FALSE(d.setFloat("nan", NAN));
  }
  const auto d = open();
  EXPECT_EQ(d.getString("username"), "anna");
  EXPECT_EQ(d.getBool("savePassword"), true);
  EXPECT_EQ(d.getInt("cacheBytes"), int64_t{1} << 40);
  EXPECT_EQ(d.getInt("negative"), INT64_MIN);
  EXPECT_EQ(d.getFloat("ratio"), 1.2345f);
  EXPECT_EQ(d.getBytes("cookie"), bytes);
  EXPECT_EQ(d.getArray("list"), list);
  EXPECT_EQ(d.getDict("cameras"), cameras);
  EXPECT_EQ(d.getDict("cameras")->get("cam-2")->getString("name"), "Door cam-2");
  EXPECT_FALSE(d.has("notADict"));
  // A value of one kind asked for as another is absent.
  EXPECT_FALSE(d.getString("cacheBytes"));
  EXPECT_FALSE(d.getInt("ratio"));
  // Bytes and text are separate kinds, so a stored string is not handed out as bytes.
  EXPECT_FALSE(d.getBytes("username"));
  EXPECT_FALSE(d.getBool("username"));
  EXPECT_FALSE(d.getDict("list"));
}

TEST_F(UserDefaultsTest, RemoveReachesTheFile) {
  {
    auto d = open();
    d.setString("a", "1");
    d.setString("b", "2");
    EXPECT_TRUE(d.remove("a"));
    // Removing a key that is not there counts as success.
    EXPECT_TRUE(d.remove("missing"));
    EXPECT_FALSE(d.has("a"));
  }
  const auto d = open();
  EXPECT_FALSE(d.has("a"));
  EXPECT_TRUE(d.has("b"));
}

// Each write replaces the file by a new one: its inode tells a write.
ino_t inodeOf(const std::string& path) {
  struct stat st;
  // 0 stands for a file that cannot be examined. Callers that compare inodes must rule it out
  // first, or a missing file would pass for an unchanged one.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(UserDefaultsTest, StoringWhatTheFileHoldsWritesNothing) {
  Value dict = Value::object();
  dict.set("zoom", 1.0);
  struct Case {
    const char* name;
    std::function<bool(UserDefaults&)> set;
    bool writes;
  };
  const Case cases[] = {
      {"the same text", [](UserDefaults& d) { return d.setString("name", "owner"); }, false},
      {"the same dictionary", [&](UserDefaults& d) { return d.setDict("view", dict); }, false},
      {"another text", [](UserDefaults& d) { return d.setString("name", "guest"); }, true},
      {"the same number as another kind", [](UserDefaults& d) { return d.setInt("count", 7); }, true},
      {"a new key", [](UserDefaults& d) { return d.setBool("fresh", true); }, true},
  };
  // Every round starts from the same three values, because the case before it may have changed
  // "name" or turned "count" into a number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = open();
    ASSERT_TRUE(d.setString("name", "owner"));
    ASSERT_TRUE(d.setDict("view", dict));
    ASSERT_TRUE(d.setString("count", "7"));
    // Taken after the set-up writes, so that at most one write lies between the two readings.
    // After two, the file system may hand out the first inode number again.
    const ino_t before = inodeOf(file());
    ASSERT_NE(before, 0u);
    // The setter reports success even when there was nothing to write.
    EXPECT_TRUE(c.set(d));
    EXPECT_EQ(inodeOf(file()) != before, c.writes);
    ASSERT_TRUE(d.remove("fresh"));
  }
}

TEST_F(UserDefaultsTest, ABatchsChangesReachTheFileInOneWriteWhenTheLastBatchEnds) {
  auto d = open();
  ASSERT_TRUE(d.setString("name", "owner"));
  const ino_t before = inodeOf(file());
  {
    UserDefaults::Batch outer(d);
    {
      // The end of this inner batch must not write, because the outer one is still open; the
      // checks between the two closing braces depend on that.
      UserDefaults::Batch inner(d);
      EXPECT_TRUE(d.setString("name", "guest"));
      EXPECT_TRUE(d.setBool("savePassword", true));
      EXPECT_TRUE(d.remove("name"));
      EXPECT_TRUE(d.setString("cookie", "REMEMBER"));
    }
    // The store answers with the changes; the file still holds the old
    // settings.
    EXPECT_EQ(d.getString("cookie"), std::optional<std::string>("REMEMBER"));
    EXPECT_FALSE(d.has("name"));
    EXPECT_EQ(inodeOf(file()), before);
    // A second store reads the file itself, so it still finds the old name while d already answers
    // without it.
    EXPECT_EQ(open().getString("name"), std::optional<std::string>("owner"));
  }
  // No flush is needed here: a batch of the default kind has written by the time its destructor
  // returns.
  EXPECT_NE(inodeOf(file()), before);
  const auto reopened = open();
  EXPECT_FALSE(reopened.has("name"));
  EXPECT_EQ(reopened.getBool("savePassword"), std::optional<bool>(true));
  EXPECT_EQ(reopened.getString("cookie"), std::optional<std::string>("REMEMBER"));

  // A batch that changed nothing writes nothing.
  const ino_t after = inodeOf(file());
  {
    UserDefaults::Batch idle(d);
    EXPECT_TRUE(d.setString("cookie", "REMEMBER"));
  }
  EXPECT_EQ(inodeOf(file()), after);
}

// Bytes this thread has written through write calls, from its own
// accounting: what a write on another thread does not add to.
uint64_t bytesWrittenByThisThread() {
  std::ifstream io("/proc/self/task/" + std::to_string(::gettid()) + "/io");
  std::string name;
  uint64_t value = 0;
  // The file holds pairs of a name and a number. "wchar:" counts the bytes handed to write calls,
  // whether or not they have reached the disk.
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  // Without this failure a missing counter would go unnoticed: both readings would be 0, and their
  // difference of 0 would pass the caller's check.
  ADD_FAILURE() << "no per-thread I/O accounting";
  return 0;
}

TEST_F(UserDefaultsTest, ABehindBatchIsWrittenOffTheCallersThread) {
  // A cookie far longer than anything else this thread may write meanwhile
  // (a sanitizer's runtime writes a few bytes).
  const std::string cookie(16 * 1024, 'c');
  auto d = open();
  ASSERT_TRUE(d.setString("name", "owner"));
  const ino_t before = inodeOf(file());
  // Read after the set-up write, which runs on this thread and would otherwise be counted.
  const uint64_t written = bytesWrittenByThisThread();
  {
    UserDefaults::Batch behind(d, UserDefaults::Batch::Write::kBehind);
    // One kBehind Batch among those open decides.
    UserDefaults::Batch now(d);
    EXPECT_TRUE(d.setString("name", "guest"));
    EXPECT_TRUE(d.setString("cookie", cookie));
  }
  EXPECT_EQ(d.getString("name"), std::optional<std::string>("guest"));
  // Waits for the background write. Without it the inode check and the reopen below would race
  // with that write.
  d.flush();
  // The file holds the 16384-byte cookie, so writing it on this thread would have raised the count
  // by at least that much.
  EXPECT_LT(bytesWrittenByThisThread() - written, cookie.size());
  EXPECT_NE(inodeOf(file()), before);
  const auto reopened = open();
  EXPECT_EQ(reopened.getString("name"), std::optional<std::string>("guest"));
  EXPECT_EQ(reopened.getString("cookie"), cookie);

  // A behind batch that changed nothing writes nothing.
  const ino_t after = inodeOf(file());
  {
    UserDefaults::Batch idle(d, UserDefaults::Batch::Write::kBehind);
    EXPECT_TRUE(d.setString("cookie", cookie));
  }
  // Gives a write that was queued by mistake the time to reach the file before the inode is
  // compared.
  d.flush();
  EXPECT_EQ(inodeOf(file()), after);
}

// Whatever comes after a behind batch, the file ends with the latest
// changes once the store is gone.
TEST_F(UserDefaultsTest, TheFileEndsWithTheLatestChangesAfterABehindBatch) {
  struct Case {
    const char* name;
    // Runs while the behind write of "guest" may still be pending. An older write that finishes
    // late must not replace the newer state.
    std::function<void(UserDefaults&)> after;
    const char* stored;
  };
  const Case cases[] = {
      {"nothing: the store's end waits for the write", [](UserDefaults&) {}, "guest"},
      {"a write on the caller's thread", [](UserDefaults& d) { d.setString("name", "later"); }, "later"},
      {"a removal", [](UserDefaults& d) { d.remove("name"); }, nullptr},
      {"another behind batch",
       [](UserDefaults& d) {
         UserDefaults::Batch behind(d, UserDefaults::Batch::Write::kBehind);
         d.setString("name", "last");
       },
       "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto d = open();
      ASSERT_TRUE(d.setString("name", "owner"));
      {
        UserDefaults::Batch behind(d, UserDefaults::Batch::Write::kBehind);
        d.setString("name", "guest");
      }
      c.after(d);
    }
    const auto stored = open().getString("name");
    // A null stored means the key must be absent. It is tested first because a std::string cannot
    // be built from a null pointer.
    EXPECT_EQ(stored, c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
  }
}

// Ordinary creation with mode 0666 would give 0644 under the first mask and 0666 under the second,
// so 0600 under both shows that the mode does not depend on the umask.
TEST_F(UserDefaultsTest, FileIsPrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    auto d = open();
    // The text differs per mask ("18", then "0"). An equal value would write nothing, and the
    // second round would examine the first round's file.
    d.setString("k", std::to_string(mask));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The cases range from text that is no JSON, through a top level that is no object, to single
// entries with a wrong payload, an unknown kind or no kind at all. One bad entry is enough to set
// the whole file aside.
TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string cases[] = {
      "not json",
      std::string("\0\xff{", 3),
      "[1,2]",
      R"({"k":{"t":"int","v":"seven"}})",
      R"({"k":{"t":"bytes","v":"@@@@"}})",
      R"({"k":{"t":"colour","v":1}})",
      R"({"k":7})",
      std::string(100000, '['),
  };
  for (const auto& garbage : cases) {
    SCOPED_TRACE(garbage.substr(0, 40));
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << garbage;
    // The capture must exist before open(), since the file is read and the complaint logged while
    // the store is being made.
    Log::Capture log;
    auto d = open();
    EXPECT_TRUE(log.contains(".corrupt"));
    EXPECT_FALSE(d.has("k"));
    EXPECT_EQ(FileManager::readFile(file() + ".corrupt"), garbage);
    // The bad file is moved, not copied: its bytes are now under ".corrupt", replacing those of
    // the round before, and the original name is free.
    EXPECT_FALSE(FileManager::exists(file()));
    EXPECT_TRUE(d.setInt("k", 1));
    EXPECT_EQ(open().getInt("k"), 1);
  }
}

TEST_F(UserDefaultsTest, OpenRemovesTempFilesOfDeadWritersOnly) {
  const std::string dead = file() + ".tmp.999999999.0";  // above any pid_max
  // The name carries the writer's process id. This test's own id stands for a writer that is still
  // running, whose file must stay.
  const std::string live = file() + ".tmp." + std::to_string(::getpid()) + ".123";
  std::ofstream(dead) << "{}";
  std::ofstream(live) << "{}";
  auto d = open();
  EXPECT_FALSE(FileManager::exists(dead));
  EXPECT_TRUE(FileManager::exists(live));
}

// A child writes ever new states in a loop and is killed at random moments;
// each time the file must read as one whole state the child wrote.
TEST_F(UserDefaultsTest, KillMidWriteLeavesTheOldOrTheNewFile) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Length and letter both follow from i, so a mix of two states would not match. For i = 27 the
  // pad is 65536 + 27 = 65563 times 'b'.
  auto padFor = [](int64_t i) { return std::string(64 * 1024 + static_cast<std::size_t>(i % 97), 'a' + i % 26); };
  int64_t highest = -1;
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      UserDefaults d(box().preferences(), "app");
      // Each child goes on one past the stored number, so i grows over all rounds and the parent
      // can tell new states from old ones.
      const int64_t start = d.getDict("state") ? *d.getDict("state")->getInt("i") + 1 : 0;
      for (int64_t i = start;; ++i) {
        Value state = Value::object();
        state.set("i", i);
        state.set("pad", padFor(i));
        d.setDict("state", state);
        // Reports only after the first setDict has returned, so the kill cannot come before this
        // child has stored a state.
        if (i == start && ::write(ready[1], "r", 1) != 1) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char byte;
    // The parent has closed its own write end, so a child that dies early makes this read return 0
    // instead of blocking for good.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    Log::Capture log;
    const auto d = open();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(FileManager::exists(file() + ".corrupt"));
    const auto state = d.getDict("state");
    ASSERT_TRUE(state) << "round " << round;
    const auto i = state->getInt("i");
    ASSERT_TRUE(i);
    EXPECT_GT(*i, highest);  // each child wrote at least once
    EXPECT_EQ(state->getString("pad"), padFor(*i));
    highest = *i;
  }
}

}  // namespace
}  // namespace platform
