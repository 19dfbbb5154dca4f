/*
 * Turns SIGINT or SIGTERM into a quit posted to the main loop.
 */
#include "demo/common/StopSignals.h"

#include <memory>
#include <thread>

sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void runUntilStopped(platform::MainLoop& loop, sigset_t signals) {
  std::shared_ptr<platform::MainLoop> current = platform::MainLoop::current();
  std::thread waiter([signals, current] {
    int signal = 0;
    // A signal that arrived after blockStopSignals() stays pending, so sigwait() returns at once
    // for it.
    sigwait(&signals, &signal);
    current->post([current] { current->quit(); });
  });
  loop.run();
  waiter.join();
}
