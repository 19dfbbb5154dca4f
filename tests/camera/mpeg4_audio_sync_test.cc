// What becomes of sound at a time (audio) against the picture shown last
// (shown): played, after which pause, or dropped.
#include "camera/AudioSync.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(MPEG4AudioSyncTest, SoundNearTheShownPicturePlaysFarSoundIsDropped) {
  struct Case {
    const char* name;
    double audio;
    std::optional<double> shown;
    bool play;
    double pause;
  };
  const Case cases[] = {
      {"in step", 5.0, 5.0, true, 0.0},
      {"0.5 s behind", 4.5, 5.0, true, 0.0},
      {"1 s behind", 4.0, 5.0, true, 0.0},
      {"1.1 s behind", 3.9, 5.0, false, 0.0},
      {"1 s ahead", 6.0, 5.0, true, 0.0},
      {"1.2 s ahead waits its lead", 6.2, 5.0, true, 1.2},
      {"1.5 s ahead waits its lead", 6.5, 5.0, true, 1.5},
      {"1.6 s ahead", 6.6, 5.0, false, 0.0},
      // No picture yet, or no video at all: nothing to keep in step with.
      {"no picture, early sound", 0.5, std::nullopt, true, 0.0},
      {"no picture, minutes in", 300.0, std::nullopt, true, 0.0},
      // A picture shown at time 0 is a picture like any other.
      {"picture at 0, sound at 3 s", 3.0, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioSync sync = AudioSync::judge(c.audio, c.shown);
    EXPECT_EQ(sync.play, c.play);
    EXPECT_NEAR(sync.pauseSeconds, c.pause, 1e-9);
  }
}

// Written sound (seconds at a wall-clock time) and what is still to be
// heard at a later time.
TEST(MPEG4AudioSyncTest, TheBacklogIsWhatTheOutputHasNotPlayedYet) {
  struct Write {
    double now;
    double seconds;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    double at;
    double queued;
  };
  const Case cases[] = {
      {"nothing written", {}, 5.0, 0.0},
      {"a burst", {{10.0, 0.5}, {10.0, 0.5}}, 10.25, 0.75},
      {"played out", {{10.0, 0.5}}, 11.0, 0.0},
      // After running dry the output plays new sound at once.
      {"after a gap", {{10.0, 0.5}, {12.0, 0.1}}, 12.05, 0.05},
      {"in pace", {{10.0, 0.02}, {10.02, 0.02}, {10.04, 0.02}}, 10.05, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioBacklog backlog;
    for (const Write& w : c.writes) backlog.wrote(w.seconds, w.now);
    EXPECT_NEAR(backlog.queued(c.at), c.queued, 1e-9);
  }
}

}  // namespace
