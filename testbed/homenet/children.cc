/*
 * Forks and executes child programs, keeps the pid of each one not yet reaped, and ends them on
 * request. Both ways of starting a program go through spawn, which records the pid. start then
 * polls for the ports file and calls reap between looks, so an early exit ends the wait. A pid
 * leaves the list through reap or stopAll.
 */
#include "children.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "huge_page_heap.h"


namespace homenet {

pid_t Children::spawn(const std::string& path, std::vector<std::string> all, std::string* error,
                      std::vector<std::string> environment) {
  // The pointers refer into all and environment, so both must stay unchanged until exec. Building
  // the arrays before fork leaves the child nothing to allocate.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot fork";
    return -1;
  }
  if (pid == 0) {
    // The launcher blocks its stop signals; its programs take them normally.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; a changed parent pid
    // reveals that.
    if (getppid() != parent) _exit(1);
    if (environment.empty())
      execv(path.c_str(), argv.data());
    else
      execve(path.c_str(), argv.data(), envp.data());
    // Reached only when exec failed. The caller still gets a valid pid and learns of the failure
    // once reap finds the child ended.
    _exit(127);
  }
  pids_.push_back(pid);
  return pid;
}

pid_t Children::startCommand(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  return spawn(path, all, error);
}

bool Children::start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& portFlag, const std::string& portsFile, std::string* ports,
                     std::string* error) {
  std::string path = programDir_ + "/testbed-" + program;
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(portFlag + "=" + portsFile);
  pid_t pid = spawn(path, all, error, testbed::withHugePageHeap(environ));
  if (pid < 0) return false;
  // Generous: a sanitizer build on a busy machine takes many times as long
  // as the second or two a program needs alone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (access(portsFile.c_str(), F_OK) == 0) {
      std::ifstream in(portsFile);
      std::ostringstream text;
      text << in.rdbuf();
      *ports = text.str();
      return true;
    }
    if (reap(pid)) {
      *error = "testbed-" + program + " ended before it listened";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *error = "testbed-" + program + " did not start listening";
  return false;
}

pid_t Children::reapEnded() {
  for (pid_t pid : pids_) {
    if (reap(pid)) return pid;
  }
  return 0;
}

bool Children::reap(pid_t pid) {
  auto it = std::find(pids_.begin(), pids_.end(), pid);
  int status;
  if (it == pids_.end() || waitpid(pid, &status, WNOHANG) != pid) return false;
  // The system may reuse a reaped pid, so it must not stay where stopAll would signal it.
  pids_.erase(it);
  return true;
}

void Children::stopAll() {
  // All are signalled before the first wait, so they shut down side by side.
  for (pid_t pid : pids_) kill(pid, SIGTERM);
  for (pid_t pid : pids_) {
    // A child that ignores SIGTERM for 5 s is killed.
    int status;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // For a child already reaped by the loop above this returns -1, not 0, so no SIGKILL is sent.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  pids_.clear();
}

}  // namespace homenet
