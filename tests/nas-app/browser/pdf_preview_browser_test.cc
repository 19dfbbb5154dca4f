// A PDF opened in the storage application drawn in headless Chromium: a
// person clicks the disk, the folder and the file on the page, and the
// preview frames the downloaded file on /doc/<id>, where the browser shows
// it as a PDF with the device's bytes: pushed on the phone, in the detail
// pane beside the folder list on the tablet. Each test keeps its
// screenshot and prints where.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "home_browser_fixture.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/screens/ipad/DownloadPreviewController.h"
#include "support/sample_pdf.h"
#include "platform/ui/DocumentPreview.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

constexpr const char* kPdfPath = "/Disk1/Docs/plans.pdf";
constexpr std::size_t kPdfSize = 150000;

class PdfPreviewBrowserTest : public HomeBrowserTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The preview frames a PDF: only the full browser has a viewer that loads it.
  BrowserClient::Options browserOptions() const override {
    BrowserClient::Options options = HomeBrowserTest::browserOptions();
    options.pdfViewer = true;
    return options;
  }

  void SetUp() override {
    HomeBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startHome());
    const std::string pdf = testsupport::onePagePdf(kPdfSize);
    ASSERT_EQ(pdf.size(), kPdfSize);
    // Two disks: the device opens on its list of disks.
    ASSERT_TRUE(home().putFile(kPdfPath, pdf) && home().putFile("/Disk2/hello.txt", "hello")) << net_.output();
    launchLoggedIn(GetParam());
  }

  // The finished download's preview, where the device kind shows it.
  std::shared_ptr<DocumentPreviewController> shownPreview() {
    if (const auto tablet = std::dynamic_pointer_cast<AppDelegate_iPad>(app_.delegate)) {
      const auto download =
          std::dynamic_pointer_cast<DownloadPreviewController>(tablet->detailViewController()->previewController());
      return download ? std::dynamic_pointer_cast<DocumentPreviewController>(download->preview()) : nullptr;
    }
    const auto nav = lists();
    return nav->isInTransition() ? nullptr : std::dynamic_pointer_cast<DocumentPreviewController>(nav->topViewController());
  }
};

TEST_P(PdfPreviewBrowserTest, ThePdfShowsInThePreviewWithTheDevicesBytes) {
  const bool tablet = std::string(GetParam()) == "iPad";
  if (tablet) {
    // Turned on the page: the list beside the detail pane.
    ASSERT_TRUE(turnLeftOnPage()) << "the page turned no device; " << browser().lastFailure();
  }
  const auto docs = openTopFolder("Disk1", "Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(tapEntry(*docs, "plans.pdf")) << personFailure();

  std::shared_ptr<DocumentPreviewController> preview;
  ASSERT_TRUE(waitOnLoop([&] { return (preview = shownPreview()) != nullptr; })) << dumpScreen(*app_.window);
  EXPECT_EQ(preview->content(), DocumentPreviewController::Content::Document);
  ASSERT_FALSE(preview->view()->subviews().empty());
  const View& shown = *preview->view()->subviews().front();
  if (tablet) {
    // Beside the folder list, which stays on the master side.
    EXPECT_EQ(lists()->topViewController(), docs);
    EXPECT_FALSE(shown.isDescendantOf(lists()->view().get()));
  }

  ASSERT_TRUE(pageCaughtUp());
  const std::string frame = "document.querySelector('[data-view=\"" + std::to_string(shown.id()) + "\"] > iframe')";
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(frame + " && " + frame + ".dataset.loaded === '1'",
                               milliseconds(int(kPatienceSeconds * 1000)));
  })) << browser().lastFailure();
  const auto src = onBrowser([&] { return browser().evaluate(frame + ".src"); });
  ASSERT_TRUE(src.has_value()) << browser().lastFailure();
  EXPECT_NE(src->asString().find("/doc/"), std::string::npos) << src->asString();
  // The type the frame is given (its document is another origin's).
  const auto type = onBrowser([&] { return browser().evaluate("fetch(" + frame + ".src).then(r => r.headers.get('Content-Type'))"); });
  ASSERT_TRUE(type.has_value()) << browser().lastFailure();
  EXPECT_EQ(type->asString(), "application/pdf");
  // What the frame was given, hashed in the page.
  const auto digest = pageSha256(frame + ".src");
  ASSERT_TRUE(digest.has_value()) << browser().lastFailure();
  std::size_t size = 0;
  EXPECT_EQ(*digest, deviceSha256(kPdfPath, &size));
  EXPECT_EQ(size, kPdfSize);

  // For the screenshot: Chromium's viewer draws the PDF in a frame of its
  // own, some time after the document loaded (headless, not always).
  const auto viewer = waitForViewerIn(src->asString().substr(src->asString().find("/doc/")));
  if (viewer.value_or(0) == 0) std::cout << "the browser's PDF viewer did not start in the frame" << std::endl;
  expectAllDrawn(tablet ? "the PDF beside the folder list" : "the PDF preview");
  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Devices, PdfPreviewBrowserTest, ::testing::Values("iPhone", "iPad"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace platform::renderer
