// The folder screen around its uploads: the camera button's action sheet
// closes when the screen turns or an alert comes, and a finished upload
// into the folder on screen shows there without a Refresh.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "upload_fixture.h"

namespace {

class UploadFolderScreenTest : public UploadAppTest {
 protected:
  std::shared_ptr<platform::ActionSheet> sheet() {
    const auto picker = folder() ? folder()->mediaPicker() : nullptr;
    return picker ? picker->actionSheet() : nullptr;
  }
  bool sheetShown() { return sheet() && sheet()->isShown(); }
  bool openSheet() { return cameraItem() && ui().tapBarItem(cameraItem()) && sheetShown(); }
  // The listing's entries whose names match `pattern`.
  std::vector<std::string> listedLike(const std::string& pattern) {
    std::vector<std::string> out;
    for (const auto& name : listedNames())
      if (std::regex_match(name, std::regex(pattern))) out.push_back(name);
    return out;
  }
  // The listings of /My Disk/Photos asked of the device so far.
  size_t photosListings() const {
    size_t count = 0;
    for (const auto& line : logLines("REST.send GET "))
      if (line.size() >= 17 && line.compare(line.size() - 17, 17, "/My%20Disk/Photos") == 0) ++count;
    return count;
  }
};

TEST_F(UploadFolderScreenTest, TheActionSheetClosesWhenTheScreenTurnsOrAnAlertComes) {
  startDevices();
  openPhotos();
  struct Case {
    const char* what;
    std::function<bool()> act;
  };
  const Case cases[] = {
      {"rotation to landscape", [&] { return ui().rotate(platform::InterfaceOrientation::LandscapeLeft); }},
      {"rotation to portrait", [&] { return ui().rotate(platform::InterfaceOrientation::Portrait); }},
      {"an alert", [&] {
         delegate().alertWithMessage(text("ErrorHasOccurred"));
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openSheet()) << ui().lastFailure();
    ASSERT_TRUE(c.act()) << ui().lastFailure();
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(folder()->mediaPicker()->imagePicker() &&
                 folder()->mediaPicker()->imagePicker()->presentingViewController())
        << "closing is the cancel choice";
    closeAlerts();
  }
}

// The picked movie's row shows in the folder on screen once its upload
// ends: the listing is read again from the device.
TEST_F(UploadFolderScreenTest, AFinishedUploadShowsInTheFolderOnScreen) {
  startDevices();
  const std::string movie = testsupport::HomeNet::patternBytes(3, 150000);
  ASSERT_TRUE(platform::FileManager::writeAtomically(gallery_ + "/clip.mov", movie));
  openPhotos();
  ASSERT_TRUE(listedLike(R"(VID_.*)").empty());

  ASSERT_TRUE(pickWithCameraButton("Import_gallery", "clip.mov")) << ui().lastFailure();
  ASSERT_TRUE(waitForNotifications(2)) << net_.output();
  ASSERT_TRUE(waitFor(
      [&] {
        settleTransitions(*nav());
        return folder() && folder()->path() == "/Photos" && !folder()->isWaiting() &&
               listedLike(R"(VID_\d{8}_\d{6}\.mov)").size() == 1;
      },
      "the movie's row in /Photos"))
      << ui().dump();
  const std::string video = listedLike(R"(VID_\d{8}_\d{6}\.mov)").front();
  EXPECT_EQ(sha256OnDevice("/My Disk/Photos/" + video), sha256(movie));
  EXPECT_TRUE(showEntry(video)) << "the row is drawn";
}

// An upload into another folder of the disk leaves the listing on screen
// as it is: nothing is read again.
TEST_F(UploadFolderScreenTest, AnUploadIntoAnotherFolderDoesNotReadTheListingAgain) {
  startDevices();
  ASSERT_TRUE(makeFolder("/My Disk/Other"));
  openPhotos();
  const size_t listings = photosListings();
  ASSERT_GE(listings, 1u);

  delegate().addToUpload("x.bin", "/Other/.x.bin", putUploadSource("x.bin", 70000), 0);
  ASSERT_TRUE(waitForNotifications(2)) << net_.output();
  EXPECT_EQ(sha256OnDevice("/My Disk/Other/x.bin"), sha256(testsupport::HomeNet::patternBytes(7, 70000)));
  settleClient();
  EXPECT_EQ(photosListings(), listings);
  EXPECT_EQ(folder()->path(), "/Photos");
  EXPECT_FALSE(folder()->isWaiting());
}

}  // namespace
