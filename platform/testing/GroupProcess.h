#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// A child program leading a process group of its own, so that it and every
// process it starts can be ended together even when it no longer answers.
//
// The child gets the given descriptors at the given numbers (each passed
// through a temporary descriptor first: a dup2 of a descriptor onto its own
// number would keep close-on-exec), standard input from /dev/null, standard
// output and error appended to a file; every other descriptor is closed at
// exec. The destructor kills the group if it is still there and reaps the
// leader, so no process outlives its owner.
class GroupProcess {
 public:
  static constexpr std::size_t kMaxDescriptors = 16;

  struct Descriptor {
    int parentFd;
    int childFd;  // above 2
  };

  GroupProcess() = default;
  ~GroupProcess();
  GroupProcess(const GroupProcess&) = delete;
  GroupProcess& operator=(const GroupProcess&) = delete;

  // Sets `name` to `value` in the child's environment, which is otherwise
  // this process's; takes effect at the next start.
  void setEnvironment(const std::string& name, const std::string& value);

  // Starts argv[0] (a full path); false with the reason in *error.
  bool start(const std::vector<std::string>& argv, const std::vector<Descriptor>& descriptors,
             const std::string& outputPath, std::string* error);

  // The leader, also the group's id; -1 before start.
  pid_t pid() const { return pid_; }
  // Whether the leader has ended and was reaped.
  bool reaped() const { return reaped_; }
  // Waits at most `bound` for the leader to end and reaps it.
  bool waitExit(std::chrono::milliseconds bound);
  // Waits at most `bound` until no process of the group remains.
  bool waitGroupGone(std::chrono::milliseconds bound) const;
  bool groupAlive() const;
  // SIGKILL to every process of the group, then waits (bounded) for the
  // leader and the rest to go.
  void killGroup();
  // How the leader ended, as waitpid told it; meaningful once reaped.
  int waitStatus() const { return status_; }

 private:
  std::vector<std::string> environment_;  // "NAME=value" overrides
  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace platform
