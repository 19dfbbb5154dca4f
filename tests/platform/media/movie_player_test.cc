/*
 * Plays movies from local servers while a virtual clock decides how much may be played. Bytes
 * arrive in real time as the loop runs in waitFor, but playing time passes through
 * driver_.advance, so a test can hold one still and measure the other. RecordingObserver keeps the
 * callbacks, and the digest of the played bytes is compared with that of the served ones. The last
 * test hands the movie to an installed MovieScreen and sends its reports by hand. One nginx and
 * one generated movie serve the whole suite; clock, loop, window and observer are new for each
 * test.
 */
#include "platform/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/UrlError.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/MovieScreen.h"
#include "support/patience.h"
#include "support/nginx_server.h"
#include "support/scripted_server.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {

using testsupport::NginxServer;

// The first word `command` prints, or empty.
std::string firstWordOf(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // sha256sum prints the digest, then a space and the file name, so the cut leaves the digest.
  // Output with neither space nor newline is returned whole.
  return out.substr(0, out.find_first_of(" \n"));
}

std::string reasonName(MovieFinishReason r) {
  switch (r) {
    case MovieFinishReason::Ended: return "ended";
    case MovieFinishReason::UserExited: return "user exited";
    case MovieFinishReason::PlaybackError: return "error";
  }
  return "?";
}

// Keeps the callbacks for later checks. The load state is read from the player during the
// callback, since the callback does not carry it, and a later change cannot alter what was
// recorded. Counting preloads and listing finishes makes a repeated report visible.
class RecordingObserver : public MoviePlayerObserver {
 public:
  void loadStateDidChange(MoviePlayer& p) override { states.push_back(p.loadState()); }
  void preloadDidFinish(MoviePlayer&, const std::optional<MovieError>& e) override {
    ++preloads;
    preloadError = e;
  }
  void playbackDidFinish(MoviePlayer&, MovieFinishReason r, const std::optional<MovieError>& e) override {
    finishes.push_back(reasonName(r));
    finishError = e;
  }
  std::vector<unsigned> states;
  int preloads = 0;
  std::optional<MovieError> preloadError;
  std::vector<std::string> finishes;
  std::optional<MovieError> finishError;
};

class MoviePlayerTest : public ::testing::Test {
 protected:
  // If nginx does not start, this returns with movie_ still empty, and SetUp then skips the tests
  // instead of failing them.
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    if (!nginx_->start()) return;
    // Three seconds of H.264 in MP4, made here so no binary is kept.
    movie_ = nginx_->docRoot() + "/movie.mp4";
    // The faststart flag puts the file's index ahead of its media data, as suits a movie played
    // while it downloads.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=3:size=640x360:rate=25 "
                             "-c:v libx264 -threads 1 -pix_fmt yuv420p -movflags +faststart " + movie_;
    if (std::system(make.c_str()) != 0) movie_.clear();
    nginx_->writeFile("notes.txt", "not a movie\n");
    // Two seconds' worth at the slow location's rate, so the download is still under way when the
    // clock first moves.
    nginx_->writeGeneratedFile("short.mp4", 2 * NginxServer::kSlowBytesPerSecond);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    // Asked for before a test creates its player, since several tests compare playedSha256.
    MoviePlayer::setDigestPlayedBytes(true);
    if (nginx_->httpPort() < 0) GTEST_SKIP() << "nginx: " << nginx_->log();
    if (movie_.empty()) GTEST_SKIP() << "ffmpeg could not make the movie";
  }
  // GoogleTest calls this before the fixture's members are destroyed, so the network thread stops
  // while loop, window and observer still exist.
  void TearDown() override { NetworkThread::stopShared(); }

  // The URL must parse, as the result is dereferenced unchecked. The player gets whichever
  // observer is in observer_ now, so a test that wants a new one has to replace it before this
  // call.
  std::shared_ptr<MoviePlayer> playerFor(const std::string& url) {
    auto p = MoviePlayer::create(*Url::parse(url));
    p->setObserver(observer_);
    return p;
  }
  // Moves the clock until the player finished, at most `seconds`.
  void playFor(double seconds) {
    // A player that does not finish uses up its time and the loop ends; the caller's check of
    // finishes then reports it.
    for (double t = 0; t < seconds && observer_->finishes.empty(); t += MoviePlayer::kTickSeconds) {
      driver_.advance(MoviePlayer::kTickSeconds);
    }
  }

  static NginxServer* nginx_;
  static std::string movie_;
  // Members are built in the order written: loop_ needs clock_ and driver_ needs window_, so these
  // pairs must keep their order.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  UiDriver driver_{window_};
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

NginxServer* MoviePlayerTest::nginx_ = nullptr;
std::string MoviePlayerTest::movie_;

TEST_F(MoviePlayerTest, PlaysTheServersMovieToItsEndWithEveryByte) {
  const std::string sha = firstWordOf("sha256sum " + movie_);
  // A digest is 64 hex digits. If the command failed, the string would be empty, and the test
  // stops here rather than at a puzzling mismatch later.
  ASSERT_EQ(sha.size(), 64u);
  auto player = playerFor(nginx_->httpUrl("/movie.mp4"));
  player->setPlaybackBytesPerSecond(100 * 1024);
  player->play();

  ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, "the movie's bytes"));
  EXPECT_FALSE(observer_->preloadError);
  ASSERT_FALSE(observer_->states.empty());
  // Tests the one bit, since the first state may carry others as well.
  EXPECT_TRUE(observer_->states.front() & MovieLoadStatePlayable) << "playable comes first";
  EXPECT_EQ(player->loadState(), MovieLoadStatePlayable | MovieLoadStatePlaythroughOK);
  EXPECT_EQ(player->expectedBytes(), player->loadedBytes());
  EXPECT_EQ(player->playedBytes(), 0u) << "the clock has not moved";

  // Paused, the clock moves and nothing is played.
  driver_.advance(MoviePlayer::kTickSeconds * 3);
  // Taken after some ticks of playing, so the pause is tested in mid-movie and not at zero.
  const uint64_t played = player->playedBytes();
  EXPECT_GT(played, 0u);
  player->pause();
  driver_.advance(5);
  EXPECT_EQ(player->playedBytes(), played);
  player->play();

  // Bytes divided by the rate give the movie's length in seconds, and five more leave a margin.
  // playFor returns as soon as the finish is recorded.
  playFor(player->loadedBytes() / 1024.0 / 100 + 5);
  EXPECT_EQ(observer_->finishes, std::vector<std::string>{"ended"});
  EXPECT_FALSE(observer_->finishError);
  EXPECT_EQ(player->playedBytes(), player->loadedBytes());
  EXPECT_EQ(player->playedSha256(), sha);
  EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);

  player->play();  // finished: nothing more
  driver_.advance(1);
  EXPECT_EQ(observer_->finishes.size(), 1u);
}

TEST_F(MoviePlayerTest, PlayingFasterThanTheDownloadStallsUntilTheBytesCome) {
  const std::string sha = firstWordOf("sha256sum " + nginx_->docRoot() + "/short.mp4");
  auto player = playerFor(nginx_->httpUrl("/slow/short.mp4"));
  player->setPlaybackBytesPerSecond(100 * 1024);
  player->play();
  driver_.advance(MoviePlayer::kTickSeconds);  // plays what came, then waits
  EXPECT_EQ(player->loadState(), MovieLoadStateStalled);
  // The single entry shows that the player was not reported playable before it stalled.
  EXPECT_EQ(observer_->states, std::vector<unsigned>{MovieLoadStateStalled});

  ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, "the slow bytes"));
  EXPECT_EQ(player->loadState(), MovieLoadStatePlayable | MovieLoadStatePlaythroughOK);
  playFor(5);
  EXPECT_EQ(observer_->finishes, std::vector<std::string>{"ended"});
  EXPECT_EQ(player->playedSha256(), sha);
}

// A tick grants a tick's worth of playing: what arrives before the next
// tick plays at once while the grant lasts, and never more than it.
TEST_F(MoviePlayerTest, BytesArrivingBetweenTicksPlayWithinTheTicksGrant) {
  nginx_->writeGeneratedFile("megabyte.mp4", 1024 * 1024);
  // The rate of 20 * size in LoadingWaitsForPlayingToMakeRoom, said to grant two movies a tick,
  // implies a tick of 0.1 seconds. The first rate here then grants 10 MiB, more than the file, and
  // the second about 10240 bytes, far less, so both sides of the min below are used.
  const double rates[] = {100.0 * 1024 * 1024, 100.0 * 1024};
  for (const double rate : rates) {
    SCOPED_TRACE(rate);
    // Replaced before playerFor, or the first round's preload would satisfy the second round's
    // wait at once.
    observer_ = std::make_shared<RecordingObserver>();
    auto player = playerFor(nginx_->httpUrl("/megabyte.mp4"));
    player->setPlaybackBytesPerSecond(rate);
    player->play();
    driver_.advance(MoviePlayer::kTickSeconds);
    // The clock stands while the rest arrives.
    ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, "the movie's bytes"));
    ASSERT_GT(player->loadedBytes(), MoviePlayer::kPlayableBytes);
    const auto grant = static_cast<uint64_t>(rate * MoviePlayer::kTickSeconds);
    EXPECT_EQ(player->playedBytes(), std::min<uint64_t>(grant, player->loadedBytes()));
    player->stop();
  }
}

// Bytes arriving after play play for the time that passed since, without
// waiting for the first tick: the slow location sends them over two
// seconds, so most come once the clock stands at half a tick.
TEST_F(MoviePlayerTest, PlayingBeginsAtPlayNotAtTheFirstTick) {
  const double rate = 100.0 * 1024;
  auto player = playerFor(nginx_->httpUrl("/slow/short.mp4"));
  player->setPlaybackBytesPerSecond(rate);
  player->play();
  driver_.advance(MoviePlayer::kTickSeconds / 2);
  ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, "the slow bytes"));
  const auto half = static_cast<uint64_t>(rate * MoviePlayer::kTickSeconds / 2);
  // With fewer bytes loaded than this, the download and not the clock would limit what was played,
  // and the next check would prove nothing.
  ASSERT_GT(player->loadedBytes(), half);
  // Within a byte of rounding the clock's seconds.
  EXPECT_NEAR(static_cast<double>(player->playedBytes()), static_cast<double>(half), 1.0);
  // Two halves add up to one full grant, about 10240 bytes. The file has to be larger than half of
  // that and no larger than the whole for both checks to hold.
  driver_.advance(MoviePlayer::kTickSeconds / 2);
  EXPECT_EQ(player->playedBytes(), player->loadedBytes()) << "a tick's time grants a tick's worth";
}

// A movie far longer than the buffer: loading waits once kMaxBufferedBytes
// wait to be played, holding no more than that and a piece, and goes on
// as playing makes room, every byte in order.
TEST_F(MoviePlayerTest, LoadingWaitsForPlayingToMakeRoom) {
  // The movie must be larger than what the player may hold, or the download would end before
  // loading is held.
  const uint64_t size = 24 * 1024 * 1024;
  nginx_->writeGeneratedFile("long.mp4", size);
  const std::string sha = firstWordOf("sha256sum " + nginx_->docRoot() + "/long.mp4");
  auto player = playerFor(nginx_->httpUrl("/long.mp4"));
  player->setPlaybackBytesPerSecond(100 * 1024);
  player->play();
  ASSERT_TRUE(driver_.waitFor([&] { return player->isLoadingHeld(); }, kPatienceSeconds, "a full buffer"));
  EXPECT_EQ(observer_->preloads, 0);
  EXPECT_GE(player->loadedBytes() - player->playedBytes(), MoviePlayer::kMaxBufferedBytes);
  // The ceiling is loose, as the sizes in which bytes arrive are not under the test's control, but
  // it still fails if loading runs on unchecked.
  EXPECT_LT(player->loadedBytes(), 2 * MoviePlayer::kMaxBufferedBytes + 1024 * 1024);

  // One tick grants twice the whole movie: all that waits plays, and the
  // rest as it comes.
  player->setPlaybackBytesPerSecond(20.0 * size);
  driver_.advance(MoviePlayer::kTickSeconds);
  EXPECT_FALSE(player->isLoadingHeld());
  ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, "the rest"));
  EXPECT_FALSE(observer_->preloadError);
  EXPECT_EQ(player->loadedBytes(), size);
  // Reached without another advance: the part of the grant left over from that tick covers the
  // bytes that arrived while the clock stood.
  EXPECT_EQ(player->playedBytes(), size);
  EXPECT_EQ(player->playedSha256(), sha);
}

TEST_F(MoviePlayerTest, ALostConnectionGoesOnFromTheBytesReceived) {
  std::string movie;
  // The pattern repeats after 251 bytes, and 1000 is not a multiple of 251. Bytes from the movie's
  // start put where those from 1000 belong would therefore change the digest.
  for (int i = 0; i < 3000; ++i) movie += static_cast<char>(i * 7 % 251);
  // Promises 3000 bytes; the first reply closes after 1000, which is how the player can tell a
  // lost connection from a finished movie.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
  struct Case {
    const char* name;
    std::string resumed;  // the answer to the Range request
  };
  // A server may ignore Range and answer 200 with the whole movie. The player then has to pass
  // over the 1000 bytes it already has instead of appending them.
  const Case cases[] = {
      {"the server sends the rest",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-2999/3000\r\nContent-Length: 2000\r\n\r\n" +
           movie.substr(1000)},
      {"the server sends it all again", head + movie},
  };
  for (const auto& c : cases) {
    observer_ = std::make_shared<RecordingObserver>();
    testsupport::ScriptedServer server({testsupport::makeReply(head + movie.substr(0, 1000), testsupport::ScriptedReply::After::kClose),
                                        testsupport::makeReply(c.resumed)});
    ASSERT_TRUE(server.start());
    auto player = playerFor(server.url("/clip.mp4"));
    player->setPlaybackBytesPerSecond(100 * 1024);
    player->play();
    ASSERT_TRUE(driver_.waitFor([&] { return observer_->preloads > 0; }, kPatienceSeconds, c.name));
    EXPECT_FALSE(observer_->preloadError) << c.name;
    playFor(5);
    EXPECT_EQ(observer_->finishes, std::vector<std::string>{"ended"}) << c.name;
    // Appending the full second answer to the first part would give 4000 here.
    EXPECT_EQ(player->playedBytes(), 3000u) << c.name;
    // The digest itself is checked against sha256sum above.
    MediaDigest whole;
    whole.add(movie.data(), movie.size());
    EXPECT_EQ(player->playedSha256(), whole.hex()) << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0].find("Range:"), std::string::npos) << c.name;
    // The line break right after the dash shows that the range is left open, asking for everything
    // from byte 1000 on.
    EXPECT_NE(requests[1].find("Range: bytes=1000-\r\n"), std::string::npos) << c.name << "\n" << requests[1];
  }
}

TEST_F(MoviePlayerTest, AMovieThatCannotLoadEndsWithAnError) {
  struct Case {
    const char* name;
    std::string url;
    MovieError::Kind kind;
    int code;
  };
  // What code means depends on kind: the status for HttpStatus, a UrlError value for Network. The
  // text page carries 200 because the request itself succeeded and its content was the trouble.
  const Case cases[] = {
      {"missing", nginx_->httpUrl("/gone.mp4"), MovieError::Kind::HttpStatus, 404},
      {"a text page", nginx_->httpUrl("/notes.txt"), MovieError::Kind::NotMedia, 200},
      {"nobody listens", "http://127.0.0.1:1/movie.mp4", MovieError::Kind::Network, UrlError::kCannotConnect},
  };
  for (const auto& c : cases) {
    observer_ = std::make_shared<RecordingObserver>();
    auto player = playerFor(c.url);
    player->play();
    ASSERT_TRUE(driver_.waitFor([&] { return !observer_->finishes.empty(); }, kPatienceSeconds, c.name));
    // A failed load is told twice, once as the end of preloading and once as the end of playback,
    // both with an error.
    EXPECT_EQ(observer_->preloads, 1) << c.name;
    ASSERT_TRUE(observer_->preloadError) << c.name;
    EXPECT_EQ(observer_->finishes, std::vector<std::string>{"error"}) << c.name;
    ASSERT_TRUE(observer_->finishError) << c.name;
    EXPECT_EQ(observer_->finishError->kind, c.kind) << c.name;
    EXPECT_EQ(observer_->finishError->code, c.code) << c.name;
    EXPECT_EQ(player->loadState(), MovieLoadStateUnknown) << c.name;
    EXPECT_EQ(player->playedBytes(), 0u) << c.name;
  }
}

TEST_F(MoviePlayerTest, DoneOnTheMovieScreenIsTheUserLeaving) {
  auto home = std::make_shared<ViewController>();
  RootViewController::set(window_, home);
  auto screen = std::make_shared<MoviePlayerViewController>(*Url::parse(nginx_->httpUrl("/movie.mp4")));
  screen->moviePlayer()->setObserver(observer_);
  home->presentViewController(screen, false);
  driver_.advance(1);
  // The test does not call play itself, so presenting the screen must have started the movie.
  ASSERT_EQ(screen->moviePlayer()->playbackState(), MoviePlaybackState::Playing);

  ASSERT_TRUE(driver_.tapText("Done")) << driver_.lastFailure();
  driver_.advance(1);

  // The one tap has to do three things: report the user's leaving, dismiss the screen and stop the
  // player.
  EXPECT_EQ(observer_->finishes, std::vector<std::string>{"user exited"});
  EXPECT_FALSE(home->presentedViewController());
  EXPECT_EQ(screen->moviePlayer()->playbackState(), MoviePlaybackState::Stopped);
}

// A screen that shows movies elsewhere, with what it was asked.
class RecordingScreen : public MovieScreen {
 public:
  void show(MoviePlayer& player) override { asked.push_back("show " + player.contentUrl().text()); }
  void hide(MoviePlayer& player) override { asked.push_back("hide " + player.contentUrl().text()); }
  std::vector<std::string> asked;
};

TEST_F(MoviePlayerTest, AnInstalledScreenPlaysTheMovieAndItsReportsAreTheNotifications) {
  enum class Step { Playable, Ended, Failed, Done };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<unsigned> states;
    std::vector<std::string> finishes;
    std::optional<MovieError::Kind> error;
  };
  const unsigned whole = MovieLoadStatePlayable | MovieLoadStatePlaythroughOK;
  // The last step of each row comes after the movie has already ended and must change nothing. In
  // the first row, for example, Failed follows Ended, and the finishes still hold "ended" alone,
  // with no error. Ended also adds the playthrough state, which the screen did not report
  // separately.
  const Case cases[] = {
      {"played to the end", {Step::Playable, Step::Ended, Step::Failed}, {MovieLoadStatePlayable, whole}, {"ended"},
       std::nullopt},
      {"refused", {Step::Failed, Step::Playable}, {}, {"error"}, MovieError::Kind::Unplayable},
      {"left by the user", {Step::Playable, Step::Done, Step::Ended}, {MovieLoadStatePlayable}, {"user exited"},
       std::nullopt},
  };
  auto screen = std::make_shared<RecordingScreen>();
  // Installed before the players are made, so that play goes to the screen.
  MovieScreen::install(screen);
  // Nothing listens there: a player loading by itself would fail at once.
  const std::string url = "http://127.0.0.1:1/movie.mp4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen->asked.clear();
    observer_ = std::make_shared<RecordingObserver>();
    auto player = playerFor(url);
    player->play();
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    for (Step step : c.steps) {
      // Gives time for stray effects to show between the steps, such as a tick that would play or
      // finish something by itself.
      driver_.advance(MoviePlayer::kTickSeconds * 3);
      if (step == Step::Done) {
        // Leaving is the user's act and goes straight to the player; the other steps are reports
        // from the screen.
        player->stopByUser();
      } else {
        player->screenReported(step == Step::Playable ? MovieScreenReport::Playable
                               : step == Step::Ended  ? MovieScreenReport::Ended
                                                      : MovieScreenReport::Failed);
      }
    }
    driver_.advance(1);
    EXPECT_EQ(observer_->states, c.states);
    EXPECT_EQ(observer_->finishes, c.finishes);
    EXPECT_EQ(observer_->finishError ? std::optional(observer_->finishError->kind) : std::nullopt, c.error);
    // One show and one hide, in that order, even though a further step follows the end.
    EXPECT_EQ(screen->asked, (std::vector<std::string>{"show " + url, "hide " + url}));
    EXPECT_EQ(player->loadedBytes(), 0u);
  }
  // Taken out by address; the test's own pointer keeps the screen alive, so its record can still
  // be read below.
  MovieScreen::uninstall(screen.get());
  // Without a screen the player loads by itself again.
  observer_ = std::make_shared<RecordingObserver>();
  auto alone = playerFor(url);
  alone->play();
  ASSERT_TRUE(driver_.waitFor([&] { return !observer_->finishes.empty(); }, kPatienceSeconds, "alone"));
  ASSERT_TRUE(observer_->finishError);
  // A network error proves that the player tried the address itself.
  EXPECT_EQ(observer_->finishError->kind, MovieError::Kind::Network);
  // Still the show and hide of the last case, as asked is cleared at the start of a case and not
  // after the loop.
  EXPECT_EQ(screen->asked.size(), 2u) << "the screen was asked again";
}

}  // namespace
}  // namespace platform
