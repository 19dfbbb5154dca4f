#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace platform {

class Timer;

// The serial line of a container controller's transitions (push, pop,
// present, dismiss). A transition begins with its will-calls and finishes
// with its did-calls: at once when not animated, after kDuration seconds on
// the main loop's clock when animated.
//
// Invariants:
// - One transition at a time: one requested while another runs waits and
//   begins right after the running one finished, in request order.
// - begin and finish run on the main thread, never nested in each other;
//   a transition's begin reads the state of the moment it begins, not of the
//   moment it was requested.
// - Once the line is freed nothing more of it runs.
class ControllerTransitions : public std::enable_shared_from_this<ControllerTransitions> {
 public:
  static constexpr double kDuration = 0.35;

  struct Transition {
    bool animated = false;
    std::function<void()> begin;
    std::function<void()> finish;
  };

  static std::shared_ptr<ControllerTransitions> create();
  ~ControllerTransitions();
  ControllerTransitions(const ControllerTransitions&) = delete;
  ControllerTransitions& operator=(const ControllerTransitions&) = delete;

  void run(Transition transition);
  bool inTransition() const { return running_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  ControllerTransitions() = default;
  void startNext();
  void finishRunning();

  std::deque<Transition> waiting_;
  Transition current_;
  bool running_ = false;
  bool starting_ = false;  // startNext is on the stack: run only queues
  std::shared_ptr<Timer> timer_;
};

}  // namespace platform
