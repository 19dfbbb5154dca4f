// An upload through a local server as the storage application makes it:
// GET create of a hidden part file, POST writes of 64000-byte parts at
// their offsets, GET rename into place with replace=1, and a read of the
// result, against the simulated device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"

namespace {

using Strings = std::vector<std::string>;

TEST_F(CacheAnswerTest, AnUploadInTheApplicationsSequenceReadsBackByteExact) {
  ASSERT_TRUE(dev().putFile("/Disk1/Uploads/up load.bin", "the version it replaces"));
  std::string source;
  for (int i = 0; i < 150000; ++i) source += static_cast<char>((i * 131 + i / 7) & 0xFF);
  clearLog();

  Reply created = get("/Disk1/Uploads/.up.part?action=create");
  EXPECT_EQ(created.code, 200);
  EXPECT_NE(created.body.find("\"hc\":200"), std::string::npos) << created.body;
  Strings expected{"GET /Disk1/Uploads/.up.part?action=create"};
  for (std::size_t offset = 0; offset < source.size(); offset += 64000) {
    SCOPED_TRACE(offset);
    const std::string part = scratch_.writeFile("part", source.substr(offset, 64000));
    const std::string target = "/Disk1/Uploads/.up.part?action=write&offset=" + std::to_string(offset);
    Reply written = get(target, {"-X", "POST", "--data-binary", "@" + part, "-H",
                                 "Content-Type: application/octet-stream"});
    EXPECT_EQ(written.code, 200);
    EXPECT_NE(written.body.find("\"hc\":200"), std::string::npos) << written.body;
    expected.push_back("POST " + target);
  }
  const std::string rename = "/Disk1/Uploads/.up.part?action=rename&to=/Uploads/up%20load.bin&replace=1";
  Reply renamed = get(rename);
  EXPECT_EQ(renamed.code, 200);
  EXPECT_NE(renamed.body.find("\"hc\":200"), std::string::npos) << renamed.body;
  expected.push_back("GET " + rename);
  Strings reached;  // the cache's own "props" checks left out
  for (const std::string& target : deviceTargets())
    if (target.find("action=props") == std::string::npos) reached.push_back(target);
  EXPECT_EQ(reached, expected);

  Reply back = get("/Disk1/Uploads/up%20load.bin");
  EXPECT_EQ(back.code, 200);
  EXPECT_TRUE(back.body == source) << back.body.size();
  std::string stored;
  ASSERT_TRUE(dev().readFile("/Disk1/Uploads/up load.bin", &stored));
  EXPECT_TRUE(stored == source) << stored.size();
  EXPECT_FALSE(dev().readFile("/Disk1/Uploads/.up.part", &stored));
}

}  // namespace
