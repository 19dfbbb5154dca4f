// The picture viewer beside a running upload, on the tablet: opening the
// viewer pauses the file going up (its pages' downloads ask the queue to
// stop) and leaving the viewer lets the queue go on, so the file still
// arrives whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media_fixture.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/screens/ImageViewController.h"
#include "nas-app/screens/ipad/DetailViewController.h"
#include "upload_fixture.h"

namespace {

class PictureViewerUploadTest : public UploadAppTest {};

TEST_F(PictureViewerUploadTest, TheViewerPausesAnUploadUntilItIsLeft) {
  startDevices();
  const auto pictures = mediafixture::jpegs({{110, 80}, {120, 80}, {130, 80}});
  ASSERT_TRUE(pictures) << "ffmpeg made no pictures";
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(home().putFile("/My Disk/Pics/p" + std::to_string(n) + ".jpg", (*pictures)[n - 1]));
  }
  launchAtRoot("iPad");
  ASSERT_TRUE(tapEntry("My Disk"));
  ASSERT_TRUE(waitForFolder(""));
  ASSERT_TRUE(tapEntry("Pics"));
  ASSERT_TRUE(waitForFolder("/Pics"));

  const size_t size = 64000 * 200;
  const std::string source = putUploadSource("big.bin", size);
  const auto id = seedRow(source, "/Pics/.big.bin", 0, static_cast<int64_t>(size), kHome, kUser, "My Disk");
  delegate().checkUploadStateForDeviceId(-1);
  ASSERT_TRUE(waitFor([&] { return !logLines("handleUploadProgress for uploadId=" + std::to_string(id)).empty(); },
                      "the upload under way"));

  ASSERT_TRUE(tapEntry("p2.jpg"));
  const auto pane = static_cast<AppDelegate_iPad&>(delegate()).detailViewController();
  std::shared_ptr<ImageViewController> viewer;
  ASSERT_TRUE(waitFor(
      [&] {
        viewer = std::dynamic_pointer_cast<ImageViewController>(pane->previewController());
        return viewer && viewer->currentPage()->finished() && viewer->leftPage()->finished() &&
               viewer->rightPage()->finished();
      },
      "the viewer's pages fetched"));
  ASSERT_TRUE(settleClient());
  EXPECT_FALSE(delegate().isUploadOn());
  ASSERT_TRUE(delegate().uploadQueue()->fileUpload());
  EXPECT_TRUE(delegate().uploadQueue()->fileUpload()->suspended());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_LT(rows()[0].sent, static_cast<int64_t>(size));
  EXPECT_TRUE(notifications().empty());

  delegate().reloadPreview();
  // Most of the 12.8 MB goes up now: under the address sanitizer on a
  // machine kept busy this took close to 30 s.
  ASSERT_TRUE(waitForNotifications(1, 4 * kWait)) << net_.output();
  EXPECT_EQ(notifications(), std::vector<std::string>{"Upload_success: big.bin was uploaded."});
  EXPECT_TRUE(rows().empty());
  std::string stored;
  ASSERT_TRUE(home().readFile("/My Disk/Pics/big.bin", &stored));
  EXPECT_EQ(mediafixture::sha256(stored), mediafixture::sha256(testsupport::HomeNet::patternBytes(7, size)));
}

}  // namespace
