#include "DemoJanitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// By number: this C library's header declares it without C linkage.
int processHandle(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

[[noreturn]] void janitor(int readEnd, const std::string& folder) {
  // A handle, not the id: the end is seen whenever it comes. The demo reaps
  // its programs only as it ends; one reaped before its id was read gives
  // no handle (or, were the id taken already, one waited for within the
  // bound below).
  std::vector<pollfd> programs;
  for (;;) {
    pid_t told = -1;
    const ssize_t n = read(readEnd, &told, sizeof told);
    if (n == static_cast<ssize_t>(sizeof told)) {
      const int handle = told > 0 ? processHandle(told) : -1;
      if (handle >= 0) programs.push_back(pollfd{handle, POLLIN, 0});
      continue;  // no handle: it is already gone
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the demo is gone
  }
  // They end on their parent-death signal; the launcher once it stopped
  // its programs, which may take a few seconds each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!programs.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = poll(programs.data(), programs.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = programs.size(); i-- > 0;) {
      if (programs[i].revents == 0) continue;
      close(programs[i].fd);
      programs.erase(programs.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) fprintf(stderr, "stelvane-demo: cannot remove %s: %s\n", folder.c_str(), error.message().c_str());
  _exit(error ? 1 : 0);
}

}  // namespace

DemoJanitor::~DemoJanitor() {
  if (pipe_ >= 0) close(pipe_);
}

bool DemoJanitor::start(const std::string& folder) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (pid == 0) {
    close(ends[1]);
    // Ctrl-C reaches the whole process group: the janitor stays for its work.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    janitor(ends[0], folder);
  }
  close(ends[0]);
  pipe_ = ends[1];
  return true;
}

void DemoJanitor::watch(pid_t program) {
  if (pipe_ < 0) return;
  ssize_t n;
  do {
    n = write(pipe_, &program, sizeof program);
  } while (n < 0 && errno == EINTR);
}
