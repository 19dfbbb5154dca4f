/*
 * Checks the file helpers on real folders, mostly inside the sandbox that the fixture provides.
 * Trees, temporary names and atomic writes are made through FileManager and then examined with its
 * own queries or plain system calls. The disk space sum is tested on a filled-in struct, so it
 * does not depend on the machine's disk.
 */
#include "platform/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "sandbox_fixture.h"

namespace platform {
namespace {

using FileManagerTest = SandboxTest;

TEST_F(FileManagerTest, MakesSizesAndRemovesTrees) {
  const std::string deep = box().documents() + "/a/b/c";
  ASSERT_TRUE(FileManager::makeDirectory(deep));
  EXPECT_TRUE(FileManager::makeDirectory(deep));  // already there
  EXPECT_TRUE(FileManager::isDirectory(deep));
  std::ofstream(deep + "/f") << "12345";
  EXPECT_EQ(FileManager::size(deep + "/f"), 5u);
  // A size is given for files; a folder gets the same empty answer as a missing path.
  EXPECT_EQ(FileManager::size(deep), std::nullopt);
  EXPECT_EQ(FileManager::size(deep + "/missing"), std::nullopt);
  // A file where a parent folder should be.
  EXPECT_FALSE(FileManager::makeDirectory(deep + "/f/g"));
  ASSERT_EQ(::symlink(box().tmp().c_str(), (deep + "/link").c_str()), 0);
  std::ofstream(box().tmp() + "/kept") << "x";

  EXPECT_TRUE(FileManager::remove(box().documents() + "/a"));
  EXPECT_FALSE(FileManager::exists(box().documents() + "/a"));
  EXPECT_TRUE(FileManager::exists(box().tmp() + "/kept"));  // the link was not followed
  EXPECT_TRUE(FileManager::remove(box().documents() + "/a"));  // already gone
}

TEST_F(FileManagerTest, TempNamesAreNewEachTime) {
  const auto d1 = FileManager::makeTempDirectory(box().tmp() + "/d-");
  const auto d2 = FileManager::makeTempDirectory(box().tmp() + "/d-");
  ASSERT_TRUE(d1 && d2);
  EXPECT_NE(*d1, *d2);
  EXPECT_TRUE(FileManager::isDirectory(*d1));
  // The file comes back already open, and its descriptor belongs to the caller, who has to close
  // it.
  const auto f = FileManager::makeTempFile(box().tmp() + "/f-");
  ASSERT_TRUE(f);
  EXPECT_EQ(::write(f->fd, "abc", 3), 3);
  ::close(f->fd);
  EXPECT_EQ(FileManager::readFile(f->path), "abc");
  EXPECT_FALSE(FileManager::makeTempDirectory(box().tmp() + "/missing/d-"));
}

TEST(FileManagerSpaceTest, SpaceIsSixtyFourBitAboveFourGiB) {
  // The word struct is needed because a function has the same name. The sizes are block counts
  // times f_frsize: 3000000 * 4096 is 12288000000, and even the 6144000000 available is past the
  // 4294967296 where 32 bits wrap.
  struct statvfs info {};
  info.f_frsize = 4096;
  info.f_bsize = 4096;
  info.f_blocks = 3000000;  // 12.288 GB
  info.f_bavail = 1500000;  // 6.144 GB
  const auto space = FileManager::spaceOf(info);
  EXPECT_EQ(space.total, 12288000000ull);
  EXPECT_EQ(space.available, 6144000000ull);
  const auto real = FileManager::space("/");
  ASSERT_TRUE(real);
  EXPECT_GT(real->total, 0u);
  EXPECT_LE(real->available, real->total);
  EXPECT_FALSE(FileManager::space("/no/such/folder"));
}

TEST_F(FileManagerTest, AtomicWriteReplacesContentWithAPrivateFile) {
  const std::string path = box().preferences() + "/x.json";
  // With the mask cleared, the 0600 checked below must come from the writer itself. The mask is
  // restored before the assertion, since a failing ASSERT_TRUE leaves the function and would let 0
  // carry over into later tests.
  const mode_t old = ::umask(0);
  const bool first = FileManager::writeAtomically(path, "first");
  ::umask(old);
  ASSERT_TRUE(first);
  // The explicit length keeps the zero byte and what follows; built from the bare literal, the
  // string would end after "sec".
  ASSERT_TRUE(FileManager::writeAtomically(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(FileManager::readFile(path), std::string("sec\0nd", 6));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The parent folder is missing, and the write fails instead of creating it.
  EXPECT_FALSE(FileManager::writeAtomically(box().root() + "/missing/x.json", "x"));
}

TEST(SandboxFreshTest, FreshIsEmptyAndReopenKeepsContent) {
  auto a = Sandbox::fresh();
  auto b = Sandbox::fresh();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->root(), b->root());
  for (const auto& folder : {a->tmp(), a->documents(), a->library(), a->preferences()}) {
    EXPECT_TRUE(FileManager::isDirectory(folder)) << folder;
  }
  std::ofstream(a->documents() + "/note") << "kept";
  auto again = Sandbox::open(a->root());
  ASSERT_TRUE(again);
  EXPECT_EQ(FileManager::readFile(again->documents() + "/note"), "kept");
  EXPECT_FALSE(FileManager::exists(b->documents() + "/note"));
  // These sandboxes are opened without the fixture, so the test deletes both roots itself.
  EXPECT_TRUE(FileManager::remove(a->root()));
  EXPECT_TRUE(FileManager::remove(b->root()));
}

}  // namespace
}  // namespace platform
