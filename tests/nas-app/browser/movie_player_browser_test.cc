// An H.264/AAC movie (made by ffmpeg at run time) played by the storage
// application drawn in headless Chromium on the phone: a person clicks the
// disk, the folder and the movie on the page; the player streams it from
// the local server ("?transport=stream") and the page's <video> gets it
// through the app on /media/<id>, becomes playable and plays. The test
// keeps its screenshot and prints where.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "home_browser_fixture.h"
#include "platform/media/MoviePlayer.h"
#include "nas-app/screens/VideoPreviewViewController.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/StelvaneProxy.h"
#include "platform/renderer/PageMovieScreen.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

constexpr const char* kMoviePath = "/Disk1/Media/clip.mp4";
// Long enough to be still playing whatever the machine's pace.
constexpr double kMovieSeconds = 30;

class MoviePlayerBrowserTest : public HomeBrowserTest {
 protected:
  void SetUp() override {
    HomeBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto movie = mediafixture::mp4(kMovieSeconds);
    ASSERT_TRUE(movie) << "ffmpeg made no movie";
    ASSERT_NO_FATAL_FAILURE(startHome());
    // Two disks: the device opens on its list of disks.
    ASSERT_TRUE(home().putFile(kMoviePath, *movie) && home().putFile("/Disk2/hello.txt", "hello")) << net_.output();
    // "<path>?<query>" of each request the local server answers.
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      if (event != EvHTPRequest::ReplyEvent::kStarted) return;
      const char* raw = r.getRawQuery();
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(r.observedPath() + (raw && *raw ? std::string("?") + raw : ""));
    });
    launchLoggedIn("iPhone");
  }

  void TearDown() override {
    HomeBrowserTest::TearDown();
    StelvaneProxy::setRequestObserver(nullptr);
  }

  bool askedFor(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : asked_)
      if (a == line) return true;
    return false;
  }

  std::shared_ptr<VideoPreviewViewController> shownPlayer() {
    const auto nav = lists();
    return nav->isInTransition() ? nullptr : std::dynamic_pointer_cast<VideoPreviewViewController>(nav->topViewController());
  }

  // Waits for the page's script `condition` to hold.
  bool pageWaitsFor(const std::string& condition) {
    return onBrowser([&] { return browser().waitUntil(condition, milliseconds(int(kPatienceSeconds * 1000))); });
  }

  std::mutex mutex_;
  std::vector<std::string> asked_;
};

TEST_F(MoviePlayerBrowserTest, TheMovieStreamsThroughTheAppAndPlaysOnThePage) {
  const auto media = openTopFolder("Disk1", "Media");
  ASSERT_TRUE(media);
  ASSERT_TRUE(tapEntry(*media, "clip.mp4")) << personFailure();

  std::shared_ptr<VideoPreviewViewController> player;
  ASSERT_TRUE(waitOnLoop([&] { return (player = shownPlayer()) != nullptr; })) << dumpScreen(*app_.window);
  EXPECT_FALSE(player->isAudioPlayback());
  const auto movie = player->moviePlayer();
  ASSERT_TRUE(movie);

  // The page's <video> in the player's view, fed on /media/<id>.
  ASSERT_TRUE(pageCaughtUp());
  const std::string video =
      "document.querySelector('[data-view=\"" + std::to_string(movie->view()->id()) + "\"] > video.media')";
  ASSERT_TRUE(pageWaitsFor(video + " && " + video + ".readyState >= 3"))
      << browser().lastFailure() << dumpScreen(*app_.window);
  const auto src = onBrowser([&] { return browser().evaluate(video + ".currentSrc"); });
  ASSERT_TRUE(src.has_value()) << browser().lastFailure();
  EXPECT_NE(src->asString().find("/media/" + PageMovieScreen::mediaId(*movie)), std::string::npos)
      << src->asString();
  EXPECT_TRUE(askedFor(std::string(kMoviePath) + "?transport=stream"));

  // The app heard the page: playable, the indicator stopped, playing, and
  // titled with the file's name.
  ASSERT_TRUE(waitOnLoop([&] { return (movie->loadState() & MovieLoadStatePlayable) != 0; }));
  EXPECT_FALSE(player->activityIndicator()->isAnimating());
  EXPECT_EQ(movie->playbackState(), MoviePlaybackState::Playing);
  EXPECT_EQ(player->title(), "clip.mp4");
  EXPECT_FALSE(movie->isFinished());

  // Playing: the position moves on from where it was seen.
  const auto seen = onBrowser([&] { return browser().evaluate(video + ".currentTime"); });
  ASSERT_TRUE(seen.has_value() && seen->isNumeric()) << browser().lastFailure();
  ASSERT_LT(seen->asDouble(), kMovieSeconds - 5) << "the movie played nearly to its end unwatched";
  EXPECT_TRUE(pageWaitsFor("!" + video + ".paused && " + video + ".currentTime > " + std::to_string(seen->asDouble() + 0.5)))
      << browser().lastFailure();

  // What the page gets on /media/<id> is the device's file.
  const auto digest = pageSha256(video + ".currentSrc");
  ASSERT_TRUE(digest.has_value()) << browser().lastFailure();
  EXPECT_EQ(*digest, deviceSha256(kMoviePath));

  expectAllDrawn("the movie player");
  keepScreenshot();
  std::cout << "screenshot: " << screenshotPath() << std::endl;
}

}  // namespace
}  // namespace platform::renderer
