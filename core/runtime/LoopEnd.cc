#include "core/runtime/LoopEnd.h"

#include <map>
#include <mutex>
#include <utility>

#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

namespace {

// Made once and never destroyed: the loop thread may still end while the
// process exits.
struct Endings {
  std::mutex mutex;
  LoopEnd::Key next = 1;
  std::map<LoopEnd::Key, std::function<void()>> byKey;  // keys grow: map order is add order
};

Endings& endings() {
  static Endings* all = new Endings;
  return *all;
}

bool runtimePresent() {
  try {
    GlobalEnv::getInstance();
    return true;
  } catch (const GlobalEnvNotPresentException&) {
    return false;
  }
}

}  // namespace

LoopEnd::Key LoopEnd::add(std::function<void()> ending) {
  if (!ending || !runtimePresent()) return 0;
  Endings& all = endings();
  std::lock_guard<std::mutex> lock(all.mutex);
  const Key key = all.next++;
  all.byKey.emplace(key, std::move(ending));
  return key;
}

void LoopEnd::withdraw(Key key) {
  if (key == 0) return;
  Endings& all = endings();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.byKey.erase(key);
}

void LoopEnd::runAll() {
  Endings& all = endings();
  Key limit = 0;
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    limit = all.next;
  }
  // One at a time: an ending may withdraw one that comes later.
  for (;;) {
    std::function<void()> ending;
    {
      std::lock_guard<std::mutex> lock(all.mutex);
      auto first = all.byKey.begin();
      if (first == all.byKey.end() || first->first >= limit) return;
      ending = std::move(first->second);
      all.byKey.erase(first);
    }
    callGuarded(ending, "loop ending");
  }
}
