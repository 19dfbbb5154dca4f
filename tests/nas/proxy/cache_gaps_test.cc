// Answers from an entry the cache holds only in part: the stretches no
// piece holds come from the device, exactly those bytes, and a device that
// answers anything else ends the answer short instead of putting a wrong
// byte anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"

namespace {

using testsupport::HomeNet;
using testsupport::NasDeviceKnobs;
using Strings = std::vector<std::string>;

class CacheGapsTest : public CacheAnswerTest {
 protected:
  // The file with pieces [0, 500) and [700, 1000) cached, log cleared.
  void cacheEnds(const std::string& file, const std::string& target) {
    // Two ranged reads leave a gap of 200 bytes, 500 to 699. "file" is the plain path the device
    // and the database use, "target" the same path percent-encoded for the request.
    ASSERT_TRUE(dev().putFile(file, bytes_));
    ASSERT_EQ(get(target, {"-H", "Range: bytes=0-499"}).code, 206);
    ASSERT_EQ(get(target, {"-H", "Range: bytes=700-999"}).code, 206);
    settle();
    // Pieces read as position+size, so "700+300" ends at byte 1000. The check makes sure the gap
    // is there before a test relies on it.
    ASSERT_EQ(pieces(fileRow(file)), (Strings{"0+500", "700+300"}));
    clearLog();
  }

  const std::string bytes_ = HomeNet::patternBytes(0, 1000);
};

// The gap is asked for with a read action whose path has its slashes encoded too, and the client's
// transport parameter is passed on. The log must hold that one ranged request and nothing else.
TEST_F(CacheGapsTest, AMissingStretchIsFetchedOnceAndStored) {
  const struct {
    std::string file, target, query, deviceRead;
  } cases[] = {
      {"/Disk1/sub dir/a b.bin", "/Disk1/sub%20dir/a%20b.bin", "",
       "GET /Disk1%2Fsub%20dir%2Fa%20b.bin?action=read bytes=500-699"},
      {"/Disk1/sub dir/c d.bin", "/Disk1/sub%20dir/c%20d.bin", "?transport=stream",
       "GET /Disk1%2Fsub%20dir%2Fc%20d.bin?action=read&transport=stream bytes=500-699"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + c.query);
    cacheEnds(c.file, c.target);
    Reply r = get(c.target + c.query);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == bytes_) << r.body.size();
    EXPECT_EQ(deviceTargets(), Strings{c.deviceRead});
    // The stretch continues the first piece; touching pieces cover the file.
    EXPECT_EQ(pieces(fileRow(c.file)), (Strings{"0+700", "700+300"}));
  }
}

TEST_F(CacheGapsTest, APartFileGoneBehindTheCacheIsFetchedAgain) {
  ASSERT_TRUE(dev().putFile("/Disk1/g.bin", bytes_));
  cacheWhole("/Disk1/g.bin", bytes_);
  auto row = fileRow("/Disk1/g.bin");
  auto stored = cache_->store().database()->contents(*row, 0, -1);
  ASSERT_EQ(stored.size(), 1u);
  // Deletes the part file directly, so the database still lists a piece whose bytes are gone. One
  // piece holds the whole file, so the whole range 0-999 has to be fetched again.
  ASSERT_EQ(std::remove(cache_->store().partName(*stored[0]).c_str()), 0);
  clearLog();
  Reply r = get("/Disk1/g.bin");
  EXPECT_EQ(r.code, 200);
  EXPECT_TRUE(r.body == bytes_);
  EXPECT_EQ(deviceTargets(), (Strings{"GET /Disk1%2Fg.bin?action=read bytes=0-999"}));
  // New ids show that the stale piece was dropped and the fetched bytes were stored as another
  // one.
  for (const auto& piece : cache_->store().database()->contents(*row, 0, -1)) EXPECT_NE(piece->id, stored[0]->id);
}

TEST_F(CacheGapsTest, AWrongAnswerForAStretchEndsTheAnswerShort) {
  for (const std::string shape : {"whole", "shifted"}) {
    for (const std::string query : {"", "?transport=stream"}) {
      SCOPED_TRACE(shape + query);
      // The query's length, 0 or 17, keeps the names apart, so each of the four rounds starts with
      // an uncached file.
      const std::string file = "/Disk1/w" + shape + std::to_string(query.size()) + ".bin";
      cacheEnds(file, file);
      // Set only after cacheEnds, whose own ranged reads need correct answers from the device.
      NasDeviceKnobs knobs;
      knobs.rangeAnswer = shape;
      ASSERT_TRUE(dev().setKnobs(knobs));
      Reply r = get(file + query);
      ASSERT_TRUE(dev().setKnobs(NasDeviceKnobs()));
      // The head with status 200 and length 1000 is out before the gap's answer proves wrong.
      // Ending the body early is then the one way to tell the client, and curl reports it as a
      // failed transfer.
      EXPECT_NE(r.exit, 0) << "a short answer is no complete one";
      EXPECT_EQ(r.code, 200) << r.exit << " " << r.body.size();
      EXPECT_EQ(r.headers["content-length"], "1000");
      // Every byte that came is the right one, and nothing after the gap came.
      EXPECT_LE(r.body.size(), 500u);
      EXPECT_TRUE(r.body == bytes_.substr(0, r.body.size()));
      settle();
      // The wrong answer must not be stored either: the gap stays open for a later read to fill.
      EXPECT_EQ(pieces(fileRow(file)), (Strings{"0+500", "700+300"}));
    }
  }
}

// Unlike a file, a miniature held in part is not completed by a ranged read. The device gets the
// plain thumbnail request without a Range, and the full 70000 bytes end up as one piece in place
// of the first 35000.
TEST_F(CacheGapsTest, AHalfCachedMiniatureIsForwardedWhole) {
  const std::string miniature = HomeNet::patternBytes(9, 70000);
  ASSERT_TRUE(dev().putFile("/Disk1/m.jpg", HomeNet::patternBytes(1, 300000)));
  ASSERT_TRUE(dev().putThumbnail("/Disk1/m.jpg", miniature));
  ASSERT_EQ(get("/Disk1/m.jpg?action=thumbnail", {"-H", "Range: bytes=0-34999"}).code, 206);
  settle();
  ASSERT_EQ(pieces(thumbnailRow("/Disk1/m.jpg")), (Strings{"0+35000"}));
  clearLog();
  Reply r = get("/Disk1/m.jpg?action=thumbnail");
  EXPECT_EQ(r.code, 200);
  EXPECT_TRUE(r.body == miniature);
  EXPECT_EQ(deviceTargets(), (Strings{"GET /Disk1/m.jpg?action=thumbnail"}));
  EXPECT_EQ(pieces(thumbnailRow("/Disk1/m.jpg")), (Strings{"0+70000"}));
}

}  // namespace
