// A movie imported into a folder of the storage application drawn in
// headless Chromium: a person clicks the folder's camera button and
// "Import_gallery" on the page, and chooses the file through the picker's
// file input; the queue sends it to the device under a name of its own,
// and the folder lists it. The test keeps its screenshot and prints where.
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "platform/Format.h"
#include "home_browser_fixture.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/screens/UploadMediaPicker.h"
#include "support/peer_process.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/ImagePicker.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

class UploadImportBrowserTest : public HomeBrowserTest {
 protected:
  void SetUp() override {
    HomeBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A camera and a library: the camera button offers its action sheet.
    ImagePickerController::setLibraryFolder(gallery_.path());
    ImagePickerController::setCameraFolder(camera_.path());
    startHome();
    ASSERT_TRUE(home().putFile("/Disk1/Photos/.keep", "") && home().putFile("/Disk2/hello.txt", "hello"))
        << net_.output();
    launchLoggedIn("iPhone");
  }
  void TearDown() override {
    HomeBrowserTest::TearDown();
    ImagePickerController::setLibraryFolder("");
    ImagePickerController::setCameraFolder("");
  }

  // The person clicks the button titled `title` of the visible alert or
  // sheet.
  bool tapAlertButton(const std::string& title) {
    return waitOnLoop([&] { return AlertPresentation::visible() != nullptr; }) && personClicksText(title);
  }
  testsupport::TempDir gallery_;
  testsupport::TempDir camera_;
  testsupport::TempDir chosen_;
};

TEST_F(UploadImportBrowserTest, AMovieChosenInThePageReachesTheDeviceAndItsFolderListsIt) {
  const std::string movie = testsupport::HomeNet::patternBytes(3, 150000);
  const std::string file = chosen_.writeFile("clip.mov", movie);

  const auto photos = openTopFolder("Disk1", "Photos");
  ASSERT_TRUE(photos);

  ASSERT_TRUE(personClicksName("Camera", "button")) << personFailure() << dumpScreen(*app_.window);
  ASSERT_TRUE(tapAlertButton(app_.common->localized("Import_gallery"))) << personFailure() << dumpScreen(*app_.window);
  expectAllDrawn("the import sheet");
  std::shared_ptr<ImagePickerController> picker;
  ASSERT_TRUE(waitOnLoop([&] {
    picker = photos->mediaPicker() ? photos->mediaPicker()->imagePicker() : nullptr;
    return picker && picker->presentingViewController() && !lists()->isInTransition();
  })) << dumpScreen(*app_.window);
  EXPECT_EQ(picker->sourceType(), ImagePickerSource::PhotoLibrary);
  ASSERT_TRUE(chooseInPicker(*picker, file)) << browser().lastFailure();

  // Sent under a hidden name, renamed, and announced: the announcing
  // alert replaces the earlier one.
  std::string video;
  std::shared_ptr<AlertPresentation> announced;
  ASSERT_TRUE(waitOnLoop([&] {
    video = onlyFileLike("/Disk1/Photos", R"(VID_\d{8}_\d{6}\.mov)");
    announced = AlertPresentation::visible();
    return !video.empty() && announced && announced->title() == app_.common->localized("Upload_success") &&
           announced->message().find(video) != std::string::npos;
  })) << net_.output() << dumpScreen(*app_.window);
  std::string onDevice;
  ASSERT_TRUE(home().readFile("/Disk1/Photos/" + video, &onDevice));
  EXPECT_EQ(onDevice.size(), movie.size());
  EXPECT_EQ(mediafixture::sha256(onDevice), mediafixture::sha256(movie));
  EXPECT_EQ(onlyFileLike("/Disk1/Photos", R"(\.VID_.*)"), "") << "the hidden name is gone";

  // The person reads the alert away, then has the folder read its listing
  // again.
  expectAllDrawn("the announcing alert");
  ASSERT_TRUE(tapAlertButton(app_.common->localized("OK"))) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() == nullptr; })) << dumpScreen(*app_.window);
  // The overlay has faded out on the page too, so the next touch is the
  // toolbar's.
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(kAnimationsEnded, milliseconds(int(kPatienceSeconds * 1000)));
  })) << browser().lastFailure();
  ASSERT_TRUE(personClicksName("Refresh", "button")) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return !photos->isWaiting() && listed(*photos, video); }))
      << dumpScreen(*app_.window);

  // The person sees the row with the movie's name.
  EXPECT_TRUE(personSees(video)) << personFailure() << dumpScreen(*app_.window);
  expectAllDrawn("the folder with the upload");

  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;
}

// A document handed to the app through the page's "Open file" that is over
// the page's upload cap is refused by the page; the app hears it and tells
// the person why in an alert they read and dismiss.
TEST_F(UploadImportBrowserTest, ADocumentOverTheUploadCapIsRefusedWithAnAlert) {
  ASSERT_TRUE(pageCaughtUp());
  const auto cap = onBrowser([&] { return browser().evaluate("Number(document.body.dataset.uploadCap)"); });
  ASSERT_TRUE(cap && cap->isNumeric() && cap->asDouble() > 0) << browser().lastFailure();
  // One byte over, without the bytes: the page reads only its size.
  const std::string file = chosen_.writeFile("report.pdf", "%PDF");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(cap->asDouble()) + 1), 0);

  ASSERT_TRUE(chooseIn("#open-file", file)) << browser().lastFailure();

  const std::string limit = FileTableViewCell::formatSize(static_cast<int64_t>(cap->asDouble()));
  const std::string message = format(app_.common->localized("FileTooLargeToUpload"), {limit});
  ASSERT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() != nullptr; }))
      << "the app heard nothing\n" << dumpScreen(*app_.window);
  const auto alert = AlertPresentation::visible();
  EXPECT_EQ(alert->message(), message);
  // The alert's words as the page draws them: its title over the message.
  EXPECT_TRUE(personSees(alert->title() + "\n" + message)) << personFailure();
  expectAllDrawn("the refusal's alert");
  keepScreenshot();
  ASSERT_TRUE(tapAlertButton(app_.common->localized("OK"))) << personFailure();
  EXPECT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() == nullptr; })) << dumpScreen(*app_.window);
  EXPECT_FALSE(app_.common->launchedFileURL.has_value()) << "a refused document was opened";
}

}  // namespace
}  // namespace platform::renderer
