// The demo program run by a test as a person runs it in a terminal: its
// standard output and error go to one file, read as the screen; the test
// process is a subreaper, so whatever the demo starts comes back to it when
// the demo is gone, and can be found and reaped here.
#ifndef TESTS_DEMO_DEMO_PROCESS_H_
#define TESTS_DEMO_DEMO_PROCESS_H_

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/tree_paths.h"

namespace demotest {

// The parent of a process; -1 when it is gone (or a zombie). readFile
// copies the stream whole, so a read that fails (the process reaped between
// the open and the read: ESRCH) gives a short text, not an exception.
inline pid_t parentOf(pid_t pid) {
  const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return state == 'Z' ? -1 : parent;
}

// Every live process below `root`.
inline std::set<pid_t> descendantsOf(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0 && found.count(pid) == 0 && found.count(parentOf(pid)) != 0) {
        found.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  found.erase(root);
  return found;
}

// Orphans come to the test (a subreaper): the ones that ended are reaped
// here so they do not linger as zombies.
inline bool alive(pid_t pid) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return parentOf(pid) != -1;
}

inline std::string commandOf(pid_t pid) {
  const std::string comm = testsupport::readFile("/proc/" + std::to_string(pid) + "/comm");
  return comm.substr(0, comm.find('\n'));
}

inline bool allEnded(const std::set<pid_t>& pids) {
  for (pid_t pid : pids)
    if (alive(pid)) return false;
  return true;
}

// Kills those of `pids` still alive, so the next test does not meet them;
// their pids and names, for the message.
inline std::string killLeft(const std::set<pid_t>& pids) {
  std::string left;
  for (pid_t pid : pids) {
    if (!alive(pid)) continue;
    left += " " + std::to_string(pid) + " " + commandOf(pid);
    kill(pid, SIGKILL);
  }
  return left;
}

// The network namespaces of the simulated gateways among `pids`
// ("tbgw-<pid>-<n>").
inline std::vector<std::string> gatewayNamespacesOf(const std::set<pid_t>& pids) {
  std::vector<std::string> found;
  DIR* dir = opendir("/run/netns");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("tbgw-", 0) != 0) continue;
    if (pids.count(static_cast<pid_t>(std::atoi(name.c_str() + 5))) != 0) found.push_back(name);
  }
  closedir(dir);
  return found;
}

class DemoProcess {
 public:
  // How long the demo may take to write its samples and start its network.
  static constexpr std::chrono::minutes kStartBound{3};

  DemoProcess() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~DemoProcess() {
    if (pid_ > 0 && !ended()) end(SIGKILL);
  }
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  // Reaps the orphans that ended and lets the next ones go to init: a
  // browser's processes, orphaned when it closes, would otherwise stay
  // here as zombies of its process group.
  static void stopAdopting() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  bool start(const std::vector<std::string>& args = {}) {
    const std::string screen = screen_;
    pid_ = fork();
    if (pid_ != 0) return pid_ > 0;
    // A process group of its own, as a terminal's job: Ctrl-C reaches it all.
    setpgid(0, 0);
    const int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv{const_cast<char*>(testsupport::demoProgram())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(testsupport::demoProgram(), argv.data());
    _exit(127);
  }

  pid_t pid() const { return pid_; }
  // Everything the demo printed so far.
  std::string screen() const { return testsupport::readFile(screen_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Waits until `done` holds for the screen, while the demo runs; false
  // after the bound or once the demo ended.
  bool waitForScreen(const std::function<bool(const std::string&)>& done,
                     std::chrono::seconds bound = kStartBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done(screen())) {
      if (ended() || std::chrono::steady_clock::now() > deadline) return done(screen());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool waitForText(const std::string& text, std::chrono::seconds bound = kStartBound) {
    return waitForScreen([&](const std::string& s) { return s.find(text) != std::string::npos; }, bound);
  }

  // The value of the first printed line matching `pattern`'s group 1.
  std::string firstMatch(const std::string& pattern) const {
    std::smatch match;
    const std::string text = screen();
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
  }

  // Sends `signal` unless the demo ended, to the demo alone or, as Ctrl-C
  // in its terminal does, to its whole process group; waits for its end and
  // gives its wait status.
  int end(int signal, bool wholeGroup = false) {
    if (!ended()) {
      kill(wholeGroup ? -pid_ : pid_, signal);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
    }
    return status_;
  }

 private:
  bool ended() {
    if (pid_ <= 0 || exited_) return true;
    const pid_t reaped = waitpid(pid_, &status_, WNOHANG);
    exited_ = reaped == pid_ || (reaped < 0 && errno == ECHILD);
    return exited_;
  }

  testsupport::TempDir scratch_;
  std::string screen_ = scratch_.path() + "/screen.txt";
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace demotest

#endif  // TESTS_DEMO_DEMO_PROCESS_H_
