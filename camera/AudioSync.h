// AudioSync: what the audio thread does with a decoded packet's sound,
// judged against the time of the picture shown last, so sound stays near
// the pictures without ever holding them up.
//
// Invariants:
// - With no picture shown (none yet, or a stream without video) sound
//   plays at once: there is nothing to keep in step with.
// - Sound more than kMaxBehindSeconds behind the picture, or more than
//   kMaxAheadSeconds ahead, is dropped.
// - Sound more than kWaitAheadSeconds ahead plays after a pause of its
//   whole lead; nearer sound plays at once.
#ifndef CAMERA_AUDIOSYNC_H_
#define CAMERA_AUDIOSYNC_H_

#include <algorithm>
#include <optional>

struct AudioSync {
  static constexpr double kMaxBehindSeconds = 1.0;
  static constexpr double kWaitAheadSeconds = 1.0;
  static constexpr double kMaxAheadSeconds = 1.5;

  bool play = true;
  double pauseSeconds = 0.0;  // before playing

  // audioTime and shownTime: presentation times, seconds; shownTime empty
  // while no picture has been shown.
  static AudioSync judge(double audioTime, std::optional<double> shownTime);
};

// The sound written to an output but not yet heard, on the wall clock: an
// output plays at its pace from each write on and is silent once it runs
// dry. Sound written now is heard queued() seconds later, so its time is
// judged that much earlier: a burst of sound is compared with the
// pictures it will play beside, not with the one shown while it is written.
class AudioBacklog {
 public:
  void wrote(double seconds, double now) { end_ = std::max(end_, now) + seconds; }
  double queued(double now) const { return std::max(0.0, end_ - now); }

 private:
  double end_ = 0.0;  // wall-clock seconds when the written sound ends
};

#endif  // CAMERA_AUDIOSYNC_H_
