#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// What a clock drives: the main loop's timers. The clock asks for the
// earliest due time and has the earliest due timer fire; only a virtual
// clock uses this, a real one lets the loop wait for its timers itself.
class ClockListener {
 public:
  virtual ~ClockListener() = default;
  // Due time of the earliest scheduled timer, if any.
  virtual std::optional<double> nextDue() = 0;
  // Fires the earliest timer when it is due at the clock's present time.
  virtual void fireOneDue() = 0;
};

// The time the main loop and everything scheduled on it see: monotonic
// seconds (timers, time-outs) and wall seconds since the epoch (dates).
// Any thread may read it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
  virtual double wallTime() const = 0;
  // True when time moves only by advance (the loop then never waits for a
  // timer on its own).
  virtual bool isVirtual() const = 0;

 private:
  friend class MainLoop;
  // The loop whose timers this clock drives; detach forgets it unless a
  // newer one took its place.
  virtual void attach(ClockListener* /*listener*/) {}
  virtual void detach(ClockListener* /*listener*/) {}
};

// The host's clocks: steady time for now(), system time for wallTime().
class RealClock : public Clock {
 public:
  double now() const override;
  double wallTime() const override;
  bool isVirtual() const override { return false; }
};

// Time that stands still until a test moves it. advance fires the due timers
// in order of their due times, each with now() at its own due time, so a
// callback sees exactly the time it was scheduled for. Sockets and threads
// keep running in real time meanwhile.
class VirtualClock : public Clock {
 public:
  // Starts at monotonic 0 and at the given wall time.
  explicit VirtualClock(double wallStart = 1.45e9);

  double now() const override { return now_.load(); }
  double wallTime() const override { return wallStart_ + now_.load(); }
  bool isVirtual() const override { return true; }

  // Moves time forward by `seconds` (negative counts as 0), firing every
  // timer that falls due on the way, on the calling thread, which must be the
  // main thread of the loop the clock drives.
  void advance(double seconds);

 private:
  void attach(ClockListener* listener) override;
  void detach(ClockListener* listener) override;

  std::atomic<double> now_{0};
  const double wallStart_;
  std::mutex mutex_;  // guards listener_
  ClockListener* listener_ = nullptr;
};

}  // namespace platform
