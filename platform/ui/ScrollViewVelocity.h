#pragma once

#include <deque>

namespace platform {

// How fast a dragging finger moves along one axis when it lifts: the
// distance over the time of the moves seen in the last kWindow seconds
// before the latest one (points per second, positive towards larger
// positions). A finger that rested longer than that before lifting has no
// speed.
class ScrollViewVelocity {
 public:
  static constexpr double kWindow = 0.1;

  void reset(double position, double time);
  void add(double position, double time);
  double perSecond() const;

 private:
  struct Sample {
    double position;
    double time;
  };
  std::deque<Sample> samples_;
};

}  // namespace platform
