// The paged picture viewer on the whole application: a folder of ten JPEG
// pictures of distinct sizes (made by ffmpeg at run time) on the device
// Home, opened from the folder screen. The local server's log (what the
// app asked, in order, with a mark where the current page announced its
// end) and the device's bytes are the oracles.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "browse_fixture.h"
#include "media_fixture.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/screens/ImageViewController.h"
#include "nas-app/screens/ipad/DetailViewController.h"
#include "nas/proxy/EvHTPRequest.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/Animation.h"
#include "platform/ui/OpenInMenu.h"

namespace {

using Strings = std::vector<std::string>;
constexpr const char* kMark = "kCurrentDownloadComplete";

using mediafixture::sha256;

class PictureViewerTest : public BrowseAppTest {
 protected:
  void TearDown() override {
    if (markToken_ && app_.common) common().center().remove(*markToken_);
    platform::OpenInMenu::setInstalledApps({});
    platform::OpenInMenu::setSender(nullptr);
    BrowseAppTest::TearDown();
  }

  static std::string name(int n) { return std::string(n < 10 ? "p0" : "p") + std::to_string(n) + ".jpg"; }

  // Ten pictures in /Disk1/Pics; #4 is large (several parts); the others
  // grow a little each, so no two have the same size. Picture `textAt`
  // holds text instead.
  void putPictures(int textAt = 0) {
    std::vector<std::pair<int, int>> sizes;
    for (int n = 1; n <= 10; ++n) {
      sizes.push_back(n == 4 ? std::make_pair(800, 600) : std::make_pair(80 + 12 * n, 60 + 9 * n));
    }
    auto pictures = mediafixture::jpegs(sizes);
    ASSERT_TRUE(pictures) << "ffmpeg made no pictures";
    for (int n = 1; n <= 10; ++n) {
      std::string bytes = n == textAt ? "not a picture, only some text\n" : (*pictures)[n - 1];
      ASSERT_TRUE(home().putFile("/Disk1/Pics/" + name(n), bytes));
      sha_[name(n)] = sha256(bytes);
    }
  }

  // Records the start of every picture read the local server answers, and a
  // mark each time the viewer's current page announces its end.
  void observe() {
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      if (event != EvHTPRequest::ReplyEvent::kStarted || !r.observedAction().empty()) return;
      const std::string path = r.observedPath();
      if (path.size() < 4 || path.compare(path.size() - 4, 4, ".jpg") != 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(path.substr(path.rfind('/') + 1));
    });
  }
  void markCompletions() {
    markToken_ = common().center().observeUnowned(kMark, nullptr, [this](const platform::Notification&) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(kMark);
    });
  }
  Strings log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  static int first(const Strings& log, const std::string& entry) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == entry) return static_cast<int>(i);
    return -1;
  }
  static int last(const Strings& log, const std::string& entry) {
    for (size_t i = log.size(); i-- > 0;)
      if (log[i] == entry) return static_cast<int>(i);
    return -1;
  }

  // Launches on `kind`, opens /Pics and taps picture `n`.
  void openViewerAt(const std::string& kind, int n, int textAt = 0) {
    startHome();
    putPictures(textAt);
    observe();
    launchAtRoot(kind);
    markCompletions();
    ASSERT_TRUE(tapEntry("Disk1"));
    ASSERT_TRUE(waitForFolder(""));
    ASSERT_TRUE(tapEntry("Pics"));
    ASSERT_TRUE(waitForFolder("/Pics"));
    ASSERT_TRUE(tapEntry(name(n)));
    ASSERT_TRUE(waitFor([&] { return viewer() != nullptr; }, "the viewer shown"));
    if (kind == "iPhone") {
      ASSERT_TRUE(settleTransitions(*nav()));
    }
  }

  std::shared_ptr<ImageViewController> viewer() {
    if (common().isiPad) return std::dynamic_pointer_cast<ImageViewController>(pane()->previewController());
    return std::dynamic_pointer_cast<ImageViewController>(nav()->topViewController());
  }
  std::shared_ptr<DetailViewController> pane() {
    return static_cast<AppDelegate_iPad&>(delegate()).detailViewController();
  }
  static bool done(const std::shared_ptr<DownloadController>& page) { return !page || page->finished(); }
  bool waitForPages() {
    return waitFor(
        [&] {
          const auto v = viewer();
          return v && done(v->leftPage()) && done(v->currentPage()) && done(v->rightPage());
        },
        "the three pages finished");
  }
  // The pages' fetched files equal the device's pictures.
  void expectPageBytes() {
    const auto v = viewer();
    const int index = v->currentImageIndex();
    const std::pair<std::shared_ptr<DownloadController>, int> pages[] = {
        {v->leftPage(), index - 1}, {v->currentPage(), index}, {v->rightPage(), index + 1}};
    for (const auto& p : pages) {
      if (!p.first) continue;
      SCOPED_TRACE(name(p.second + 1));
      ASSERT_TRUE(p.first->fileDownload());
      const auto bytes = platform::FileManager::readFile(p.first->fileDownload()->downloadedFile());
      ASSERT_TRUE(bytes);
      EXPECT_EQ(sha256(*bytes), sha_[name(p.second + 1)]);
      EXPECT_TRUE(p.first->imageView());
    }
  }
  // The download folders in tmp (the client's cache aside).
  Strings downloadFolders() const {
    Strings out;
    DIR* dir = ::opendir(sandbox_->tmp().c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n.rfind("cache", 0) != 0) out.push_back(n);
    }
    ::closedir(dir);
    return out;
  }
  // Swipes one page on with a finger and lets the paging settle.
  bool swipe(double dx) {
    if (!ui().drag(viewer()->scrollView(), {dx, 0})) return false;
    ui().advance(platform::ScrollView::kSettleSeconds * 2);
    return true;
  }

  std::map<std::string, std::string> sha_;
  std::mutex mutex_;
  Strings log_;
  std::optional<platform::NotificationCenter::Token> markToken_;
};

// Opened on #3 of 10 on the phone: #3 first, its neighbours only after its
// end; the info fades in and out on the clock; a swipe to #4 frees #2 and
// #5 follows #4; at most three files; rotating rebuilds on #4.
TEST_F(PictureViewerTest, OnThePhonePagesFollowTheCurrentPicture) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 3));
  auto v = viewer();
  EXPECT_EQ(v->title(), "p03.jpg");
  EXPECT_EQ(v->scrollView()->frame().size.width, 320);
  EXPECT_EQ(v->scrollView()->frame().size.height, 416);
  EXPECT_EQ(v->contentView()->frame().size.width, 3200);
  EXPECT_EQ(v->scrollView()->contentOffset().x, 640);

  // The info: faded in, still shown at +2.9 s, fading out from +3.0 s.
  EXPECT_EQ(v->infoLabel()->text(), "3/10");
  const double shownAt = v->infoShownAt();
  ASSERT_LT(clock_->now(), shownAt + 2.9);
  ui().advance(shownAt + 2.9 - clock_->now());
  EXPECT_EQ(v->infoLabel()->alpha(), 1);
  EXPECT_EQ(v->infoBackground()->alpha(), 1);
  EXPECT_FALSE(v->infoLabel()->animationForKey("opacity"));
  ui().advance(0.11);
  const auto fadeOut = v->infoLabel()->animationForKey("opacity");
  ASSERT_TRUE(fadeOut);
  EXPECT_EQ(fadeOut->to(), std::vector<double>{0});
  EXPECT_NEAR(fadeOut->beginTime(), shownAt + 3.0, 1e-9);
  ui().advance(ImageViewController::kInfoFadeSeconds);
  EXPECT_EQ(v->infoBackground()->superview(), nullptr);

  ASSERT_TRUE(waitFor([&] { return v->currentPage()->finished(); }, "#3 fetched"));
  const auto page2 = v->leftPage();
  ASSERT_TRUE(waitFor([&] { return page2->finished() && first(log(), "p04.jpg") >= 0; }, "#2 fetched, #4 asked"));
  {
    const auto l = log();
    SCOPED_TRACE(::testing::PrintToString(l));
    ASSERT_EQ(first(l, "p03.jpg"), 0);
    const int mark = first(l, kMark);
    ASSERT_GT(mark, last(l, "p03.jpg"));
    EXPECT_GT(first(l, "p02.jpg"), mark);
    EXPECT_GT(first(l, "p04.jpg"), mark);
  }
  // Swipe to #4 (possibly before it finished): #2 is freed.
  const std::string file2 = page2->fileDownload()->downloadedFile();
  ASSERT_TRUE(swipe(-200));
  EXPECT_EQ(v->currentImageIndex(), 3);
  EXPECT_EQ(v->scrollView()->contentOffset().x, 960);
  EXPECT_EQ(v->title(), "p04.jpg");
  EXPECT_EQ(v->infoLabel()->text(), "4/10");
  EXPECT_FALSE(platform::FileManager::exists(file2));
  // #5 waits exactly when #4 had not finished.
  EXPECT_EQ(v->rightPage()->waitWithDownload(), !v->currentPage()->finished());
  EXPECT_LE(downloadFolders().size(), 3u);
  ASSERT_TRUE(waitForPages());
  {
    const auto l = log();
    SCOPED_TRACE(::testing::PrintToString(l));
    EXPECT_EQ(last(l, "p02.jpg"), first(l, "p02.jpg"));  // nothing more asked for #2
    EXPECT_GT(first(l, "p05.jpg"), last(l, "p04.jpg"));
  }
  expectPageBytes();
  EXPECT_EQ(downloadFolders().size(), 3u);

  // Rotating rebuilds the pages at the landscape size, still on #4.
  const auto before = v->currentPage();
  ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(v->scrollView()->frame().size.width, 480);
  EXPECT_EQ(v->scrollView()->frame().size.height, 268);
  EXPECT_EQ(v->contentView()->frame().size.width, 4800);
  EXPECT_EQ(v->currentImageIndex(), 3);
  EXPECT_EQ(v->scrollView()->contentOffset().x, 1440);
  EXPECT_NE(v->currentPage(), before);
  ASSERT_TRUE(waitForPages());
  expectPageBytes();
  EXPECT_LE(downloadFolders().size(), 3u);
}

// Two fingers zoom the shown picture between 1 and 3 and the viewer stays
// on it; one finger pans the zoomed picture, and past its edge pages on.
TEST_F(PictureViewerTest, APinchZoomsThePictureAndOneFingerPansItThenPages) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 4));
  const auto v = viewer();
  ASSERT_TRUE(waitForPages());
  const auto zoom = v->currentPage()->zoomView();
  ASSERT_TRUE(zoom);
  const struct {
    double pinch;
    double zoom;
  } cases[] = {{2, 2}, {5, 3}, {0.1, 1}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinch);
    ASSERT_TRUE(ui().pinch(zoom, c.pinch)) << ui().lastFailure();
    EXPECT_NEAR(zoom->zoomScale(), c.zoom, 1e-6);
    ui().advance(platform::ScrollView::kSettleSeconds * 2);
    EXPECT_EQ(v->scrollView()->contentOffset().x, 960);
  }
  // The picture fits the page at 320 x 240: at zoom 2 it is 320 wider.
  const double panned = zoom->contentOffset().x;
  ASSERT_LT(panned, 280);
  ASSERT_TRUE(ui().drag(zoom, {-40, 0}, 2, 20)) << ui().lastFailure();
  EXPECT_NEAR(zoom->contentOffset().x, panned + 40, 1e-6);
  ui().advance(platform::ScrollView::kSettleSeconds * 2);
  EXPECT_EQ(v->scrollView()->contentOffset().x, 960);
  EXPECT_EQ(v->currentImageIndex(), 3);

  ASSERT_TRUE(ui().drag(zoom, {-(320 - panned - 40) - 200, 0}, 4, 40)) << ui().lastFailure();
  EXPECT_NEAR(zoom->contentOffset().x, 320, 1e-6);
  ui().advance(platform::ScrollView::kSettleSeconds * 2);
  EXPECT_EQ(v->scrollView()->contentOffset().x, 1280);
  EXPECT_EQ(v->currentImageIndex(), 4);
  EXPECT_EQ(v->title(), "p05.jpg");
  ASSERT_TRUE(waitForPages());
  expectPageBytes();
}

// The first picture has no page before it, the last none after it.
TEST_F(PictureViewerTest, TheEndsOfTheListHaveOneNeighbour) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 1));
  const struct {
    int index;
    bool left, right;
  } cases[] = {{0, false, true}, {9, true, false}};
  std::vector<std::shared_ptr<DirEntry>> images;
  for (const auto& e : common().dirEntries)
    if (common().isImageType(e->name)) images.push_back(e);
  ASSERT_EQ(images.size(), 10u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    if (c.index != 0) {
      nav()->popViewControllerAnimated(false);
      delegate().showImageViewFor(images, c.index, "/Pics");
      ASSERT_TRUE(settleTransitions(*nav()));
    }
    const auto v = viewer();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->currentImageIndex(), c.index);
    EXPECT_EQ(v->leftPage() != nullptr, c.left);
    EXPECT_EQ(v->rightPage() != nullptr, c.right);
    EXPECT_EQ(v->infoLabel()->text(), std::to_string(c.index + 1) + "/10");
    ASSERT_TRUE(waitForPages());
    expectPageBytes();
  }
}

// On the tablet the viewer fills the detail pane at its sizes and titles
// the pane; leaving it frees every page and empties the temporary folder.
TEST_F(PictureViewerTest, OnTheTabletTheViewerLivesInTheDetailPane) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPad", 3));
  const auto v = viewer();
  EXPECT_EQ(pane()->detailItem(), "p03.jpg");
  EXPECT_EQ(v->scrollView()->frame().size.width, 703);
  EXPECT_EQ(v->scrollView()->frame().size.height, 748);
  ASSERT_TRUE(waitForPages());
  expectPageBytes();
  ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::Portrait));
  EXPECT_EQ(v->scrollView()->frame().size.width, 768);
  EXPECT_EQ(v->scrollView()->frame().size.height, 1004);
  EXPECT_EQ(v->contentView()->frame().size.width, 7680);
  EXPECT_EQ(v->currentImageIndex(), 2);
  ASSERT_TRUE(waitForPages());
  expectPageBytes();
  EXPECT_EQ(downloadFolders().size(), 3u);

  delegate().reloadPreview();
  EXPECT_FALSE(v->leftPage() || v->currentPage() || v->rightPage());
  EXPECT_EQ(pane()->previewController(), nullptr);
  EXPECT_EQ(downloadFolders(), Strings{});
}

// Open in from the current page: the other application gets the page's
// bytes, then the file is gone and share is off until the page is fetched
// again (swiping away and back).
TEST_F(PictureViewerTest, OpenInHandsTheCurrentPictureOverAndTakesItsFile) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 3));
  platform::OpenInMenu::setInstalledApps({{"Album", {"jpg"}}});
  std::string received;
  platform::OpenInMenu::setSender([&](const platform::Url& file, const std::string&) {
    received = platform::FileManager::readFile(file.filePath().value_or("")).value_or("unreadable");
  });
  const auto v = viewer();
  ASSERT_TRUE(waitForPages());
  EXPECT_TRUE(v->shareButton()->isEnabled());
  const std::string file = v->currentPage()->fileDownload()->downloadedFile();
  ASSERT_TRUE(ui().tapBarItem(v->shareButton())) << ui().lastFailure();
  ASSERT_TRUE(waitFor([] { return platform::AlertPresentation::visible() != nullptr; }, "the open-in menu"));
  ASSERT_TRUE(ui().tapAlertButton("Album"));
  ASSERT_TRUE(waitFor([&] { return !received.empty(); }, "the picture handed over"));
  EXPECT_EQ(sha256(received), sha_["p03.jpg"]);
  EXPECT_TRUE(v->currentPage()->isDocInteractionOn());
  EXPECT_FALSE(platform::FileManager::exists(file));
  EXPECT_FALSE(v->shareButton()->isEnabled());

  ASSERT_TRUE(swipe(-200));
  ASSERT_EQ(v->currentImageIndex(), 3);
  ASSERT_TRUE(waitForPages());
  ASSERT_TRUE(swipe(200));
  ASSERT_EQ(v->currentImageIndex(), 2);
  ASSERT_TRUE(waitForPages());
  EXPECT_TRUE(v->shareButton()->isEnabled());
  expectPageBytes();
}

// A ".jpg" holding text says "FileUnsupported" on its own page, with share
// off; its neighbours show their pictures.
TEST_F(PictureViewerTest, APictureFileHoldingTextIsUnsupportedOnItsPageOnly) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 5, 5));
  const auto v = viewer();
  ASSERT_TRUE(waitForPages());
  EXPECT_EQ(v->currentPage()->infoLabel()->text(), text("FileUnsupported"));
  EXPECT_FALSE(v->currentPage()->infoLabel()->isHidden());
  EXPECT_EQ(v->currentPage()->imageView(), nullptr);
  EXPECT_FALSE(v->shareButton()->isEnabled());
  for (const auto& page : {v->leftPage(), v->rightPage()}) {
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->imageView());
    EXPECT_TRUE(page->infoLabel()->isHidden());
  }
}

// The gateway going off line before #4 is fetched: #4 says
// "FileDownloadError", #3 still shows its picture.
TEST_F(PictureViewerTest, AFailedPageSaysSoAndTheOthersStay) {
  ASSERT_NO_FATAL_FAILURE(openViewerAt("iPhone", 2));
  const auto v = viewer();
  ASSERT_TRUE(waitForPages());
  ASSERT_TRUE(net_.setGatewayOffline(1, true));
  ASSERT_TRUE(swipe(-200));
  ASSERT_EQ(v->currentImageIndex(), 2);
  const auto page4 = v->rightPage();
  ASSERT_TRUE(page4);
  // The local server may hold the request while the tunnel is down; its
  // idle time-out ends it on the virtual clock.
  ASSERT_TRUE(waitFor(
      [&] {
        if (!page4->finished()) ui().advance(1);
        return page4->finished();
      },
      "#4 ended"));
  EXPECT_EQ(page4->infoLabel()->text(), text("FileDownloadError"));
  EXPECT_EQ(page4->imageView(), nullptr);
  ASSERT_TRUE(swipe(-200));
  EXPECT_EQ(v->currentImageIndex(), 3);
  EXPECT_FALSE(v->shareButton()->isEnabled());
  ASSERT_TRUE(v->leftPage());
  EXPECT_TRUE(v->leftPage()->imageView());
  EXPECT_TRUE(v->leftPage()->infoLabel()->isHidden());
}

}  // namespace
