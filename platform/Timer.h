#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class MainLoop;

// A callback the main loop runs after an interval on its clock, once or
// every interval until invalidated. The loop keeps a scheduled timer alive
// (dropping the handle does not stop it); invalidate does.
//
// Invariants:
// - The callback runs on the main thread only, never after invalidate has
//   returned on the main thread, and never once the owner is gone: a timer
//   holds its owner weakly and invalidates itself when the owner has ended
//   (the owner is kept alive while the callback runs).
// - A repeating timer is due every interval after its previous due time; one
//   that fell behind a real clock skips the missed times instead of firing a
//   burst. A one-shot timer is invalid once it fired.
// - schedule and invalidate may be called from any thread.
class Timer {
 public:
  using Callback = std::function<void()>;

  // Schedules on the current main loop. Without a loop the timer is invalid
  // from the start and never fires.
  static std::shared_ptr<Timer> schedule(double interval, bool repeats, std::weak_ptr<const void> owner,
                                         Callback callback);
  // A timer that belongs to nobody: it runs until invalidated.
  static std::shared_ptr<Timer> scheduleUnowned(double interval, bool repeats, Callback callback);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void invalidate();
  bool isValid() const { return valid_.load(); }
  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }

 private:
  friend class MainLoop;
  Timer(double interval, bool repeats, bool owned, std::weak_ptr<const void> owner, Callback callback);
  static std::shared_ptr<Timer> start(std::shared_ptr<Timer> timer);

  const double interval_;
  const bool repeats_;
  const bool owned_;
  const std::weak_ptr<const void> owner_;
  const Callback callback_;
  std::atomic<bool> valid_{true};
  std::weak_ptr<MainLoop> loop_;
  // Where the loop filed it; guarded by the loop's timer lock.
  double due_ = 0;
  unsigned long long sequence_ = 0;
};

}  // namespace platform
