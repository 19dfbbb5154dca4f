// The phone's photo library and the browser as the application files open
// in, as the demo sets them up, used by a person on the page in headless
// Chromium: a picture chosen in the page's file input joins the library
// and is uploaded into the open folder; a file the preview cannot show is
// downloaded with its progress and handed to the browser, which saves it.
// Each test keeps its screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "home_browser_fixture.h"
#include "platform/renderer/Renderer.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/ImagePicker.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

class PickAndOpenInBrowserTest : public HomeBrowserTest {
 protected:
  void SetUp() override {
    HomeBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A library and no camera, as in the demo: the camera button opens the
    // library at once.
    const auto sample = mediafixture::jpegs({{320, 240}});
    ASSERT_TRUE(sample) << "ffmpeg made no picture";
    gallery_.writeFile("Harbour.jpg", sample->front());
    ImagePickerController::setLibraryFolder(gallery_.path());
    startHome();
    // Two disks: the device shows its list of disks.
    ASSERT_TRUE(home().putFile("/Disk1/Uploads/.keep", "") && home().putFile("/Disk2/hello.txt", "hello"))
        << net_.output();
    launchLoggedIn("iPhone");
  }
  void TearDown() override {
    HomeBrowserTest::TearDown();
    ImagePickerController::setLibraryFolder("");
  }

  bool waitInPage(const std::string& expression) {
    return onBrowser([&] { return browser().waitUntil(expression, milliseconds(int(kPatienceSeconds * 1000))); });
  }

  testsupport::TempDir gallery_;
  testsupport::TempDir chosen_;
  testsupport::TempDir saved_;
};

TEST_F(PickAndOpenInBrowserTest, APictureChosenInThePageJoinsTheLibraryAndItsRowShowsInTheOpenFolder) {
  const auto pictures = mediafixture::jpegs({{2400, 1800}});
  ASSERT_TRUE(pictures) << "ffmpeg made no picture";
  const std::string picture = pictures->front();
  ASSERT_GE(picture.size(), 3000000u);
  const std::string file = chosen_.writeFile("Terrace at night.jpg", picture);

  const auto uploads = openTopFolder("Disk1", "Uploads");
  ASSERT_TRUE(uploads);
  ASSERT_TRUE(personClicksName("Camera", "button")) << personFailure() << dumpScreen(*app_.window);
  std::shared_ptr<ImagePickerController> picker;
  ASSERT_TRUE(waitOnLoop([&] {
    picker = uploads->mediaPicker() ? uploads->mediaPicker()->imagePicker() : nullptr;
    return picker && picker->presentingViewController() && !lists()->isInTransition();
  })) << dumpScreen(*app_.window);
  // The library's own picture is offered beside the page's input.
  EXPECT_TRUE(personSees("Harbour.jpg")) << personFailure();
  expectAllDrawn("the library");
  ASSERT_TRUE(chooseInPicker(*picker, file)) << browser().lastFailure();

  // The row shows in the open folder by itself: nobody clicks Refresh.
  std::string uploaded;
  std::shared_ptr<AlertPresentation> announced;
  ASSERT_TRUE(waitOnLoop([&] {
    uploaded = onlyFileLike("/Disk1/Uploads", R"(IMG_\d{8}_\d{6}\.jpg)");
    announced = AlertPresentation::visible();
    return !uploaded.empty() && !uploads->isWaiting() && listed(*uploads, uploaded) && announced &&
           announced->title() == app_.common->localized("Upload_success");
  })) << net_.output() << dumpScreen(*app_.window);
  std::size_t size = 0;
  EXPECT_EQ(deviceSha256("/Disk1/Uploads/" + uploaded, &size), mediafixture::sha256(picture));
  EXPECT_EQ(size, picture.size());
  // The announcing alert names the file too: read away, only the row does.
  ASSERT_TRUE(personClicksText(app_.common->localized("OK"))) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() == nullptr; })) << dumpScreen(*app_.window);
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(waitInPage(kAnimationsEnded)) << browser().lastFailure();
  EXPECT_TRUE(personSees(uploaded)) << personFailure() << dumpScreen(*app_.window);
  expectAllDrawn("the folder with the upload");
  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;

  // The library offers the chosen picture by its name from now on.
  ASSERT_TRUE(personClicksName("Camera", "button")) << personFailure() << dumpScreen(*app_.window);
  ASSERT_TRUE(waitOnLoop([&] {
    picker = uploads->mediaPicker()->imagePicker();
    return picker && picker->presentingViewController() && !lists()->isInTransition();
  })) << dumpScreen(*app_.window);
  EXPECT_TRUE(personSees("Terrace at night.jpg")) << personFailure();
  EXPECT_TRUE(testsupport::readFile(gallery_.path() + "/Terrace at night.jpg") == picture);
}

TEST_F(PickAndOpenInBrowserTest, AFileThePreviewCannotShowIsDownloadedAndHandedToTheBrowser) {
  const std::string film = testsupport::HomeNet::patternBytes(11, 20u << 20);
  ASSERT_TRUE(home().putFile("/Disk1/Videos/Holiday film.bin", film)) << net_.output();
  Json::Value behavior(Json::objectValue);
  behavior["behavior"] = "allow";
  behavior["browserContextId"] = browser().browserContextId();
  behavior["downloadPath"] = saved_.path();
  ASSERT_TRUE(onBrowser([&] { return browser().call("Browser.setDownloadBehavior", behavior, false); }))
      << browser().lastFailure();

  const auto videos = openTopFolder("Disk1", "Videos");
  ASSERT_TRUE(videos);
  ASSERT_TRUE(tapEntry(*videos, "Holiday film.bin")) << personFailure();
  // The bar on the page, caught between empty and full.
  ASSERT_TRUE(waitInPage("(b => !!b && +b.getAttribute('aria-valuenow') > 0 && +b.getAttribute('aria-valuenow') < 100)"
                         "(document.querySelector('[role=progressbar][aria-valuemax]'))"))
      << browser().lastFailure() << dumpScreen(*app_.window);

  // Done, the screen offers the browser.
  ASSERT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() != nullptr; })) << dumpScreen(*app_.window);
  expectAllDrawn("the open-in menu");
  ASSERT_TRUE(waitInPage(kAnimationsEnded)) << browser().lastFailure();
  ASSERT_TRUE(personClicksText(Renderer::kBrowserApp)) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return AlertPresentation::visible() == nullptr; })) << dumpScreen(*app_.window);
  EXPECT_TRUE(personSees(app_.common->localized("File_open_in_info"))) << personFailure();

  const std::string saved = saved_.path() + "/Holiday film.bin";
  ASSERT_TRUE(waitOnLoop([&] { return FileManager::size(saved).value_or(0) == film.size(); }))
      << "saved: " << FileManager::size(saved).value_or(0) << " bytes of " << film.size();
  EXPECT_EQ(mediafixture::sha256(testsupport::readFile(saved)), mediafixture::sha256(film));
  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;
}

}  // namespace
}  // namespace platform::renderer
