#include "platform/DelayedPerform.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Timer.h"

namespace platform {

namespace {
using Key = std::pair<const void*, std::string>;

std::mutex g_mutex;
std::multimap<Key, std::shared_ptr<Timer>>& registry() {
  static auto* performs = new std::multimap<Key, std::shared_ptr<Timer>>();
  return *performs;
}

// Takes the matching entries out under the lock and invalidates them outside
// it (invalidate takes the loop's lock).
template <typename Match>
void cancelMatching(Match match) {
  std::vector<std::shared_ptr<Timer>> cancelled;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& performs = registry();
    for (auto it = performs.begin(); it != performs.end();) {
      if (match(it->first)) {
        cancelled.push_back(std::move(it->second));
        it = performs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& timer : cancelled) timer->invalidate();
}

void forget(const Key& key, const std::shared_ptr<const Timer*>& self) {
  std::shared_ptr<Timer> released;
  std::lock_guard<std::mutex> lock(g_mutex);
  const Timer* timer = *self;
  auto range = registry().equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.get() == timer) {
      released = std::move(it->second);
      registry().erase(it);
      return;
    }
  }
}
}  // namespace

void DelayedPerform::after(const std::shared_ptr<const void>& owner, const std::string& name, double delay,
                           std::function<void()> call) {
  Key key(owner.get(), name);
  // The timer's callback finds its own entry by address; the entry goes
  // before the call so the call may file a new perform under the same name.
  auto self = std::make_shared<const Timer*>(nullptr);
  std::vector<std::shared_ptr<Timer>> stale;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Performs whose owner ended never run and never get cancelled: drop them.
  for (auto it = registry().begin(); it != registry().end();) {
    if (it->second->isValid()) {
      ++it;
    } else {
      stale.push_back(std::move(it->second));
      it = registry().erase(it);
    }
  }
  std::shared_ptr<Timer> timer = Timer::schedule(delay, false, owner, [key, self, call = std::move(call)] {
    forget(key, self);
    call();
  });
  *self = timer.get();
  if (timer->isValid()) registry().emplace(std::move(key), std::move(timer));
}

void DelayedPerform::cancel(const void* owner, const std::string& name) {
  cancelMatching([&](const Key& key) { return key.first == owner && key.second == name; });
}

void DelayedPerform::cancelAll(const void* owner) {
  cancelMatching([&](const Key& key) { return key.first == owner; });
}

std::size_t DelayedPerform::pending(const void* owner, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return registry().count(Key(owner, name));
}

}  // namespace platform
