// DemoJanitor: removes the demo's folder however the demo ends, a kill or
// a crash included. A process forked at the start waits until the demo is
// gone (the write end of a pipe, held only by the demo, closes), then until
// the programs it ran beside it are gone too (the simulated network's
// launcher stops its programs before it ends), and removes the folder.
//
// Invariants: started before the demo makes any thread or child, so the
// janitor holds nothing of the demo; the pipe's write end is closed in
// every program the demo starts; a program is held by a process handle
// from the moment the janitor hears of it, so its end is seen whenever it
// comes (a zombie counts as ended); the janitor waits a bounded time for
// the programs and then removes the folder anyway, and says on standard
// error when it cannot.
#ifndef DEMO_COMMON_DEMOJANITOR_H_
#define DEMO_COMMON_DEMOJANITOR_H_

#include <sys/types.h>

#include <string>

class DemoJanitor {
 public:
  DemoJanitor() = default;
  // Closes the write end: a janitor started here goes to work once every
  // other holder (a child forked since) is gone too.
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

#endif  // DEMO_COMMON_DEMOJANITOR_H_
