// DemoJanitor: removes the demo's folder however the demo ends, a kill or
// a crash included. A process forked at the start waits until the demo is
// gone (the write end of a pipe, held only by the demo, closes), then until
// the programs it ran beside it are gone too (the simulated network's
// launcher stops its programs before it ends), and removes the folder.
//
// Invariants: started before the demo makes any thread or child, so the
// janitor holds nothing of the demo; the pipe's write end is closed in
// every program the demo starts; the janitor waits a bounded time for the
// programs and then removes the folder anyway.
#ifndef DEMO_DEMOJANITOR_H_
#define DEMO_DEMOJANITOR_H_

#include <sys/types.h>

#include <string>

class DemoJanitor {
 public:
  DemoJanitor() = default;
  ~DemoJanitor();
  DemoJanitor(const DemoJanitor&) = delete;
  DemoJanitor& operator=(const DemoJanitor&) = delete;

  // Forks the janitor for `folder`; false when it cannot.
  bool start(const std::string& folder);
  // A program the janitor waits for once the demo is gone.
  void watch(pid_t program);

 private:
  int pipe_ = -1;  // the write end
};

#endif  // DEMO_DEMOJANITOR_H_
