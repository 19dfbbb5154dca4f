// MPEG4FrameTiming: when the refresh shows the next picture, from the
// presentation times of the pictures shown, and whether a live stream's
// waiting pictures give way to newer ones. The wall-clock frame timer
// advances by each picture's interval, so pictures keep their stream's pace
// whatever the refresh's own lateness.
//
// Invariants:
// - The first picture, whatever its time, counts the last good interval.
// - An interval that is not positive or is kMaxGapSeconds or more (a
//   backward step, a jump) is replaced by the last good one (initially
//   kFirstInterval).
// - Refreshes are due at least kMinDelayMs apart: at most one picture per
//   40 ms. A refresh that ran late by less than that is due again 40 ms
//   after its own due time, so timers that fire a little late still give 25
//   pictures a second; a later one starts the count anew.
// - Catching up, live streams only (those with a live offset, LiveEdge):
//   a picture's lag is how much later than its time plus the live offset
//   it is shown. Pictures shown at 25 a second never make up a lag, so
//   once a picture lags more than kCatchUpSeconds the timing catches up
//   until a shown one lags less than a quarter of that: meanwhile every
//   waiting picture gives way to a newer one, refreshes come every
//   kMinDelayMs and the intervals of skipped pictures are not waited for.
//   A step back in time ends catching up. Without a live offset (a file)
//   every picture is shown.
#ifndef CAMERA_MPEG4FRAMETIMING_H_
#define CAMERA_MPEG4FRAMETIMING_H_

#include <optional>

class MPEG4FrameTiming {
 public:
  static constexpr double kFirstInterval = 0.04;
  static constexpr double kMaxGapSeconds = 10.0;
  static constexpr int kMinDelayMs = 40;
  // Well below the lead at which sound waits for the pictures
  // (AudioSync::kWaitAheadSeconds), so that the sound beside pictures that
  // caught up plays at once.
  static constexpr double kCatchUpSeconds = 0.5;

  // now: wall-clock seconds when the stream opened.
  explicit MPEG4FrameTiming(double now);
  // Whether the waiting picture of presentation time t, at wall-clock time
  // now, gives way to a newer one waiting behind it.
  bool skip(double t, double now, std::optional<double> liveOffset);
  // The milliseconds until the refresh after showing the picture of
  // presentation time t at wall-clock time now.
  int delayMs(double t, double now, std::optional<double> liveOffset = std::nullopt);
  bool catchingUp() const { return catchingUp_; }

 private:
  // The lag of the picture of time t at now; beyond kCatchUpSeconds it
  // starts the catching up.
  double noteLag(double t, double now, double liveOffset);

  double frameTimer_;
  double lastTime_ = 0.0;
  bool shown_ = false;  // lastTime_ and lastDue_ are a picture's
  double lastInterval_ = kFirstInterval;
  double lastDue_ = 0.0;  // when the refresh now running was due
  double lastSeen_;       // the time of the last picture shown or skipped
  bool catchingUp_ = false;
  bool skipped_ = false;  // since the last picture shown
};

#endif  // CAMERA_MPEG4FRAMETIMING_H_
