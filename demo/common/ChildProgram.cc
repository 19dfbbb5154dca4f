/*
 * Forks and executes one program, then follows it through its process id and its log file. The id
 * doubles as the state: positive while a child is still to be reaped, otherwise there is nothing
 * to wait for or signal. Waiting for a line and stopping both poll every 20 ms and learn of the
 * end through ended, which reaps the child.
 */
#include "demo/common/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

ChildProgram::~ChildProgram() { stop(); }

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& logFile, std::string* error) {
  logFile_ = logFile;
  // Built before the fork, so the child need not allocate memory. The pointers borrow from the
  // caller's strings.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The demo may have died before the signal was asked for.
    if (getppid() != parent) _exit(1);
    // Close-on-exec drops this descriptor in the new program; the dup2 copies do not inherit the
    // flag and stay open.
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    execv(program.c_str(), argv.data());
    // A failed exec shows up as a program that ended, since start has already returned true in the
    // parent.
    _exit(127);
  }
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  return true;
}

std::vector<std::string> ChildProgram::lines() const {
  std::vector<std::string> out;
  std::ifstream in(logFile_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool ChildProgram::waitForLine(const std::function<bool(const std::string&)>& wanted, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Read before asking whether it ended: its last lines count.
    const bool gone = ended();
    // Each round rereads the log from its beginning, so the predicate sees earlier lines again.
    for (const std::string& line : lines())
      if (wanted(line)) return true;
    if (gone || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProgram::ended() {
  if (pid_ <= 0) return true;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  // Once reaped, the id may be reused by the system; forgetting it keeps a later stop from
  // signalling a stranger.
  pid_ = -1;
  return true;
}

void ChildProgram::stop(double graceSeconds) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
