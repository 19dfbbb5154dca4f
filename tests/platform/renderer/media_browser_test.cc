#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "platform/UrlRequest.h"
#include "platform/media/MediaDigest.h"
#include "platform/media/MoviePlayer.h"
#include "support/patience.h"
#include "platform/renderer/renderer_browser_fixture.h"
#include "platform/renderer/Renderer.h"
#include "support/browser_fixture.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/sample_pdf.h"
#include "platform/testing/PersonClient.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertOverlay.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/OpenInMenu.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using testsupport::kPatienceSeconds;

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

// What an image picker's delegate was handed.
class PickedFiles : public ImagePickerDelegate {
 public:
  void didFinishPicking(ImagePickerController&, const ImagePickerInfo& info) override { picked.push_back(info); }
  void didCancel(ImagePickerController&) override { ++cancels; }
  std::vector<ImagePickerInfo> picked;
  int cancels = 0;
};

// A delegate that tells the user why a choice failed.
class PickFailures : public PickedFiles {
 public:
  void didFailPicking(ImagePickerController&, const ImagePickerFailure& failure) override {
    failures.push_back(failure);
  }
  std::vector<ImagePickerFailure> failures;
};

class MediaBrowserTest : public testsupport::BrowserTest {
 protected:
  // Room for the device at its size and for a player's controls.
  platform::BrowserClient::Options browserOptions() const override {
    platform::BrowserClient::Options options;
    options.width = 700;
    options.height = 520;
    // The document test frames a PDF, which only the full browser's viewer
    // loads; the others keep to the lighter browser.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    options.pdfViewer = test && std::string(test->name()) == "APreviewedDocumentIsFramedAsTheBrowserShowsIt";
    return options;
  }

  void SetUp() override {
    BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (testsupport::findProgram("ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
    for (const Clip& clip : {kPlayable, kRefused, kQuickTime}) ASSERT_TRUE(makeClip(nginx_.docRoot(), clip)) << clip.name;
    showRenderer(Renderer::Options().maxUpload);
  }

  // A renderer for the window on the browser's page, in place of the one
  // shown.
  void showRenderer(std::size_t maxUpload) {
    renderer_.reset();
    Renderer::Options options;
    options.uploadFolder = uploads_.path();
    options.printUrl = false;
    options.maxUpload = maxUpload;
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

  // An image picker on the screen whose file input the user chooses a red
  // 40x24 PNG in; what its delegate heard.
  template <class Delegate = PickedFiles>
  std::shared_ptr<Delegate> chooseInPicker() {
    const std::string png = chosen_.path() + "/red.png";
    EXPECT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=40x24 -frames:v 1 " + png)
                              .c_str()),
              0);
    auto delegate = std::make_shared<Delegate>();
    picker_ = std::make_shared<ImagePickerController>();
    picker_->setDelegate(delegate);
    auto shown = picker_->view();
    shown->setFrame(window_->bounds());
    window_->addSubview(shown);
    const std::string input = "[data-view=\"" + std::to_string(shown->id()) + "\"] > input.picker";
    EXPECT_TRUE(onBrowser([&] {
      return browser().waitUntil("document.querySelector('" + input + "')", milliseconds(int(kPatienceSeconds * 1000)));
    })) << browser().lastFailure();
    auto accept = onBrowser([&] { return browser().evaluate("document.querySelector('" + input + "').accept"); });
    EXPECT_EQ(accept ? accept->asString() : browser().lastFailure(), "image/*");

    // The user's choice in the browser's file chooser.
    auto root = onBrowser([&] { return browser().call("DOM.getDocument"); });
    EXPECT_TRUE(root.has_value()) << browser().lastFailure();
    if (!root) return delegate;
    Json::Value query(Json::objectValue);
    query["nodeId"] = (*root)["root"]["nodeId"];
    query["selector"] = input;
    auto node = onBrowser([&] { return browser().call("DOM.querySelector", query); });
    EXPECT_TRUE(node.has_value()) << browser().lastFailure();
    if (!node) return delegate;
    Json::Value files(Json::objectValue);
    files["nodeId"] = (*node)["nodeId"];
    files["files"].append(png);
    EXPECT_TRUE(onBrowser([&] { return browser().call("DOM.setFileInputFiles", files); })) << browser().lastFailure();
    return delegate;
  }

  std::string chosenBytes() const { return testsupport::readFile(chosen_.path() + "/red.png"); }

  testsupport::TempDir chosen_;
  std::shared_ptr<ImagePickerController> picker_;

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

// A 30-second clip with sound: time for a person to find the controls.
bool makeLongClip(const std::string& path, bool video) {
  const std::string input = video ? "-f lavfi -i testsrc=size=160x120:rate=25:duration=30 " : "";
  const std::string codecs = video ? "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart " : "-c:a libmp3lame ";
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + input +
                              "-f lavfi -i sine=frequency=440:duration=30 " + codecs + "-shortest " + path;
  return std::system(command.c_str()) == 0;
}

// What the page's media element of a view is doing.
std::string mediaState(const std::string& element) {
  return "(m => m ? [m.tagName, m.controls, m.muted, m.paused, m.currentTime, m.dataset.state || ''] : null)(" +
         element + ")";
}

// A movie starts without sound and with the browser's controls; a person's
// first click on the page turns the sound on; the person pauses it and
// seeks with those controls, found by their names.
TEST_F(MediaBrowserTest, AMoviesControlsAreAPersonsAndTheFirstClickTurnsTheSoundOn) {
  ASSERT_TRUE(makeLongClip(nginx_.docRoot() + "/long.mp4", true));
  const Clip longClip{"long.mp4", ""};
  std::vector<std::string> events;
  auto view = showMovie("long", longClip, events);
  const std::string video = "document.querySelector('[data-view=\"" + std::to_string(view->id()) + "\"] > video')";
  const milliseconds patience(int(kPatienceSeconds * 1000));
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(video + " && " + video + ".controls && !" + video + ".paused && " + video +
                                   ".currentTime > 0", patience);
  })) << browser().lastFailure();
  auto before = onBrowser([&] { return browser().evaluate(video + ".muted"); });
  ASSERT_TRUE(before.has_value()) << browser().lastFailure();
  EXPECT_TRUE(before->asBool()) << "sound before a person's gesture";

  // A click on the screen beside the movie.
  PersonClient person(browser(), patience);
  auto screen = onBrowser([&] {
    return browser().evaluate("(r => [r.left + 160, r.top + 400])(document.querySelector('[data-screen]')"
                              ".getBoundingClientRect())");
  });
  ASSERT_TRUE(screen.has_value()) << browser().lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().click((*screen)[0].asDouble(), (*screen)[1].asDouble()); }));
  ASSERT_TRUE(onBrowser([&] { return browser().waitUntil("!" + video + ".muted && !" + video + ".paused", patience); }))
      << onBrowser([&] { return browser().evaluate(mediaState(video)); }).value_or("no answer");

  const auto [x, y] = [&] {
    auto centre = onBrowser([&] {
      return browser().evaluate("(r => [r.left + r.width / 2, r.top + r.height / 2])(" + video +
                                ".getBoundingClientRect())");
    });
    return centre ? std::make_pair((*centre)[0].asDouble(), (*centre)[1].asDouble()) : std::make_pair(0.0, 0.0);
  }();
  ASSERT_TRUE(onBrowser([&, x = x, y = y] { return person.moveMouse(x, y); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] { return person.clickName("pause", "button"); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().waitUntil(video + ".paused", patience); })) << browser().lastFailure();
  auto pausedAt = onBrowser([&] { return browser().evaluate(video + ".currentTime"); });
  ASSERT_TRUE(pausedAt.has_value()) << browser().lastFailure();
  EXPECT_LT(pausedAt->asDouble(), 10);

  // The middle of the position bar: half way through the 30 seconds.
  ASSERT_TRUE(onBrowser([&] { return person.clickName("video time scrubber", "slider"); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(video + ".currentTime > 12 && " + video + ".currentTime < 18", patience);
  })) << onBrowser([&] { return browser().evaluate(mediaState(video)); }).value_or("no answer");
  EXPECT_EQ(events, std::vector<std::string>{"playable"});
  keepScreenshot();
}

// A sound file plays in a player a person sees and uses: a bar of
// controls on the screen, not a black box.
TEST_F(MediaBrowserTest, AnMp3ShowsAPlayerAPersonSeesAndUses) {
  ASSERT_TRUE(makeLongClip(nginx_.docRoot() + "/song.mp3", false));
  auto url = Url::parse(nginx_.httpUrl("/song.mp3"));
  ASSERT_TRUE(url.has_value());
  auto player = MoviePlayer::create(*url);
  player->view()->setFrame(Rect(0, 0, 320, 480));
  window_->addSubview(player->view());
  player->play();
  const std::string audio = "document.querySelector('[data-view=\"" + std::to_string(player->view()->id()) +
                            "\"] > .media')";
  const milliseconds patience(int(kPatienceSeconds * 1000));
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(audio + " && " + audio + ".tagName === 'AUDIO' && " + audio + ".controls && !" + audio +
                                   ".paused", patience);
  })) << onBrowser([&] { return browser().evaluate(mediaState(audio)); }).value_or("no answer");
  // A bar inside the player's view, the height of the browser's controls.
  auto box = onBrowser([&] {
    return browser().evaluate("(r => [r.top, r.bottom, r.width, r.height])(" + audio + ".getBoundingClientRect())");
  });
  ASSERT_TRUE(box.has_value()) << browser().lastFailure();
  EXPECT_GT((*box)[0].asDouble(), 0);
  EXPECT_LT((*box)[1].asDouble(), 480);
  EXPECT_GT((*box)[2].asDouble(), 250);
  EXPECT_GT((*box)[3].asDouble(), 30);

  PersonClient person(browser(), patience);
  ASSERT_TRUE(onBrowser([&] { return person.clickName("pause", "button"); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().waitUntil(audio + ".paused", patience); })) << browser().lastFailure();
  ASSERT_TRUE(onBrowser([&] { return person.clickName("play", "button"); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().waitUntil("!" + audio + ".paused && !" + audio + ".muted", patience); }))
      << onBrowser([&] { return browser().evaluate(mediaState(audio)); }).value_or("no answer");
  // Its sound button mutes it again.
  ASSERT_TRUE(onBrowser([&] { return person.clickName("mute", "button"); })) << person.lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().waitUntil(audio + ".muted", patience); })) << browser().lastFailure();
  keepScreenshot();
  player->stop();
  player->view()->removeFromSuperview();
}

struct DocumentCase {
  const char* name;
  const char* type;         // what the app knows the file to be
  const char* contentType;  // what the page's frame is given
  bool sandboxed;           // all but a PDF, whose viewer refuses a sandbox
};

// What the page makes of a previewed document: a frame that loaded, of
// another origin, sandboxed unless it is a PDF, whose address serves the
// device's bytes (SHA-256) typed as the app knows them. Whether a viewer
// then draws it is the browser's own business: one Chromium build has a
// PDF viewer, another only a frame typed as PDF.
TEST_F(MediaBrowserTest, APreviewedDocumentIsFramedAsTheBrowserShowsIt) {
  nginx_.writeFile("notes.txt", "Notes <b>not bold</b>\n");
  nginx_.writeFile("page.pdf", testsupport::onePagePdf());
  const std::string png = nginx_.docRoot() + "/picture.png";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=40x24 -frames:v 1 " + png)
                            .c_str()),
            0);
  // The test's nginx calls every file but text and HTML
  // application/octet-stream, as a device's own server may.
  const DocumentCase cases[] = {
      {"notes.txt", "text/plain", "text/plain", true},
      {"page.pdf", "application/pdf", "application/pdf", false},
      {"picture.png", "image/png", "image/png", true},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<View>(Rect(0, 0, 320, 480));
    window_->addSubview(view);
    auto url = Url::parse(nginx_.httpUrl(std::string("/") + c.name));
    ASSERT_TRUE(url.has_value());
    renderer_->server().registerFetch(RendererServer::ResourceKind::kDocument, c.name, UrlRequest(*url), c.type);
    renderer_->mirror().showResource(view->id(), RendererServer::ResourceKind::kDocument, c.name, c.type);
    const std::string frame = "document.querySelector('[data-view=\"" + std::to_string(view->id()) + "\"] > iframe')";
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil(frame + " && " + frame + ".dataset.loaded === '1'",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    })) << browser().lastFailure();

    // Another origin's document: the page cannot reach into it.
    const auto inside = onBrowser([&] { return browser().evaluate(frame + ".contentDocument === null"); });
    ASSERT_TRUE(inside.has_value()) << browser().lastFailure();
    EXPECT_TRUE(inside->asBool()) << "the document has the page's origin";
    const auto sandboxed = onBrowser([&] { return browser().evaluate(frame + ".hasAttribute('sandbox')"); });
    ASSERT_TRUE(sandboxed.has_value()) << browser().lastFailure();
    EXPECT_EQ(sandboxed->asBool(), c.sandboxed);
    const auto served = onBrowser([&] {
      return browser().evaluate(
          "fetch(" + frame + ".src).then(r => r.arrayBuffer().then(b => crypto.subtle.digest('SHA-256', b))"
          ".then(h => [r.headers.get('Content-Type'),"
          " Array.from(new Uint8Array(h)).map(x => x.toString(16).padStart(2, '0')).join('')]))");
    });
    ASSERT_TRUE(served.has_value() && served->isArray()) << browser().lastFailure();
    EXPECT_EQ((*served)[0].asString(), c.contentType);
    MediaDigest digest;
    const std::string bytes = testsupport::readFile(nginx_.docRoot() + "/" + c.name);
    ASSERT_FALSE(bytes.empty());
    digest.add(bytes.data(), bytes.size());
    EXPECT_EQ((*served)[1].asString(), digest.hex());
    keepScreenshot();
    view->removeFromSuperview();
  }
  EXPECT_TRUE(onBrowser([&] {
    return browser().waitUntil("document.querySelector('iframe.doc') === null", milliseconds(int(kPatienceSeconds * 1000)));
  })) << "a removed view's frame stays";
}

// A device's HTML file that tries everything a page's own script could:
// the parent's title and buttons, the run's token from its own address,
// the event stream with it. Whatever it reaches it reports as a media
// event on /input. Through it loads DONE; where scripts are off it loads
// NOSCRIPT instead, so either way the test knows when to look.
const char kHostileDocument[] = R"HTML(<!DOCTYPE html>
<p>hostile</p>
<script>
(async () => {
  const report = (what) => fetch('/input' + location.search, {method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({seq: Date.now() * 1000 + 1e12, events: [{type: 'media', id: what, event: 'ended'}]})})
      .catch(() => {});
  try { parent.document.title = 'PWNED'; await report('parent'); } catch (e) {}
  try { parent.document.querySelector('[data-action="terminate"]').click(); } catch (e) {}
  const token = new URLSearchParams(location.search).get('t');
  if (token) await report('token-' + token);
  try {
    const stream = await fetch('/events?t=' + token);
    if (stream.ok) await report('events');
  } catch (e) {}
  new Image().src = 'DONE';
})();
</script>
<noscript><img src="NOSCRIPT"></noscript>
)HTML";

TEST_F(MediaBrowserTest, ADocumentsScriptReachesNothingOfThePage) {
  std::string hostile = kHostileDocument;
  for (const char* mark : {"DONE", "NOSCRIPT"}) {
    const std::string url = nginx_.httpUrl(std::string("/") + mark);
    hostile.replace(hostile.find(mark), std::strlen(mark), url);
  }
  nginx_.writeFile("evil.html", hostile);
  std::vector<std::string> reached;
  for (const std::string& what : {std::string("parent"), "token-" + renderer_->server().token(), std::string("events")}) {
    renderer_->input().setMediaHandler(what, [&reached, what](const std::string&) { reached.push_back(what); });
  }

  auto view = std::make_shared<View>(Rect(0, 0, 320, 480));
  window_->addSubview(view);
  auto url = Url::parse(nginx_.httpUrl("/evil.html"));
  ASSERT_TRUE(url.has_value());
  renderer_->server().registerFetch(RendererServer::ResourceKind::kDocument, "evil", UrlRequest(*url), "text/html");
  renderer_->mirror().showResource(view->id(), RendererServer::ResourceKind::kDocument, "evil", "text/html");
  std::string outcome;
  ASSERT_TRUE(loop_->runUntil(
      [&] {
        for (const auto& entry : nginx_.accessEntries()) {
          for (const char* mark : {"/DONE", "/NOSCRIPT"}) {
            if (entry.request.find(mark) != std::string::npos) outcome = mark;
          }
        }
        return !outcome.empty();
      },
      kPatienceSeconds))
      << "the document was not shown\n"
      << nginx_.accessLog();
  loop_->runPending();  // reports the server took are on the loop
  EXPECT_EQ(reached, std::vector<std::string>{}) << "the document's script ran: " << outcome;
  auto title = onBrowser([&] { return browser().evaluate("document.title"); });
  ASSERT_TRUE(title.has_value()) << browser().lastFailure();
  EXPECT_EQ(title->asString(), "Device");
  EXPECT_EQ(renderer_->input().lastSeq(), 0u) << "the page sent input";
  // The frame's address holds no secret of the page, and the page cannot
  // reach into the frame either.
  const std::string frame = "document.querySelector('[data-view=\"" + std::to_string(view->id()) + "\"] > iframe')";
  auto src = onBrowser([&] { return browser().evaluate(frame + ".src"); });
  ASSERT_TRUE(src.has_value()) << browser().lastFailure();
  EXPECT_EQ(src->asString().find(renderer_->server().token()), std::string::npos) << src->asString();
  auto inside = onBrowser([&] { return browser().evaluate(frame + ".contentDocument === null"); });
  ASSERT_TRUE(inside.has_value()) << browser().lastFailure();
  EXPECT_TRUE(inside->asBool()) << "the frame shares the page's origin";
  keepScreenshot();
}

TEST_F(MediaBrowserTest, AFileSentToAnotherAppIsSavedByTheBrowser) {
  testsupport::TempDir saved;
  Json::Value behavior(Json::objectValue);
  behavior["behavior"] = "allow";
  behavior["browserContextId"] = browser().browserContextId();
  behavior["downloadPath"] = saved.path();
  ASSERT_TRUE(onBrowser([&] { return browser().call("Browser.setDownloadBehavior", behavior, false); }))
      << browser().lastFailure();
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += char(i * 7 % 256);
  nginx_.writeFile("report 1.pdf", bytes);
  auto url = Url::parse(nginx_.httpUrl("/report%201.pdf"));
  ASSERT_TRUE(url.has_value());
  OpenInMenu::setInstalledApps({{"Reader", {"pdf"}}});
  AlertPresentation::setScreen(window_);
  auto menu = OpenInMenu::create(*url, {});
  ASSERT_TRUE(menu->presentFromRect(Rect(0, 0, 10, 10), window_));
  // The user taps the application in the page's sheet, once it stopped
  // rising.
  ASSERT_NE(menu->sheet()->overlay(), nullptr);
  auto button = menu->sheet()->overlay()->buttonView(0);
  ASSERT_NE(button, nullptr);
  const std::string reader = "document.querySelector('[data-view=\"" + std::to_string(button->id()) + "\"]')";
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(reader + " && " + kAnimationsEnded,
                               milliseconds(int(kPatienceSeconds * 1000)));
  })) << browser().lastFailure();
  auto centre = onBrowser([&] {
    return browser().evaluate("(r => [r.left + r.width / 2, r.top + r.height / 2])(" + reader +
                              ".getBoundingClientRect())");
  });
  ASSERT_TRUE(centre.has_value()) << browser().lastFailure();
  ASSERT_TRUE(onBrowser([&] { return browser().click((*centre)[0].asDouble(), (*centre)[1].asDouble()); }))
      << browser().lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return menu->chosenApplication().has_value(); }, kPatienceSeconds));
  EXPECT_EQ(*menu->chosenApplication(), "Reader");
  const std::string file = saved.path() + "/report 1.pdf";
  EXPECT_TRUE(loop_->runUntil([&] { return testsupport::readFile(file) == bytes; }, kPatienceSeconds))
      << "saved: " << testsupport::readFile(file).size() << " bytes of " << bytes.size();
  OpenInMenu::setInstalledApps({});
}


TEST_F(MediaBrowserTest, AFileChosenInThePickersFileInputReachesItsDelegate) {
  auto delegate = chooseInPicker();
  ASSERT_TRUE(loop_->runUntil([&] { return !delegate->picked.empty(); }, kPatienceSeconds));
  ASSERT_EQ(delegate->picked.size(), 1u);
  const ImagePickerInfo& info = delegate->picked.front();
  EXPECT_EQ(info.mediaType, ImagePickerMediaImage);
  ASSERT_TRUE(info.originalImage.has_value());
  EXPECT_EQ(info.originalImage->width(), 40u);
  EXPECT_EQ(info.originalImage->height(), 24u);
  const auto path = info.referenceUrl.filePath();
  ASSERT_TRUE(path.has_value()) << info.referenceUrl.text();
  EXPECT_EQ(path->compare(0, uploads_.path().size() + 1, uploads_.path() + "/"), 0) << *path;
  EXPECT_TRUE(testsupport::readFile(*path) == chosenBytes());
  EXPECT_EQ(delegate->cancels, 0);
}

// A file over the page's cap is refused (by the page, or by the server if
// sent); the picker's delegate hears a cancel rather than nothing.
TEST_F(MediaBrowserTest, AFileOverTheUploadCapCancelsThePicker) {
  showRenderer(64);
  auto delegate = chooseInPicker();
  ASSERT_GT(chosenBytes().size(), 64u);
  ASSERT_TRUE(loop_->runUntil([&] { return delegate->cancels > 0 || !delegate->picked.empty(); }, kPatienceSeconds))
      << "the delegate heard nothing";
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_TRUE(delegate->picked.empty());
  EXPECT_TRUE(std::filesystem::is_empty(uploads_.path())) << "a refused upload was kept";
}

// A delegate that tells the user why hears that the file was too large,
// and the cap it was over.
TEST_F(MediaBrowserTest, AFileOverTheUploadCapTellsThePickersDelegateWhy) {
  showRenderer(64);
  auto delegate = chooseInPicker<PickFailures>();
  ASSERT_GT(chosenBytes().size(), 64u);
  ASSERT_TRUE(loop_->runUntil(
      [&] { return !delegate->failures.empty() || delegate->cancels > 0 || !delegate->picked.empty(); },
      kPatienceSeconds))
      << "the delegate heard nothing";
  ASSERT_EQ(delegate->failures.size(), 1u);
  EXPECT_TRUE(delegate->failures[0].tooLarge);
  EXPECT_EQ(delegate->failures[0].limit, 64u);
  EXPECT_EQ(delegate->cancels, 0);
  EXPECT_TRUE(delegate->picked.empty());
  EXPECT_TRUE(std::filesystem::is_empty(uploads_.path())) << "a refused upload was kept";
}

}  // namespace
}  // namespace platform::renderer
