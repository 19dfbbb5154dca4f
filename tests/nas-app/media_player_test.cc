// The streaming player on the whole application: an MP3 and an H.264/AAC
// MP4 made by ffmpeg at run time, on the device Home, opened from the
// folder screen on the phone. What the app asked the local server, what
// reached the player (SHA-256 of the bytes played) and the alerts are the
// oracles.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "media_fixture.h"
#include "nas-app/screens/VideoPreviewViewController.h"
#include "nas/proxy/EvHTPRequest.h"
#include "platform/ui/AlertPresentation.h"

namespace {

using Strings = std::vector<std::string>;

using mediafixture::sha256;

class MediaPlayerTest : public BrowseAppTest {
 protected:
  MediaPlayerTest() { platform::MoviePlayer::setDigestPlayedBytes(true); }
  // Records "<path>?<query>" of every request the local server answers,
  // and the paths of those that ended before their reply went out whole.
  void observe() {
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      const char* raw = event == EvHTPRequest::ReplyEvent::kStarted ? r.getRawQuery() : nullptr;
      const std::string line = r.observedPath() + (raw && *raw ? std::string("?") + raw : "");
      std::lock_guard<std::mutex> lock(mutex_);
      if (event == EvHTPRequest::ReplyEvent::kStarted) started_.push_back(line);
      if (event == EvHTPRequest::ReplyEvent::kEnded && !r.replyComplete()) cut_.push_back(r.observedPath());
    });
  }
  bool askedFor(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : started_)
      if (s == line) return true;
    return false;
  }
  bool wasCut(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : cut_)
      if (s == line) return true;
    return false;
  }

  // The files of bytes_ named, then `more` (other files), in /Disk1/Media,
  // shown in the folder screen.
  void openMedia(const Strings& names, const std::function<bool()>& more = nullptr) {
    startHome();
    for (const auto& n : names) ASSERT_TRUE(home().putFile("/Disk1/Media/" + n, bytes_[n])) << n;
    if (more) {
      ASSERT_TRUE(more());
    }
    observe();
    launchAtRoot("iPhone");
    ASSERT_TRUE(tapEntry("Disk1"));
    ASSERT_TRUE(waitForFolder(""));
    ASSERT_TRUE(tapEntry("Media"));
    ASSERT_TRUE(waitForFolder("/Media"));
  }
  std::shared_ptr<VideoPreviewViewController> player() {
    return std::dynamic_pointer_cast<VideoPreviewViewController>(nav()->topViewController());
  }
  bool openPlayer(const std::string& name) {
    return tapEntry(name) && waitFor([&] { return player() != nullptr; }, "the player pushed") &&
           settleTransitions(*nav());
  }
  // Plays on the clock until the player finished.
  bool playToTheEnd(platform::MoviePlayer& movie) {
    return waitFor(
        [&] {
          ui().advance(platform::MoviePlayer::kTickSeconds);
          return movie.isFinished();
        },
        "the movie finished");
  }

  std::map<std::string, std::string> bytes_;
  std::mutex mutex_;
  Strings started_, cut_;
};

// Each file streams through "?transport=stream", plays once playable with
// the indicator stopped, is titled with its name and plays the device's
// bytes; audio shows the background of the orientation.
TEST_F(MediaPlayerTest, AudioAndVideoStreamAndPlayTheDevicesBytes) {
  const auto mp3 = mediafixture::mp3(2);
  const auto mp4 = mediafixture::mp4(2);
  ASSERT_TRUE(mp3 && mp4) << "ffmpeg made no media";
  const struct {
    std::string name, escaped;
    bool audio;
  } cases[] = {
      {"song.mp3", "song.mp3", true},
      {"clip.mp4", "clip.mp4", false},
      {"été 2.mp3", "%C3%A9t%C3%A9%202.mp3", true},
      {"a clip é.mp4", "a%20clip%20%C3%A9.mp4", false},
  };
  Strings names;
  for (const auto& c : cases) {
    bytes_[c.name] = c.audio ? *mp3 : *mp4;
    names.push_back(c.name);
  }
  ASSERT_NO_FATAL_FAILURE(openMedia(names));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openPlayer(c.name));
    const auto p = player();
    EXPECT_EQ(p->isAudioPlayback(), c.audio);
    const auto movie = p->moviePlayer();
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->contentUrl().text(),
              common().getFileURL("/Media/" + c.escaped) + "?transport=stream");
    ASSERT_TRUE(waitFor([&] { return movie->loadState() & platform::MovieLoadStatePlayable; }, "playable"));
    EXPECT_FALSE(p->activityIndicator()->isAnimating());
    // Playing, or on a loaded machine this two-second file may already have
    // played to its end (its bytes are checked below).
    EXPECT_TRUE(movie->playbackState() == platform::MoviePlaybackState::Playing || movie->isFinished())
        << static_cast<int>(movie->playbackState());
    EXPECT_EQ(p->title(), c.name);
    EXPECT_TRUE(askedFor("/Disk1/Media/" + c.escaped + "?transport=stream") ||
                askedFor("/Disk1/Media/" + c.name + "?transport=stream"));
    if (c.audio) {
      EXPECT_EQ(p->backgroundName(), "music_bg.png");
      ASSERT_TRUE(p->backgroundView() && p->backgroundView()->image());
      ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::LandscapeLeft));
      EXPECT_EQ(p->backgroundName(), "music_bg_land.png");
      ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::Portrait));
      EXPECT_EQ(p->backgroundName(), "music_bg.png");
    } else {
      EXPECT_EQ(p->backgroundView(), nullptr);
    }
    ASSERT_TRUE(playToTheEnd(*movie));
    EXPECT_EQ(movie->playedSha256(), sha256(bytes_[c.name]));
    EXPECT_EQ(alertTitle(), "");
    nav()->popViewControllerAnimated(false);
    ASSERT_TRUE(waitForFolder("/Media"));
  }
}

// A stream cut mid-body and a 404 each end in the error alert with the
// player stopped, never in a normal end.
TEST_F(MediaPlayerTest, ARefusedOrCutStreamIsAnError) {
  const auto mp4 = mediafixture::mp4(2);
  ASSERT_TRUE(mp4);
  bytes_["cut.mp4"] = *mp4;
  bytes_["gone.mp4"] = *mp4;
  ASSERT_NO_FATAL_FAILURE(openMedia({"cut.mp4", "gone.mp4"}));
  const struct {
    std::string name;
    testsupport::NasDeviceKnobs knobs;
  } cases[] = {
      {"cut.mp4", [] {
         testsupport::NasDeviceKnobs k;
         k.faultPath = "/Disk1/Media/cut.mp4";
         k.closeMidBody = true;
         return k;
       }()},
      {"gone.mp4", [] {
         testsupport::NasDeviceKnobs k;
         k.replies["/Disk1/Media/gone.mp4"] = {404, "", ""};
         return k;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(home().setKnobs(c.knobs));
    ASSERT_TRUE(openPlayer(c.name));
    const auto movie = player()->moviePlayer();
    ASSERT_TRUE(waitFor(
        [&] {
          ui().advance(platform::MoviePlayer::kTickSeconds);
          return alertTitle() == text("ErrorHasOccurred");
        },
        "the error alert"));
    EXPECT_TRUE(movie->isFinished());
    EXPECT_EQ(movie->playbackState(), platform::MoviePlaybackState::Stopped);
    EXPECT_FALSE(player()->activityIndicator()->isAnimating());
    EXPECT_NE(movie->playedSha256(), sha256(bytes_[c.name]));
    ASSERT_TRUE(ui().tapAlertButton(text("OK")));
    ASSERT_TRUE(home().setKnobs({}));
    nav()->popViewControllerAnimated(false);
    ASSERT_TRUE(waitForFolder("/Media"));
  }
}

// Leaving the screen while a long stream runs stops the player and ends
// its connection.
TEST_F(MediaPlayerTest, LeavingTheScreenEndsTheStream) {
  bytes_["long.mp4"] = testsupport::HomeNet::patternBytes(0, 48 * 1024 * 1024);
  ASSERT_NO_FATAL_FAILURE(openMedia({"long.mp4"}));
  ASSERT_TRUE(openPlayer("long.mp4"));
  const auto movie = player()->moviePlayer();
  ASSERT_TRUE(waitFor([&] { return movie->loadState() & platform::MovieLoadStatePlayable; }, "playable"));
  const std::string stream = "/Disk1/Media/long.mp4?transport=stream";
  EXPECT_TRUE(askedFor(stream));
  nav()->popViewControllerAnimated(false);
  ASSERT_TRUE(waitForFolder("/Media"));
  EXPECT_EQ(movie->playbackState(), platform::MoviePlaybackState::Stopped);
  EXPECT_LT(movie->loadedBytes(), bytes_["long.mp4"].size());
  EXPECT_TRUE(waitFor([&] { return wasCut("/Disk1/Media/long.mp4"); }, "the stream's connection ended"));
}

// An audio file above the download limit is not played: the folder stays
// and nothing is streamed.
TEST_F(MediaPlayerTest, AnAudioFileTooBigToDownloadIsNotPlayed) {
  ASSERT_NO_FATAL_FAILURE(openMedia(
      {}, [&] { return putFile("/Disk1/Media/huge.mp3", DownloadController::kMaxDownloadSize + 1, 0, true); }));
  ASSERT_TRUE(tapEntry("huge.mp3"));
  ASSERT_TRUE(settleTransitions(*nav()));
  EXPECT_EQ(player(), nullptr);
  EXPECT_EQ(folder()->path(), "/Media");
  EXPECT_FALSE(askedFor("/Disk1/Media/huge.mp3?transport=stream"));
}

}  // namespace
