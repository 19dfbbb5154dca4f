// MPEG4FrameTiming: when the refresh shows the next picture, from the
// presentation times of the pictures shown. The wall-clock frame timer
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
#ifndef CAMERA_MPEG4FRAMETIMING_H_
#define CAMERA_MPEG4FRAMETIMING_H_

class MPEG4FrameTiming {
 public:
  static constexpr double kFirstInterval = 0.04;
  static constexpr double kMaxGapSeconds = 10.0;
  static constexpr int kMinDelayMs = 40;

  // now: wall-clock seconds when the stream opened.
  explicit MPEG4FrameTiming(double now);
  // The milliseconds until the refresh after showing the picture of
  // presentation time t at wall-clock time now.
  int delayMs(double t, double now);

 private:
  double frameTimer_;
  double lastTime_ = 0.0;
  bool shown_ = false;  // lastTime_ and lastDue_ are a picture's
  double lastInterval_ = kFirstInterval;
  double lastDue_ = 0.0;  // when the refresh now running was due
};

#endif  // CAMERA_MPEG4FRAMETIMING_H_
