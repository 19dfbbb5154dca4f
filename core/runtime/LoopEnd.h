// LoopEnd: the endings of what waits on the runtime's loop and would wait
// for ever once that loop has stopped: an object that holds itself while a
// timer or an exchange of the loop is due to wake it registers how it ends,
// and the core's stop hook (coreRuntimeHooks) runs every ending still
// registered when the loop stops, before it ends the HTTP exchanges, so the
// object gives its outcome and lets itself go.
//
// Invariants:
// - While a runtime object is registered (GlobalEnv::getInstance), add
//   keeps the ending and gives a key other than 0. With none, that is from
//   the moment its destroy began, add keeps nothing and gives 0: the caller
//   ends at once instead of waiting on a loop that will not run again.
// - runAll runs, in the order they were added and without the list's lock
//   held, the endings registered when it began, each once and only if it
//   was not withdrawn before its turn (an ending may withdraw another).
//
// Threads: add, withdraw and runAll on the event-loop thread, where the
// stop hook runs, so a stop cannot fall between add's check and its
// keeping. With no runtime object, add refuses on any thread.
#ifndef CORE_RUNTIME_LOOPEND_H_
#define CORE_RUNTIME_LOOPEND_H_

#include <cstdint>
#include <functional>

class LoopEnd {
 public:
  using Key = std::uint64_t;

  static Key add(std::function<void()> ending);
  // Forgets the ending; 0 and unknown keys are ignored.
  static void withdraw(Key key);
  // Runs and forgets every registered ending. The core's stop hook.
  static void runAll();
};

#endif  // CORE_RUNTIME_LOOPEND_H_
