#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Timer;
class View;

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

const char* toString(AnimationCurve curve);

// One animation on one view, under a key (see View::addAnimation): either a
// property going from one value to another ("position", "bounds",
// "transform", "opacity", "backgroundColor", or any key path the renderer
// knows, such as "transform.rotation.z"), or a transition that cross-fades
// the view's content. Nothing is interpolated here: the model values change
// at once, the renderer reads the animation to show the way there.
//
// Invariants:
// - It runs from the moment a view takes it (beginTime, the main loop's
//   clock) for delay + duration x repeats, then leaves the view and calls
//   did-stop with finished = true, from a timer on the main loop's clock.
// - Replaced under its key or removed before that, it stops at once with
//   finished = false. did-stop is called once at most.
// - A forever-repeating animation stops only when replaced or removed.
// - Without a main loop there is no clock: an animation stops finished as
//   soon as a view takes it.
class LayerAnimation : public std::enable_shared_from_this<LayerAnimation> {
 public:
  enum class Type { Property, Fade };
  using DidStop = std::function<void(bool finished)>;
  static constexpr double kForever = std::numeric_limits<double>::infinity();

  static std::shared_ptr<LayerAnimation> property(std::string keyPath, std::vector<double> from,
                                                  std::vector<double> to, double duration,
                                                  AnimationCurve curve = AnimationCurve::EaseInOut);
  // A cross-fade of the view's content, added under "transition" by habit.
  static std::shared_ptr<LayerAnimation> fade(double duration, AnimationCurve curve = AnimationCurve::EaseInOut);

  ~LayerAnimation();
  LayerAnimation(const LayerAnimation&) = delete;
  LayerAnimation& operator=(const LayerAnimation&) = delete;

  Type type() const { return type_; }
  const std::string& keyPath() const { return keyPath_; }
  const std::vector<double>& from() const { return from_; }
  const std::vector<double>& to() const { return to_; }
  double duration() const { return duration_; }
  AnimationCurve curve() const { return curve_; }
  double delay() const { return delay_; }
  // 1 plays once; kForever repeats until removed.
  double repeatCount() const { return repeatCount_; }
  // Clock time the view took it; 0 before.
  double beginTime() const { return beginTime_; }
  bool isRunning() const { return started_ && !stopped_; }
  bool hasStopped() const { return stopped_; }
  bool finished() const { return finished_; }

  // Settings, taken into account when a view takes the animation.
  void setDelay(double seconds) { delay_ = seconds < 0 ? 0 : seconds; }
  void setRepeatCount(double count) { repeatCount_ = count; }
  void setDidStop(DidStop didStop) { didStop_ = std::move(didStop); }
  void setTo(std::vector<double> to) { to_ = std::move(to); }

 private:
  friend class View;
  friend class Animation;
  LayerAnimation(Type type, std::string keyPath, std::vector<double> from, std::vector<double> to, double duration,
                 AnimationCurve curve);

  void start(View& view, const std::string& key);
  void stop(bool finished);
  // The timer fired: leave the view, then stop finished.
  void complete();

  const Type type_;
  const std::string keyPath_;
  const std::vector<double> from_;
  std::vector<double> to_;
  const double duration_;
  const AnimationCurve curve_;
  double delay_ = 0;
  double repeatCount_ = 1;
  DidStop didStop_;
  double beginTime_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  std::weak_ptr<View> view_;
  std::string key_;
  std::weak_ptr<Timer> timer_;  // the main loop holds it while it runs
  // The block that recorded it, if any (changes of one block to one key
  // update the same animation).
  std::shared_ptr<void> block_;
};

// Animation blocks: property changes made inside one are applied at once
// and recorded on their views as keyed property animations with the block's
// duration, curve and delay; did-stop runs once every recorded animation has
// stopped, with finished when all of them finished (on the main loop at
// once when the block changed nothing). Blocks nest; the innermost records.
// Main thread only.
class Animation {
 public:
  static void animate(double duration, const std::function<void()>& changes,
                      LayerAnimation::DidStop didStop = nullptr, AnimationCurve curve = AnimationCurve::EaseInOut,
                      double delay = 0);

  // The same as a begin ... commit pair (duration 0.2 s until set).
  static void begin();
  static void setDuration(double seconds);
  static void setCurve(AnimationCurve curve);
  static void setDelay(double seconds);
  static void setDidStop(LayerAnimation::DidStop didStop);
  static void commit();
  // Whether a block is open (changes are being recorded).
  static bool isRecording();

  // Fades the view's alpha to `alpha` in a block of its own.
  static void fadeTo(View& view, double alpha, double duration, LayerAnimation::DidStop didStop = nullptr);

 private:
  friend class View;
  static void record(View& view, const char* key, const std::vector<double>& from, const std::vector<double>& to);
};

}  // namespace platform
