// A PDF opened in the storage application drawn in headless Chromium: a
// person touches the disk, the folder and the file on the page, and the
// preview frames the downloaded file on /doc/<id>, where the browser shows
// it as a PDF with the device's bytes: pushed on the phone, in the detail
// pane beside the folder list on the tablet. Each test keeps its
// screenshot and prints where.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "UserDefaults.h"
#include "app_browser_fixture.h"
#include "media/MediaDigest.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/Common.h"
#include "nas-app/DeviceListView.h"
#include "nas-app/DeviceTableViewCell.h"
#include "nas-app/DirListView.h"
#include "nas-app/DownloadPreviewController.h"
#include "support/nas_device.h"
#include "support/sample_pdf.h"
#include "ui/DocumentPreview.h"
#include "ui/NavigationController.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

constexpr const char* kUser = "demo@example.org";
constexpr const char* kCookie = "COOKIE-DEMO";
constexpr int kHome = 10;
constexpr const char* kPdfPath = "/Disk1/Docs/plans.pdf";
constexpr std::size_t kPdfSize = 150000;

std::string scenario() {
  return std::string("{\"account\": {\"email\": \"") + kUser + "\", \"sessions\": [],\n" +
         " \"login\": {\"username\": \"" + kUser + "\", \"password\": \"demo\", \"sessionId\": \"SESSION-DEMO\"," +
         " \"rememberMeCookie\": \"" + kCookie + "\"}},\n" +
         " \"gateways\": [{\"gatewayClientId\": 1, \"status\": \"CONNECTED\", \"version\": \"2.9\"," +
         " \"mac\": \"02:00:00:00:00:01\", \"_forward\": \"public\"}],\n" +
         " \"devices\": [{\"_gateway\": 1, \"lanDeviceId\": 10, \"mac\": \"02:00:00:00:01:10\", \"name\": \"Home\"," +
         " \"deviceDesc\": {\"classDevice\": \"nas\"}}]}";
}

std::string sha256(const std::string& bytes) {
  MediaDigest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

class PdfPreviewBrowserTest : public AppBrowserTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    AppBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(net_.startWithText(scenario())) << net_.output();
    const testsupport::NasDevice home(net_, kHome);
    const std::string pdf = testsupport::onePagePdf(kPdfSize);
    ASSERT_EQ(pdf.size(), kPdfSize);
    // Two disks: the device opens on its list of disks.
    ASSERT_TRUE(home.putFile(kPdfPath, pdf) && home.putFile("/Disk2/hello.txt", "hello")) << net_.output();
    // The remembered login.
    UserDefaults stored(sandbox_->preferences(), StorageAppFactory::kDefaultsName);
    stored.setString(kUsernameKey, kUser);
    stored.setBool(kSavePasswordKey, true);
    stored.setString(kRememberMeKey, kCookie);
    launchApp(GetParam());
  }

  std::shared_ptr<NavigationController> lists() { return app_.delegate->getNavigationController(); }
  // The folder screen for `path`, on top, settled and listed.
  std::shared_ptr<DirListView> waitForFolder(const std::string& path) {
    std::shared_ptr<DirListView> shown;
    waitOnLoop([&] {
      const auto nav = lists();
      shown = std::dynamic_pointer_cast<DirListView>(nav->topViewController());
      return shown && shown->path() == path && !shown->isWaiting() && !nav->isInTransition();
    });
    return shown && shown->path() == path ? shown : nullptr;
  }
  // Touches the row of the entry named `name` on the page.
  bool tapEntry(DirListView& folder, const std::string& name) {
    const auto table = folder.tableView();
    for (int s = 0; s < folder.numberOfSections(*table); ++s)
      for (int r = 0; r < folder.numberOfRows(*table, s); ++r) {
        const auto entry = folder.entryAt({s, r});
        if (!entry || entry->name != name) continue;
        table->scrollToRow({s, r}, TableView::ScrollPosition::kMiddle, false);
        const auto cell = table->cellForRow({s, r});
        return cell && pageTap(*cell);
      }
    return false;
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
  // The device opens by itself where it is the only one; else its row,
  // once its tunnel works, opens it.
  std::shared_ptr<TableViewCell> deviceRow;
  ASSERT_TRUE(waitOnLoop([&] {
    const auto nav = lists();
    if (nav->isInTransition()) return false;
    if (const auto folder = std::dynamic_pointer_cast<DirListView>(nav->topViewController())) return true;
    const auto devices = std::dynamic_pointer_cast<DeviceListView>(nav->topViewController());
    if (!devices || devices->isWaiting()) return false;
    for (const auto& cell : devices->tableView()->visibleCells()) {
      const auto row = std::dynamic_pointer_cast<DeviceTableViewCell>(cell);
      if (row && row->nameLabel()->text() == "Home" &&
          row->accessoryType() == TableViewCellAccessory::kDisclosureIndicator)
        deviceRow = row;
    }
    return deviceRow != nullptr;
  })) << net_.output() << dumpScreen(*app_.window);
  if (deviceRow) {
    ASSERT_TRUE(pageTap(*deviceRow)) << browser().lastFailure();
  }
  const auto root = waitForFolder("/");
  ASSERT_TRUE(root) << net_.output() << dumpScreen(*app_.window);
  ASSERT_TRUE(tapEntry(*root, "Disk1")) << browser().lastFailure();
  const auto disk = waitForFolder("");
  ASSERT_TRUE(disk) << dumpScreen(*app_.window);
  ASSERT_TRUE(tapEntry(*disk, "Docs")) << browser().lastFailure();
  const auto docs = waitForFolder("/Docs");
  ASSERT_TRUE(docs) << dumpScreen(*app_.window);
  ASSERT_TRUE(tapEntry(*docs, "plans.pdf")) << browser().lastFailure();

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
  const auto type = onBrowser([&] { return browser().evaluate(frame + ".contentDocument.contentType"); });
  ASSERT_TRUE(type.has_value()) << browser().lastFailure();
  EXPECT_EQ(type->asString(), "application/pdf");
  // What the frame was given, hashed in the page.
  const auto digest = onBrowser([&] {
    return browser().evaluate(
        "fetch(" + frame + ".src).then(r => r.arrayBuffer()).then(b => crypto.subtle.digest('SHA-256', b))"
        ".then(h => Array.from(new Uint8Array(h)).map(x => x.toString(16).padStart(2, '0')).join(''))");
  });
  ASSERT_TRUE(digest.has_value()) << browser().lastFailure();
  std::string onDevice;
  ASSERT_TRUE(testsupport::NasDevice(net_, kHome).readFile(kPdfPath, &onDevice));
  EXPECT_EQ(onDevice.size(), kPdfSize);
  EXPECT_EQ(digest->asString(), sha256(onDevice));

  // For the screenshot: Chromium's viewer draws the PDF in a frame of its
  // own, some time after the document loaded (headless, not always).
  const auto viewer = waitForViewerIn(src->asString().substr(src->asString().find("/doc/")));
  if (viewer.value_or(0) == 0) std::cout << "the browser's PDF viewer did not start in the frame" << std::endl;
  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Devices, PdfPreviewBrowserTest, ::testing::Values("iPhone", "iPad"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace platform::renderer
