// A camera made from its camera-list entry: identity, capabilities and
// features, sharing, the values of the wrong type that count as absent,
// and the view preferences kept per camera in the user defaults.
#include <cmath>
#include <limits>

#include "camera_fixture.h"

namespace {

// Builds cameras from list entries, some served by the simulated service and some written here as
// JSON text, and checks what the model makes of each member. A bad id yields no camera at all,
// while any other tested member of the wrong type only falls back to its default. The later tests
// turn to the view preferences, which live in the shared user defaults under the camera's id as
// text. There, one camera object writes and another with the same id reads, so nothing but the
// defaults links the two.
class CameraEntryTest : public CameraFixture {};

TEST_F(CameraEntryTest, ListedCamerasCarryTheirEntryFeaturesAndSharing) {
  auto porch = listedCamera(17);
  ASSERT_TRUE(porch);
  EXPECT_EQ(17u, porch->cameraId());
  EXPECT_EQ("Porch", porch->cameraname());
  EXPECT_EQ("Front door", porch->cameraLocation());
  EXPECT_EQ("Looks at the path", porch->cameraDesc());
  EXPECT_EQ("Lenscraft 360", porch->productName());
  ASSERT_TRUE(porch->validTo());
  EXPECT_DOUBLE_EQ(1893456000.0, *porch->validTo());
  EXPECT_TRUE(porch->panEnabled() && porch->tiltEnabled() && porch->illuminationEnabled());
  EXPECT_TRUE(porch->privacyButtonControlEnabled() && porch->recordingEnabled() && porch->eventPlaybackEnabled());
  EXPECT_TRUE(porch->isBelongsToCurrentUser());
  // 0 is what a connected gateway gives; the barn below, with its gateway off-line, gets -1.
  EXPECT_EQ(0, porch->connectionStatus());

  // Shared without "belongsToCurrentUser"; "PANTILT" off beats "pan" true.
  auto yard = listedCamera(18);
  ASSERT_TRUE(yard);
  EXPECT_TRUE(yard->shared());
  EXPECT_FALSE(yard->isBelongsToCurrentUser());
  EXPECT_EQ("friend@example.org", yard->ownerEmail().value_or(""));
  EXPECT_FALSE(yard->panEnabled());
  EXPECT_FALSE(yard->tiltEnabled());
  EXPECT_TRUE(yard->recordingStatus());
  EXPECT_FALSE(yard->validTo());

  // Behind an off-line gateway; a location that is no text reads as empty.
  auto barn = listedCamera(19);
  ASSERT_TRUE(barn);
  EXPECT_EQ(-1, barn->connectionStatus());
  EXPECT_EQ("", barn->cameraLocation());
}

TEST_F(CameraEntryTest, AnEntryWithoutANumericIdMakesNoCamera) {
  // The id must be a whole JSON number that fits 32 unsigned bits. 4294967296 is one too many,
  // while 4294967295, tried after the loop, is the largest that still makes a camera. Text,
  // fractions, negatives, null, arrays and objects are all refused, not converted.
  for (const char* entry : {R"({"name":"x"})", R"({"lanDeviceId":"17"})", R"({"lanDeviceId":17.5})",
                            R"({"lanDeviceId":-1})", R"({"lanDeviceId":4294967296})", R"({"lanDeviceId":null})",
                            R"({"lanDeviceId":[17]})", R"([17])", R"({"lanDeviceId":{"value":17}})"}) {
    // Adds the entry's text to a failure message, as the check itself is the same for each one.
    SCOPED_TRACE(entry);
    EXPECT_EQ(nullptr, cameraFromText(entry));
  }
  EXPECT_NE(nullptr, cameraFromText(R"({"lanDeviceId":4294967295})"));
}

TEST_F(CameraEntryTest, MembersOfTheWrongTypeCountAsAbsent) {
  auto camera = cameraFromText(
      R"({"lanDeviceId":5,"name":5,"location":["a"],"description":{},"recording":"true","pan":"yes","tilt":1,)"
      R"("illumination":null,"privacyButtonControl":true,"validTo":"1893456000000","shared":"true",)"
      R"("gatewayClient":"CONNECTED","product":{"name":7,"features":{"PANTILT":true,"PRIVACYBUTTON":"ON",)"
      R"("VIDEORECORDING":["ON"],"PLAYBACK":"on"}}})");
  ASSERT_TRUE(camera);
  EXPECT_EQ("", camera->cameraname());
  EXPECT_EQ("", camera->cameraLocation());
  EXPECT_EQ("", camera->cameraDesc());
  EXPECT_EQ("", camera->productName());
  EXPECT_FALSE(camera->recordingStatus());
  // Neither "yes" nor the number 1 stands in for true, and a "PANTILT" feature given as the
  // boolean true does not switch panning on.
  EXPECT_FALSE(camera->panEnabled() || camera->tiltEnabled() || camera->illuminationEnabled());
  EXPECT_TRUE(camera->privacyButtonControlEnabled());
  // Feature values have to be the exact text "ON": an array holding it does not count, nor does
  // the lower-case "on".
  EXPECT_FALSE(camera->recordingEnabled() || camera->eventPlaybackEnabled());
  EXPECT_FALSE(camera->validTo());
  EXPECT_FALSE(camera->shared());
  EXPECT_EQ(-1, camera->connectionStatus());  // no gateway object: not connected

  // The opposite mix: a product that is plain text has no name to give, but a proper gateway
  // object is still read beside it.
  auto bare = cameraFromText(R"({"lanDeviceId":6,"product":"Lenscraft","gatewayClient":{"status":"CONNECTED"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ("", bare->productName());
  EXPECT_EQ(0, bare->connectionStatus());
}

TEST_F(CameraEntryTest, ViewPreferencesTakeDefaultsForWhatTheyLackAndKeepZoomInItsLimits) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: never seen on this phone
    bool still;
    double landscapeZoom, portraitZoom, landscapeX, portraitY;
  };
  // "liveview" is the reverse of still pictures, so true gives false here. Zoom is held between 1
  // and 4: 9.5 becomes 4 and 0.2 becomes 1. An offset stored as the text "7" counts as missing and
  // gives 0.
  const Case cases[] = {
      {"never seen", nullptr, true, 1, 1, 0, 0},
      {"only liveview", R"({"liveview":true})", false, 1, 1, 0, 0},
      {"zooms out of limits", R"({"liveview":false,"landscapeZoomScale":9.5,"portraitZoomScale":0.2})", true, 4, 1, 0,
       0},
      {"partial offsets", R"({"liveview":true,"portraitZoomScale":2.5,"landscapeContentOffsetX":12,)"
                          R"("portraitContentOffsetY":"7"})",
       false, 1, 2.5, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share camera id 21, so what the case before stored must go first, or "never seen"
    // would not hold on a rerun or after a reorder.
    defaults_->remove("21");
    if (c.stored) {
      ASSERT_TRUE(defaults_->setDict("21", *platform::Value::parse(c.stored)));
    }
    auto camera = cameraFromText(R"({"lanDeviceId":21})");
    ASSERT_TRUE(camera);
    EXPECT_EQ(c.still, camera->stillPictures());
    EXPECT_DOUBLE_EQ(c.landscapeZoom, camera->getZoomScaleInLansdscape(true));
    EXPECT_DOUBLE_EQ(c.portraitZoom, camera->getZoomScaleInLansdscape(false));
    EXPECT_DOUBLE_EQ(c.landscapeX, camera->getContentOffsetInLansdscape(true).x);
    EXPECT_DOUBLE_EQ(c.portraitY, camera->getContentOffsetInLansdscape(false).y);
  }
}

TEST_F(CameraEntryTest, ViewPreferencesWrittenByOneCameraAreReadByTheNext) {
  auto first = cameraFromText(R"({"lanDeviceId":22})");
  ASSERT_TRUE(first);
  first->setStillPictures(false);
  first->setZoomScale(2.0, true);
  // Limited on the way in: 40 is over the maximum, and the defaults already hold 4.0, as checked
  // below.
  first->setZoomScale(40.0, false);
  first->setContentOffset({30, 40}, true);
  auto stored = defaults_->getDict("22");
  ASSERT_TRUE(stored);
  // The stored flag has the reversed sense: still pictures off is written as "liveview" true.
  EXPECT_EQ(std::optional<bool>(true), stored->getBool("liveview"));
  EXPECT_EQ(std::optional<double>(4.0), stored->getDouble("portraitZoomScale"));

  // The first camera is still alive at this point, but the new object can only know these values
  // through the defaults.
  auto next = cameraFromText(R"({"lanDeviceId":22})");
  EXPECT_FALSE(next->stillPictures());
  EXPECT_DOUBLE_EQ(2.0, next->getZoomScaleInLansdscape(true));
  EXPECT_DOUBLE_EQ(4.0, next->getZoomScaleInLansdscape(false));
  EXPECT_DOUBLE_EQ(40.0, next->getContentOffsetInLansdscape(true).y);

  // An offset that is not a number goes back to the orientation's default.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad coordinate discards the whole point, not just itself. The landscape y becomes its
  // default 20, neither the 5 passed here nor the 40 set before; the portrait x likewise becomes 0
  // although the 1 was valid.
  next->setContentOffset({nan, 5}, true);
  next->setContentOffset({1, nan}, false);
  EXPECT_DOUBLE_EQ(20.0, next->getContentOffsetInLansdscape(true).y);
  EXPECT_DOUBLE_EQ(0.0, next->getContentOffsetInLansdscape(false).x);
}

}  // namespace
