#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "Url.h"
#include "UrlRequest.h"
#include "media/MoviePlayer.h"
#include "platform/patience.h"
#include "renderer/Renderer.h"
#include "support/browser_fixture.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

// Movies made by ffmpeg for the page to play: one a browser decodes
// (H.264 and AAC) and one it refuses (MPEG-4 Visual).
struct Clip {
  const char* name;
  const char* encode;  // ffmpeg's output options
};
const Clip kPlayable{"playable.mp4",
                     "-f lavfi -i sine=frequency=440:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"};
const Clip kRefused{"refused.mp4", "-c:v mpeg4"};
// H.264 the browser could decode, in a container it refuses by its type.
const Clip kQuickTime{"refused.mov", "-c:v libx264 -pix_fmt yuv420p"};

bool makeClip(const std::string& folder, const Clip& clip) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 " +
                              std::string(clip.encode) + " -movflags +faststart " + folder + "/" + clip.name;
  return std::system(command.c_str()) == 0;
}

class MediaBrowserTest : public testsupport::BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (testsupport::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
    for (const Clip& clip : {kPlayable, kRefused, kQuickTime}) ASSERT_TRUE(makeClip(nginx_.docRoot(), clip)) << clip.name;
    Renderer::Options options;
    options.uploadFolder = uploads_.path();
    options.printUrl = false;
    renderer_ = Renderer::start(window_, options);
    ASSERT_NE(renderer_, nullptr);
    ASSERT_TRUE(onBrowser([this] { return browser().navigate(renderer_->url()); })) << browser().lastFailure();
  }

  void TearDown() override {
    BrowserTest::TearDown();
    renderer_.reset();
  }

  template <typename Step>
  auto onBrowser(Step step) -> decltype(step()) {
    auto done = std::async(std::launch::async, step);
    loop_->runUntil([&] { return done.wait_for(milliseconds(0)) == std::future_status::ready; }, kPatienceSeconds * 4);
    return done.get();
  }

  // A view on the screen that plays the clip from nginx as media `id`; the
  // page's media events for it are collected in `events`.
  std::shared_ptr<View> showMovie(const std::string& id, const Clip& clip, std::vector<std::string>& events) {
    auto view = std::make_shared<View>(Rect(0, 0, 320, 240));
    window_->addSubview(view);
    auto url = Url::parse(nginx_.httpUrl(std::string("/") + clip.name));
    EXPECT_TRUE(url.has_value());
    renderer_->server().registerFetch(RendererServer::ResourceKind::kMedia, id, UrlRequest(*url));
    renderer_->input().setMediaHandler(id, [&events](const std::string& event) { events.push_back(event); });
    renderer_->mirror().showResource(view->id(), RendererServer::ResourceKind::kMedia, id, "");
    return view;
  }

  static bool has(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::shared_ptr<MainLoop> loop_ = MainLoop::create();
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  testsupport::TempDir uploads_;
  testsupport::NginxServer nginx_;
  std::unique_ptr<Renderer> renderer_;
};

TEST_F(MediaBrowserTest, AMovieFromTheAppsConnectionPlaysToItsEndWithRanges) {
  std::vector<std::string> events;
  auto view = showMovie("movie", kPlayable, events);
  ASSERT_TRUE(loop_->runUntil([&] { return has(events, "ended") || has(events, "error"); }, kPatienceSeconds))
      << "no end; events: " << events.size();
  EXPECT_EQ(events, (std::vector<std::string>{"playable", "ended"}));
  const std::string video = "document.querySelector('[data-view=\"" + std::to_string(view->id()) + "\"] > video')";
  auto duration = onBrowser([&] { return browser().evaluate(video + ".duration"); });
  ASSERT_TRUE(duration.has_value()) << browser().lastFailure();
  EXPECT_NEAR(duration->asDouble(), 1.0, 0.2);
  // The browser asked for byte ranges; nginx answered them through the app.
  bool partial = false;
  for (const auto& entry : nginx_.waitForAccessEntries(1)) {
    if (entry.request.find(kPlayable.name) != std::string::npos && entry.status == 206) partial = true;
  }
  EXPECT_TRUE(partial) << nginx_.accessLog();
  keepScreenshot();
}

TEST_F(MediaBrowserTest, AMovieTheBrowserCannotDecodeTakesTheErrorPath) {
  std::vector<std::string> events;
  showMovie("old", kRefused, events);
  ASSERT_TRUE(loop_->runUntil([&] { return has(events, "error") || has(events, "ended"); }, kPatienceSeconds));
  EXPECT_EQ(events, (std::vector<std::string>{"error"}));
}

// What a movie player heard, in order.
class PlayerLog : public MoviePlayerObserver {
 public:
  void loadStateDidChange(MoviePlayer& player) override { heard.push_back("state " + std::to_string(player.loadState())); }
  void preloadDidFinish(MoviePlayer&, const std::optional<MovieError>& error) override {
    heard.push_back(error ? "preloaded with error" : "preloaded");
  }
  void playbackDidFinish(MoviePlayer&, MovieFinishReason reason, const std::optional<MovieError>& error) override {
    finished = true;
    heard.push_back(reason == MovieFinishReason::Ended           ? "ended"
                    : reason == MovieFinishReason::PlaybackError ? "playback error"
                                                                 : "user exited");
    if (error) errorKind = error->kind;
  }
  bool finished = false;
  std::vector<std::string> heard;
  std::optional<MovieError::Kind> errorKind;
};

struct PlayerCase {
  const Clip* clip;
  std::vector<std::string> heard;
  std::optional<MovieError::Kind> errorKind;
  bool fetched;  // whether the clip's bytes were asked of nginx
};

TEST_F(MediaBrowserTest, AMoviePlayerOnScreenPlaysOnThePageAndHearsItsEvents) {
  const std::string playable = "state " + std::to_string(MovieLoadStatePlayable);
  const std::string whole = "state " + std::to_string(MovieLoadStatePlayable | MovieLoadStatePlaythroughOK);
  const PlayerCase cases[] = {
      {&kPlayable, {playable, whole, "preloaded", "ended"}, std::nullopt, true},
      {&kRefused, {"preloaded with error", "playback error"}, MovieError::Kind::Unplayable, true},
      {&kQuickTime, {"preloaded with error", "playback error"}, MovieError::Kind::Unplayable, false},
  };
  for (const PlayerCase& c : cases) {
    SCOPED_TRACE(c.clip->name);
    auto url = Url::parse(nginx_.httpUrl(std::string("/") + c.clip->name));
    ASSERT_TRUE(url.has_value());
    auto player = MoviePlayer::create(*url);
    auto log = std::make_shared<PlayerLog>();
    player->setObserver(log);
    player->view()->setFrame(Rect(0, 0, 320, 240));
    window_->addSubview(player->view());
    player->play();
    ASSERT_TRUE(loop_->runUntil([&] { return log->finished; }, kPatienceSeconds)) << "heard " << log->heard.size();
    EXPECT_EQ(log->heard, c.heard);
    EXPECT_EQ(log->errorKind, c.errorKind);
    // The page fetched through the app, by ranges, what it could play
    // (nginx logs an answer once sent: its line is waited for).
    const bool ended = c.heard.back() == "ended";
    bool asked = false, partial = false;
    auto look = [&] {
      asked = partial = false;
      for (const auto& entry : nginx_.accessEntries()) {
        if (entry.request.find(c.clip->name) == std::string::npos) continue;
        asked = true;
        partial = partial || entry.status == 206;
      }
      return asked && (partial || !ended);
    };
    if (c.fetched) loop_->runUntil(look, kPatienceSeconds);
    look();
    EXPECT_EQ(asked, c.fetched) << nginx_.accessLog();
    if (ended) {
      EXPECT_TRUE(partial) << nginx_.accessLog();
    }
    // A finished player's movie leaves the page.
    const std::string media = "document.querySelector('[data-view=\"" + std::to_string(player->view()->id()) +
                              "\"] > .media') === null";
    EXPECT_TRUE(onBrowser([&] { return browser().waitUntil(media, milliseconds(int(kPatienceSeconds * 1000))); }))
        << browser().lastFailure();
    keepScreenshot();
    player->view()->removeFromSuperview();
  }
}

struct DocumentCase {
  const char* name;
  const char* contentType;  // what the framed document is to the browser
};

TEST_F(MediaBrowserTest, APreviewedDocumentIsFramedAsTheBrowserShowsIt) {
  nginx_.writeFile("notes.txt", "Notes <b>not bold</b>\n");
  const DocumentCase cases[] = {{"notes.txt", "text/plain"}};
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<View>(Rect(0, 0, 320, 480));
    window_->addSubview(view);
    auto url = Url::parse(nginx_.httpUrl(std::string("/") + c.name));
    ASSERT_TRUE(url.has_value());
    renderer_->server().registerFetch(RendererServer::ResourceKind::kDocument, c.name, UrlRequest(*url));
    renderer_->mirror().showResource(view->id(), RendererServer::ResourceKind::kDocument, c.name, "");
    const std::string frame = "document.querySelector('[data-view=\"" + std::to_string(view->id()) + "\"] > iframe')";
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil(frame + " && " + frame + ".dataset.loaded === '1'",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    })) << browser().lastFailure();
    auto type = onBrowser([&] { return browser().evaluate(frame + ".contentDocument.contentType"); });
    ASSERT_TRUE(type.has_value()) << browser().lastFailure();
    EXPECT_EQ(type->asString(), c.contentType);
    keepScreenshot();
    view->removeFromSuperview();
  }
  EXPECT_TRUE(onBrowser([&] {
    return browser().waitUntil("document.querySelector('iframe.doc') === null", milliseconds(int(kPatienceSeconds * 1000)));
  })) << "a removed view's frame stays";
}

}  // namespace
}  // namespace platform::renderer
