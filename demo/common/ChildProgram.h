// ChildProgram: a program the demo runs beside itself (the simulated
// network's launcher, the camera application's page). Its standard output
// and error go to a log file, where the demo reads the lines it prints. It
// gets SIGTERM when the demo ends however the demo ends (its parent-death
// signal), so none outlives the demo.
//
// Invariants: started on the demo's main thread, which lives as long as the
// demo (the parent-death signal follows the thread that forked); the child
// starts with no signal blocked, whatever the demo blocks; every wait is
// bounded; stop() ends and reaps it, with SIGKILL when SIGTERM did not end
// it within the grace.
#ifndef DEMO_COMMON_CHILDPROGRAM_H_
#define DEMO_COMMON_CHILDPROGRAM_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Runs `program` with `args`; false with the reason when it cannot.
  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& logFile,
             std::string* error);
  // Waits at most `seconds` until a line of the log satisfies `wanted`;
  // false when the bound ran out or the program ended first.
  bool waitForLine(const std::function<bool(const std::string&)>& wanted, double seconds);
  // Every line of the log so far.
  std::vector<std::string> lines() const;
  // SIGTERM, then SIGKILL after `graceSeconds`; reaped either way.
  void stop(double graceSeconds = 30);
  // -1 when none runs.
  pid_t pid() const { return pid_; }
  const std::string& logFile() const { return logFile_; }

 private:
  // True (and the pid forgotten) once the program has ended.
  bool ended();

  pid_t pid_ = -1;
  std::string logFile_;
};

#endif  // DEMO_COMMON_CHILDPROGRAM_H_
