// Downloads as the screens show them, through the device's local server:
// the phone's pushed preview, the detail pane's preview of a finished file,
// the hand-off to another application, the pane's sizes and its portrait
// button, and what leaving the folder does to a download still running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/screens/ipad/DetailViewController.h"
#include "nas-app/screens/ipad/DownloadPreviewController.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/StelvaneProxy.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/OpenInMenu.h"
#include "platform/ui/PopoverController.h"

namespace {

using Strings = std::vector<std::string>;

class DownloadPreviewTest : public DownloadTest {
 protected:
  void TearDown() override {
    StelvaneProxy::setRequestObserver(nullptr);
    platform::OpenInMenu::setInstalledApps({});
    platform::OpenInMenu::setSender(nullptr);
    DownloadTest::TearDown();
  }

  // The app (the tablet unless said) logged in with the own device's local
  // server up, whose requests (path and Range) are recorded.
  void launchApp(const std::string& kind = "iPad") {
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      if (event != EvHTPRequest::ReplyEvent::kStarted) return;
      const char* range = r.getHeader("Range");
      std::lock_guard<std::mutex> lock(mutex_);
      local_.push_back(r.observedPath() + " " + (range ? range : "-"));
    });
    rememberLogin(kUser, kCookie);
    launch(kind);
    ASSERT_TRUE(waitForLoggedIn()) << net_.output();
    ASSERT_TRUE(waitFor([&] { return common().isDeviceActive(kOwnDevice); }, "the own device active"))
        << net_.output();
    LanDeviceInfo* info = stelGetLanDeviceById(kOwnDevice);
    ASSERT_TRUE(info);
    port_ = info->port;
    stelFreeLanDevice(info);
  }
  std::string localUrl(const std::string& name) const {
    return "http://localhost:" + std::to_string(port_) + "/Disk1/" + escapeName(name);
  }
  // The local server's requests for one device path.
  Strings localRequests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Strings out;
    for (const auto& r : local_)
      if (r.compare(0, path.size() + 1, path + " ") == 0) out.push_back(r);
    return out;
  }
  AppDelegate_iPad& tablet() { return static_cast<AppDelegate_iPad&>(delegate()); }
  std::shared_ptr<DetailViewController> pane() { return tablet().detailViewController(); }
  std::shared_ptr<DownloadPreviewController> shownDownload() {
    return std::dynamic_pointer_cast<DownloadPreviewController>(pane()->previewController());
  }
  // The finished file's preview in the pane, once it shows.
  std::shared_ptr<platform::DocumentPreviewController> waitForPreview() {
    std::shared_ptr<platform::DocumentPreviewController> preview;
    waitFor(
        [&] {
          const auto shown = shownDownload();
          preview = shown ? std::dynamic_pointer_cast<platform::DocumentPreviewController>(shown->preview()) : nullptr;
          return preview != nullptr;
        },
        "the preview in the detail pane");
    return preview;
  }
  std::string deviceSha(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(device().readFile("/Disk1/" + name, &bytes));
    return sha256(bytes);
  }

  // What tmp holds beside the client's cache: the downloads' folders.
  Strings downloadFolders() const {
    Strings out;
    for (const auto& e : entriesBelow(tmp()))
      if (e.rfind("cache", 0) != 0) out.push_back(e);
    return out;
  }

  std::mutex mutex_;
  Strings local_;
  int port_ = 0;
};

// A PDF comes in three parts through the local server, shows in the pane
// with the device's bytes, goes whole to the application chosen in "Open
// in", and closing the preview removes its file and folder.
TEST_F(DownloadPreviewTest, APdfShowsInThePaneAndGoesWholeToAnotherApplication) {
  startNetwork();
  putFile("doc.pdf", 150000);
  launchApp();
  platform::OpenInMenu::setInstalledApps({{"Reader", {"pdf", "txt"}}});
  std::map<std::string, std::string> received;
  platform::OpenInMenu::setSender([&](const platform::Url& file, const std::string& app) {
    received[app] = platform::FileManager::readFile(file.filePath().value_or("")).value_or("unreadable");
  });

  delegate().showDownloadView(localUrl("doc.pdf"), "doc.pdf", 150000);
  const auto preview = waitForPreview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(pane()->detailItem(), "doc.pdf");
  EXPECT_EQ(localRequests("/Disk1/doc.pdf"),
            (Strings{"/Disk1/doc.pdf bytes=0-63999", "/Disk1/doc.pdf bytes=64000-127999",
                     "/Disk1/doc.pdf bytes=128000-149999"}));
  const std::string file = preview->file().filePath().value_or("");
  EXPECT_EQ(sha256OfFile(file), deviceSha("doc.pdf"));

  const auto download = shownDownload()->downloadController();
  EXPECT_TRUE(download->shareButton()->isEnabled());
  download->share();
  ASSERT_TRUE(waitFor([] { return platform::AlertPresentation::visible() != nullptr; }, "the open-in menu"));
  ASSERT_TRUE(ui().tapAlertButton("Reader"));
  ASSERT_TRUE(waitFor([&] { return received.count("Reader") > 0; }, "the file handed over"));
  EXPECT_EQ(sha256(received["Reader"]), deviceSha("doc.pdf"));
  EXPECT_TRUE(download->isDocInteractionOn());
  // The hand-off took the file away.
  EXPECT_FALSE(platform::FileManager::exists(file));

  // A second file, closed by leaving the folder.
  delegate().showDownloadView(localUrl("hello.txt"), "hello.txt", 5);
  const auto second = waitForPreview();
  ASSERT_TRUE(second && second != preview);
  const std::string secondFile = second->file().filePath().value_or("");
  const std::string folder = secondFile.substr(0, secondFile.rfind('/'));
  EXPECT_EQ(platform::FileManager::readFile(secondFile), std::optional<std::string>("hello"));
  delegate().reloadPreview();
  EXPECT_FALSE(platform::FileManager::exists(secondFile));
  EXPECT_FALSE(platform::FileManager::exists(folder));
  EXPECT_EQ(pane()->previewController(), nullptr);
  EXPECT_EQ(pane()->detailItem(), "");
}

// A file the preview cannot show but another application opens comes down
// whole, then the screen offers that application at once; the hand-off
// takes the file away, and share has nothing left to offer.
TEST_F(DownloadPreviewTest, AFileOnlyAnotherApplicationOpensIsOfferedToItWhenDone) {
  startNetwork();
  putFile("film.bin", 150000);
  launchApp();
  platform::OpenInMenu::setInstalledApps({{"Player", {"bin"}}});
  std::map<std::string, std::string> received;
  platform::OpenInMenu::setSender([&](const platform::Url& file, const std::string& app) {
    received[app] = platform::FileManager::readFile(file.filePath().value_or("")).value_or("unreadable");
  });

  delegate().showDownloadView(localUrl("film.bin"), "film.bin", 150000);
  const auto screen = shownDownload()->downloadController();
  ASSERT_TRUE(waitFor([] { return platform::AlertPresentation::visible() != nullptr; }, "the open-in menu"));
  EXPECT_EQ(localRequests("/Disk1/film.bin").size(), 3u);
  EXPECT_EQ(screen->infoLabel()->text(), text("File_open_in_info"));
  EXPECT_TRUE(screen->progressBar()->isHidden());
  EXPECT_TRUE(screen->shareButton()->isEnabled());
  const std::string file = screen->fileDownload()->downloadedFile();
  ASSERT_TRUE(ui().tapAlertButton("Player"));
  ASSERT_TRUE(waitFor([&] { return received.count("Player") > 0; }, "the file handed over"));
  EXPECT_EQ(sha256(received["Player"]), deviceSha("film.bin"));
  EXPECT_FALSE(platform::FileManager::exists(file));
  EXPECT_FALSE(screen->shareButton()->isEnabled());
}

// On the phone the download screen is pushed; the finished file's preview
// takes its place with the device's bytes, and going back removes the file.
TEST_F(DownloadPreviewTest, OnThePhoneThePreviewReplacesTheDownloadScreen) {
  startNetwork();
  putFile("doc.pdf", 150000);
  launchApp("iPhone");
  const auto nav = delegate().getNavigationController();
  delegate().showDownloadView(localUrl("doc.pdf"), "doc.pdf", 150000);
  ASSERT_TRUE(settleTransitions(*nav));
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->viewControllers().back()->kind(), "DownloadController");
  EXPECT_EQ(nav->viewControllers().back()->title(), "doc.pdf");
  std::shared_ptr<platform::DocumentPreviewController> preview;
  ASSERT_TRUE(waitFor(
      [&] {
        preview = std::dynamic_pointer_cast<platform::DocumentPreviewController>(nav->viewControllers().back());
        return preview != nullptr;
      },
      "the preview pushed"));
  ASSERT_TRUE(settleTransitions(*nav));
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(preview->title(), "doc.pdf");
  const std::string file = preview->file().filePath().value_or("");
  EXPECT_EQ(sha256OfFile(file), deviceSha("doc.pdf"));
  preview.reset();
  nav->popViewControllerAnimated(true);
  ASSERT_TRUE(settleTransitions(*nav));
  EXPECT_TRUE(waitFor([&] { return !platform::FileManager::exists(file); }, "the file removed"));
  EXPECT_EQ(downloadFolders(), Strings{});
}

// Names that hold "?", "#", "%", a space and "é" fetch the right bytes.
TEST_F(DownloadPreviewTest, NamesWithUrlCharactersOpenWithTheirBytes) {
  startNetwork();
  const Strings names{"what?.txt", "#1 %.txt", "été 2.pdf"};
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(device().putFile("/Disk1/" + names[i], testsupport::HomeNet::patternBytes(i * 7, 70000 + i)));
  launchApp();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    delegate().showDownloadView(localUrl(names[i]), names[i], 70000 + static_cast<int64_t>(i));
    const auto preview = waitForPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(sha256OfFile(preview->file().filePath().value_or("")), deviceSha(names[i]));
    EXPECT_EQ(pane()->detailItem(), names[i]);
    delegate().reloadPreview();
  }
}

// The pane is 703 x 748 in landscape and 768 x 1004 in portrait, where the
// list hides behind "DirectoryList" and shows in its popover.
TEST_F(DownloadPreviewTest, ThePaneFollowsTheOrientationAndHidesTheListInPortrait) {
  startNetwork();
  putFile("doc.pdf", 1000);
  launchApp();
  delegate().showDownloadView(localUrl("doc.pdf"), "doc.pdf", 1000);
  ASSERT_TRUE(waitForPreview());
  const struct {
    platform::InterfaceOrientation orientation;
    platform::Size size;
    bool button;
  } cases[] = {
      {platform::InterfaceOrientation::LandscapeLeft, {703, 748}, false},
      {platform::InterfaceOrientation::Portrait, {768, 1004}, true},
      {platform::InterfaceOrientation::LandscapeRight, {703, 748}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toString(c.orientation));
    ASSERT_TRUE(ui().rotate(c.orientation));
    const auto bounds = pane()->view()->bounds().size;
    EXPECT_EQ(bounds.width, c.size.width);
    EXPECT_EQ(bounds.height, c.size.height);
    const auto preview = pane()->previewController()->view()->frame();
    EXPECT_EQ(preview.origin.y, 20);
    EXPECT_EQ(preview.size.width, c.size.width);
    EXPECT_EQ(preview.size.height, c.size.height - 40);
    const auto left = pane()->navigationItem().leftBarButtonItem();
    EXPECT_EQ(left != nullptr, c.button);
    if (!c.button) continue;
    EXPECT_EQ(left->title(), text("DirectoryList"));
    ASSERT_TRUE(ui().tapBarItem(text("DirectoryList")));
    ASSERT_TRUE(pane()->popover());
    EXPECT_TRUE(waitFor([&] { return pane()->popover()->isPopoverVisible(); }, "the list's popover"));
  }
}

// Leaving the folder while a download runs stops it: no part is asked
// afterwards and its folder is gone.
TEST_F(DownloadPreviewTest, LeavingTheFolderCancelsARunningDownload) {
  startNetwork();
  const int32_t size = 64000 * 200;
  putFile("big.pdf", static_cast<size_t>(size));
  launchApp();
  delegate().showDownloadView(localUrl("big.pdf"), "big.pdf", size);
  ASSERT_TRUE(waitFor([&] { return localRequests("/Disk1/big.pdf").size() >= 2; }, "two parts asked"));
  const auto download = shownDownload()->downloadController()->fileDownload();
  ASSERT_TRUE(download);
  const std::string folder = download->folder();
  ASSERT_FALSE(folder.empty());
  delegate().reloadPreview();
  const size_t asked = localRequests("/Disk1/big.pdf").size();
  EXPECT_FALSE(platform::FileManager::exists(folder));
  EXPECT_TRUE(download->canceled());
  ASSERT_FALSE(loop_->runUntil([] { return false; }, 0.5));
  EXPECT_EQ(localRequests("/Disk1/big.pdf").size(), asked) << "a part was asked after leaving";
  EXPECT_LT(asked, 200u);
}

// Why a file does not show, as the download screen says it, through the
// local server: a file too big or of a kind nothing opens asks for nothing;
// a cut body says "FileDownloadError"; a failing second part and a gateway
// gone mid-download fail the download without a hang; no temporary file is
// left.
TEST_F(DownloadPreviewTest, TheScreenSaysWhyAFileDoesNotShowAndLeavesNoFile) {
  startNetwork();
  const int64_t huge = 1073741825;
  putFile("huge.pdf", 0);
  ASSERT_EQ(::truncate(device().pathOf("/Disk1/huge.pdf").c_str(), huge), 0);
  putFile("a.xyz", 1000);
  for (const char* name : {"second.pdf", "gone.pdf", "cut.pdf"}) putFile(name, 150000);
  launchApp();
  ASSERT_EQ(downloadFolders(), Strings{});

  struct Case {
    std::string name;
    int64_t size;
    std::string message;
    size_t requests;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"huge.pdf", huge, "FileTooBig", 0, nullptr},
      {"a.xyz", 1000, "FileUnsupported", 0, nullptr},
      {"cut.pdf", 150000, "FileDownloadError", 1,
       [&] {
         testsupport::NasDeviceKnobs knobs;
         knobs.closeMidBody = true;
         ASSERT_TRUE(device().setKnobs(knobs));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    const size_t asked = localRequests("/Disk1/" + escapeName(c.name)).size();
    delegate().showDownloadView(localUrl(c.name), c.name, c.size);
    const auto screen = shownDownload()->downloadController();
    ASSERT_TRUE(waitFor([&] { return screen->infoLabel() && screen->infoLabel()->text() == text(c.message); },
                        c.message))
        << screen->infoLabel()->text();
    EXPECT_TRUE(screen->progressBar()->isHidden());
    EXPECT_EQ(localRequests("/Disk1/" + escapeName(c.name)).size() - asked, c.requests);
    delegate().reloadPreview();
    ASSERT_TRUE(device().setKnobs({}));
  }

  // Faults that start once the first part's bytes arrive (the device has
  // read that part's request by then): the next part fails.
  const struct {
    std::string name;
    std::function<void()> fault;
    size_t requests;
    // The local server may hold the part while the tunnel is down: the
    // request's idle time-out then ends it (virtual time runs on meanwhile).
    bool mayWaitForTimeout;
  } midway[] = {
      {"second.pdf",
       [&] {
         testsupport::NasDeviceKnobs knobs;
         knobs.replies["/Disk1/second.pdf"] = {500, "", ""};
         ASSERT_TRUE(device().setKnobs(knobs));
       },
       2, false},
      {"gone.pdf", [&] { ASSERT_TRUE(net_.setGatewayOffline(1, true)); }, 2, true},
  };
  for (const auto& c : midway) {
    SCOPED_TRACE(c.name);
    auto got = std::make_shared<DownloadRecorder>();
    auto download = VFSFileDownload::create(localUrl(c.name), 150000, c.name, tmp(), got);
    got->onProgress = [&] {
      got->onProgress = nullptr;
      c.fault();
    };
    ASSERT_TRUE(waitFor(
        [&] {
          if (c.mayWaitForTimeout && !got->onProgress && !got->ended()) clock_->advance(1);
          return got->ended();
        },
        "the download ended"));
    EXPECT_EQ(got->errors, 1);
    EXPECT_EQ(download->downloadedFile(), "");
    EXPECT_LE(localRequests("/Disk1/" + c.name).size(), c.requests);
    ASSERT_TRUE(device().setKnobs({}));
  }

  EXPECT_EQ(downloadFolders(), Strings{});
}

}  // namespace
