#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A call on the main loop after a delay, filed under its owner and a name so
// that the owner can cancel it before it runs (a screen cancels its pending
// refresh when it goes away). Built on Timer: it holds the owner weakly and
// never runs once the owner has ended.
//
// Invariants: a perform runs at most once, on the main thread; after cancel
// (or cancelAll for the owner) returns on the main thread, none of the
// cancelled performs runs. Any thread may call these.
class DelayedPerform {
 public:
  static void after(const std::shared_ptr<const void>& owner, const std::string& name, double delay,
                    std::function<void()> call);
  // Cancels every pending perform of `owner` under `name`.
  static void cancel(const void* owner, const std::string& name);
  // Cancels every pending perform of `owner`.
  static void cancelAll(const void* owner);
  // How many performs of `owner` under `name` are still to run.
  static std::size_t pending(const void* owner, const std::string& name);
};

}  // namespace platform
