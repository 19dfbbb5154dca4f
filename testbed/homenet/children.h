// The launcher's child programs: started with a configuration file and a
// ports file, waited for until they publish their ports, and stopped
// together; testbed programs run with their heap in huge pages
// (huge_page_heap.h). A child dies with the launcher (parent-death signal),
// so none is left behind when the launcher is killed.
#ifndef TESTBED_HOMENET_CHILDREN_H_
#define TESTBED_HOMENET_CHILDREN_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace homenet {

class Children {
 public:
  explicit Children(std::string programDir) : programDir_(std::move(programDir)) {}
  ~Children() { stopAll(); }
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  // Runs testbed-<program> with the arguments and waits (20 s at most) until
  // it has written portsFile (with "--ports-file=", or the service's
  // "--port-file=" when portFlag says so); *ports gets the file's text.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& portFlag, const std::string& portsFile, std::string* ports,
             std::string* error);
  // Runs a program that publishes no ports (a full path) with the
  // arguments; its pid, or -1 when it cannot be started.
  pid_t startCommand(const std::string& path, const std::vector<std::string>& args, std::string* error);
  // The pid of a child that has ended, or 0 while every one runs.
  pid_t reapEnded();
  // True (and the child forgotten) once the child pid has ended.
  bool reap(pid_t pid);
  void stopAll();
  // Where the testbed programs are.
  const std::string& programDir() const { return programDir_; }

 private:
  std::string programDir_;
  // environment: the child's, or empty for the launcher's own.
  pid_t spawn(const std::string& path, std::vector<std::string> all, std::string* error,
              std::vector<std::string> environment = {});

  std::vector<pid_t> pids_;
};

}  // namespace homenet

#endif  // TESTBED_HOMENET_CHILDREN_H_
