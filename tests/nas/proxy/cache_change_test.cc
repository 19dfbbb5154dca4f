// Writes and folder operations through the cache: the device does the work,
// and once it reports success the cache holds nothing that contradicts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"

namespace {

using testsupport::HomeNet;
using testsupport::NasDeviceKnobs;
using testsupport::NasDeviceReply;
using Strings = std::vector<std::string>;

// Extends the cache fixture with what changes need: a POST that carries raw bytes, and a way to
// have the device's disks known before a test starts.
class CacheChangeTest : public CacheAnswerTest {
 protected:
  // The body travels through a scratch file because curl's --data-binary sends a file unchanged,
  // line ends and zero bytes included, which an argument could not carry. The explicit content
  // type replaces the form type curl would send by default.
  Reply post(const std::string& target, const std::string& body) {
    const std::string file = scratch_.writeFile("post", body);
    return get(target, {"-X", "POST", "--data-binary", "@" + file, "-H", "Content-Type: application/octet-stream"});
  }
  // The device's disks are known, as after the first listing of "/".
  void readDisks() {
    // A failed ASSERT leaves only this helper, not the test that called it. The settle after it
    // lets the storing of the listing finish, so that it cannot mix with the steps that follow.
    ASSERT_EQ(get("/").code, 200);
    settle();
  }
};

// Caches a file and its miniature, uploads a replacement under a hidden name and renames it over
// the old one. Afterwards neither the old bytes nor the old miniature may be served.
TEST_F(CacheChangeTest, AnUploadReplacesACachedFileAndItsMiniature) {
  ASSERT_TRUE(dev().putFile("/Disk1/up.bin", "old bytes"));
  ASSERT_TRUE(dev().putThumbnail("/Disk1/up.bin", "old miniature"));
  readDisks();
  cacheWhole("/Disk1/up.bin", "old bytes");
  ASSERT_EQ(get("/Disk1/up.bin?action=thumbnail").body, "old miniature");
  settle();

  // As the interface uploads: a hidden part file, 64000-byte writes, a rename.
  const std::string source = HomeNet::patternBytes(11, 200000);
  ASSERT_EQ(get("/Disk1/.up.part?action=create", {"-X", "POST"}).code, 200);
  // 200000 bytes go out at offsets 0, 64000, 128000 and 192000; substr cuts the last write to the
  // 8000 bytes left.
  for (std::size_t offset = 0; offset < source.size(); offset += 64000) {
    Reply r = post("/Disk1/.up.part?action=write&flags=1&offset=" + std::to_string(offset),
                   source.substr(offset, 64000));
    ASSERT_EQ(r.code, 200) << offset;
  }
  settle();
  // The "to" path leaves out the disk: /up.bin here means /Disk1/up.bin, the file read below.
  Reply renamed = get("/Disk1/.up.part?action=rename&to=/up.bin&replace=1");
  ASSERT_EQ(renamed.code, 200);
  // The HTTP status alone does not prove the rename, as the device can report a failure inside a
  // 200 answer, so the body is searched for its own result code too.
  ASSERT_NE(renamed.body.find("200"), std::string::npos) << renamed.body;
  settle();
  EXPECT_FALSE(fileRow("/Disk1/.up.part"));
  EXPECT_FALSE(thumbnailRow("/Disk1/up.bin"));

  Reply read = get("/Disk1/up.bin");
  EXPECT_EQ(read.code, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints the body's size and not 200000 bytes of
  // binary data.
  EXPECT_TRUE(read.body == source) << read.body.size();
  // The device makes the new file's miniature; the cache asks for it.
  ASSERT_TRUE(dev().putThumbnail("/Disk1/up.bin", "new miniature"));
  clearLog();
  EXPECT_EQ(get("/Disk1/up.bin?action=thumbnail").body, "new miniature");
  Strings log = deviceTargets();
  ASSERT_FALSE(log.empty());
  // The first request must be the miniature's own. More may follow it, but the loop below rules
  // out a read of the file's bytes.
  EXPECT_EQ(log[0], "GET /Disk1/up.bin?action=thumbnail");
  for (const std::string& line : log) EXPECT_EQ(line.find("action=read"), std::string::npos) << line;
}

// Before "/" is listed the disk of a path is not known for sure; the cached
// target must go all the same, or its old bytes stay fresh for a minute.
TEST_F(CacheChangeTest, AnUploadBeforeTheDisksAreListedReplacesACachedFileAtOnce) {
  const struct {
    std::string name;
    std::string folder;  // on Disk1
  } cases[] = {{"top of the disk", ""}, {"in a folder", "/f/g"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/Disk1" + c.folder + "/up.bin";
    const std::string hidden = "/Disk1" + c.folder + "/.up.bin";
    ASSERT_TRUE(dev().putFile(target, "old bytes"));
    cacheWhole(target, "old bytes");
    // Checks the precondition: nothing here has listed "/", so the disk set must still be empty.
    // It is read on the event loop, where the cache works with it.
    ASSERT_TRUE(onLoop([&] { return cache_->store().disks().empty(); }));

    const std::string source = HomeNet::patternBytes(7, 150000);
    ASSERT_EQ(get(hidden + "?action=create").code, 200);
    for (std::size_t offset = 0; offset < source.size(); offset += 64000) {
      ASSERT_EQ(post(hidden + "?action=write&flags=1&offset=" + std::to_string(offset),
                     source.substr(offset, 64000))
                    .code,
                200)
          << offset;
    }
    // For the nested case this asks for to=/f/g/up.bin, again without the disk, which the cache
    // cannot look up yet.
    Reply renamed = get(hidden + "?action=rename&to=" + c.folder + "/up.bin&replace=1");
    ASSERT_EQ(renamed.code, 200);
    ASSERT_NE(renamed.body.find("200"), std::string::npos) << renamed.body;
    // There is no settle between the rename and the first read, so the old entry must be gone by
    // the time the rename is answered. Both reads, at 0 and 20 seconds, fall within the 60 seconds
    // in which a leftover entry would be served without asking the device.
    for (int64_t later : {0, 20}) {
      clock_->step(later);
      Reply read = get(target);
      EXPECT_EQ(read.code, 200);
      EXPECT_TRUE(read.body == source) << "+" << later << " s: " << read.body.substr(0, 20);
    }
    settle();
  }
}

TEST_F(CacheChangeTest, AFailedWriteLeavesNoBytesAndOneWithoutOffsetIsOnlyForwarded) {
  NasDeviceKnobs knobs;
  // The device refuses this path whatever the action, so bytes kept from the request would be
  // bytes it never accepted.
  knobs.replies["/Disk1/w.bin"] = NasDeviceReply{500, "", ""};
  ASSERT_TRUE(dev().setKnobs(knobs));
  EXPECT_EQ(post("/Disk1/w.bin?action=write&offset=0", "written").code, 500);
  settle();
  EXPECT_FALSE(fileRow("/Disk1/w.bin"));

  ASSERT_TRUE(dev().setKnobs(NasDeviceKnobs()));
  clearLog();
  // A missing, an empty and a non-numeric offset give the cache no position to store the bytes at.
  // The device still gets each request as it was sent and decides on it.
  for (const std::string offset : {"", "&offset=", "&offset=x1"}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(post("/Disk1/n.bin?action=write" + offset, "no place").code, 200);
    EXPECT_FALSE(fileRow("/Disk1/n.bin"));
  }
  // The exact list also shows that the cache added no request of its own, such as a props check,
  // for a write it did not store.
  EXPECT_EQ(deviceTargets(), (Strings{"POST /Disk1/n.bin?action=write", "POST /Disk1/n.bin?action=write&offset=",
                                      "POST /Disk1/n.bin?action=write&offset=x1"}));
}

TEST_F(CacheChangeTest, FolderOperationsFollowTheDevice) {
  const struct {
    std::string name;
    std::string target;
    NasDeviceReply canned;  // status 0: the device's own answer
    bool disksKnown;
    int code;
    Strings kept;  // of the entries cached before, "path" or "path#m" for a miniature
  } cases[] = {
      {"mkdir ok", "/Disk1/c1/new?action=mkdir", {0, "", ""}, true, 200, {"/Disk1/c1/a.bin", "/Disk1/c1/a.bin#m"}},
      {"mkdir failed", "/Disk1/c2/sub?action=mkdir", {0, "", ""}, true, 200,
       {"/Disk1/c2", "/Disk1/c2/a.bin", "/Disk1/c2/a.bin#m"}},
      {"unlink 200", "/Disk1/c3/a.bin?action=unlink", {0, "", ""}, true, 200, {}},
      {"unlink 404", "/Disk1/c4/a.bin?action=unlink", {404, "", ""}, true, 404,
       {"/Disk1/c4/a.bin", "/Disk1/c4/a.bin#m"}},
      {"hc 409 in a 200", "/Disk1/c5/a.bin?action=unlink", {200, "{\"hc\": 409}", "application/json"}, true, 200,
       {"/Disk1/c5/a.bin", "/Disk1/c5/a.bin#m"}},
      // Nested past any parser's depth: read as no answer (done), never a
      // crash of the app.
      {"hostile nesting in a 200", "/Disk1/c11/a.bin?action=unlink",
       {200, "{\"hc\": " + std::string(5000, '[') + std::string(5000, ']') + "}", "application/json"}, true, 200, {}},
      {"rmdir with files below", "/Disk1/c6?action=rmdir&recursive=1", {0, "", ""}, true, 200, {}},
      {"rename replace 0", "/Disk1/c7/a.bin?action=rename&to=/c7/b.bin&replace=0", {0, "", ""}, true, 200,
       {"/Disk1/c7/b.bin"}},
      {"rename replace 1", "/Disk1/c8/a.bin?action=rename&to=/c8/b.bin&replace=1", {0, "", ""}, true, 200,
       {"/Disk1/c8/b.bin"}},
      {"rename, disks unknown", "/Disk1/c9/a.bin?action=rename&to=/c9/b.bin&replace=1", {0, "", ""}, false, 200, {}},
      {"rename without to", "/Disk1/c10/a.bin?action=rename", {0, "", ""}, true, 500,
       {"/Disk1/c10", "/Disk1/c10/a.bin", "/Disk1/c10/a.bin#m"}},
  };
  // Each case works in its own folder c1 to c11, so entries left by one cannot turn up in the next
  // one's result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Position 7 is just past "/Disk1/", so the search stops at the end of the case's folder:
    // "/Disk1/c3/a.bin?action=unlink" gives "/Disk1/c3", and "/Disk1/c6?action=rmdir" ends at the
    // question mark.
    const std::string folder = c.target.substr(0, c.target.find_first_of("/?", 7));
    const std::string bytes = HomeNet::patternBytes(3, 300);
    ASSERT_TRUE(dev().putFile(folder + "/a.bin", bytes));
    ASSERT_TRUE(dev().putThumbnail(folder + "/a.bin", "mini"));
    // A file below "sub" makes that folder exist already, so the device's mkdir fails although its
    // HTTP status is 200. The cached listing must then stay.
    if (c.name == "mkdir failed") {
      ASSERT_TRUE(dev().putFile(folder + "/sub/x", "x"));
    }
    if (c.name.rfind("rename replace 1", 0) == 0) {
      ASSERT_TRUE(dev().putFile(folder + "/b.bin", "target"));
    }
    // With the disks known, "/" may be answered from the cache. Clearing the set sends the next
    // listing to the device, which fills it again.
    onLoop([&] {
      cache_->store().disks().clear();
      return 0;
    });
    readDisks();
    // Caches the folder's listing as well, so that the result shows whether the operation dropped
    // it.
    ASSERT_EQ(get(folder).code, 200);
    cacheWhole(folder + "/a.bin", bytes);
    if (c.name.rfind("rename replace 1", 0) == 0) cacheWhole(folder + "/b.bin", "target");
    ASSERT_EQ(get(folder + "/a.bin?action=thumbnail").body, "mini");
    settle();
    // Cleared only now, since readDisks above filled the set. The rename then cannot tell which
    // disk its target is on, and the case expects the entries to be dropped, not moved.
    if (!c.disksKnown) {
      onLoop([&] {
        cache_->store().disks().clear();
        return 0;
      });
    }
    NasDeviceKnobs knobs;
    const std::string path = c.target.substr(0, c.target.find('?'));
    // Canned replies are keyed by the path without its query, so they would also answer any other
    // request for that path. They are taken back right after the operation.
    if (c.canned.status != 0) knobs.replies[path] = c.canned;
    ASSERT_TRUE(dev().setKnobs(knobs));
    clearLog();
    Reply r = get(c.target);
    ASSERT_TRUE(dev().setKnobs(NasDeviceKnobs()));
    EXPECT_EQ(r.code, c.code);
    Strings log = deviceTargets();
    if (c.code == 500) {
      EXPECT_EQ(log, Strings{}) << "refused before the device saw it";
    } else {
      ASSERT_FALSE(log.empty());
      // Only the first line is fixed, as deviceTargets also lists requests the cache makes itself
      // after the operation.
      EXPECT_EQ(log[0], "GET " + c.target);
    }
    Strings kept;
    // Gathers the folder, a.bin and b.bin in this order, each miniature right after its file; the
    // "kept" lists in the table have to follow the same order.
    for (const std::string& p : {folder, folder + "/a.bin", folder + "/b.bin"}) {
      if (fileRow(p)) kept.push_back(p);
      if (thumbnailRow(p)) kept.push_back(p + "#m");
    }
    EXPECT_EQ(kept, c.kept);
    if (c.name.rfind("rename replace", 0) == 0) {
      // The moved entry serves the device's bytes under its new name.
      clearLog();
      // In the replace=1 case b.bin was cached as "target", so getting the bytes of a.bin proves
      // that the moved entry took its place.
      EXPECT_TRUE(get(folder + "/b.bin").body == bytes);
    }
  }
}

TEST_F(CacheChangeTest, AWriteIntoACachedFileKeepsItsBytesRightAndDropsItsMiniature) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile("/Disk1/e.bin", bytes));
  ASSERT_TRUE(dev().putThumbnail("/Disk1/e.bin", "mini"));
  cacheWhole("/Disk1/e.bin", bytes);
  ASSERT_EQ(get("/Disk1/e.bin?action=thumbnail").body, "mini");
  settle();
  const std::string patch = HomeNet::patternBytes(5, 100);
  ASSERT_EQ(post("/Disk1/e.bin?action=write&offset=200", patch).code, 200);
  settle();
  EXPECT_FALSE(thumbnailRow("/Disk1/e.bin"));
  auto row = fileRow("/Disk1/e.bin");
  ASSERT_TRUE(row);
  // The patch covers bytes 200 to 299, inside the 1000 cached ones, so the entry must not grow.
  EXPECT_EQ(row->size, 1000);
  std::string expected = bytes;
  expected.replace(200, 100, patch);
  std::string onDevice;
  ASSERT_TRUE(dev().readFile("/Disk1/e.bin", &onDevice));
  // Makes sure the expected text is what the device really holds before the cache is measured
  // against it.
  ASSERT_TRUE(onDevice == expected);
  // The entry was confirmed against the device: the next read within 60 s
  // comes from the cache, with the written bytes in place.
  clearLog();
  Reply r = get("/Disk1/e.bin");
  EXPECT_TRUE(r.body == expected);
  EXPECT_EQ(deviceTargets(), Strings{});
}

TEST_F(CacheChangeTest, ARemovedFolderTakesOnlyWhatLiesBelowIt) {
  // "_" would match any character in a pattern, and "d_1x" shares the text.
  const std::vector<std::string> files = {"/Disk1/d_1/a.bin", "/Disk1/d_1/sub/b.bin", "/Disk1/dx1/a.bin",
                                          "/Disk1/d_1x.bin"};
  for (const std::string& file : files) {
    ASSERT_TRUE(dev().putFile(file, "bytes of " + file));
    cacheWhole(file, "bytes of " + file);
  }
  ASSERT_EQ(get("/Disk1/d_1?action=rmdir&recursive=1").code, 200);
  settle();
  Strings kept;
  for (const std::string& file : files) {
    if (fileRow(file)) kept.push_back(file);
  }
  // A bare text prefix "/Disk1/d_1" would also take d_1x.bin, and an unescaped "_" in a pattern
  // would also take dx1/a.bin. Both must survive.
  EXPECT_EQ(kept, (Strings{"/Disk1/dx1/a.bin", "/Disk1/d_1x.bin"}));
}

}  // namespace
