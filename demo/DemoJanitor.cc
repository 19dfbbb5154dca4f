#include "DemoJanitor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A program that ended stays a zombie until its new parent reaps it.
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

[[noreturn]] void janitor(int readEnd, const std::string& folder) {
  std::vector<pid_t> programs;
  for (;;) {
    pid_t told = -1;
    const ssize_t n = read(readEnd, &told, sizeof told);
    if (n == static_cast<ssize_t>(sizeof told)) {
      programs.push_back(told);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the demo is gone
  }
  // They end on their parent-death signal; the launcher once it stopped
  // its programs, which may take a few seconds each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto anyRunning = [&] {
    for (pid_t pid : programs)
      if (pid > 0 && running(pid)) return true;
    return false;
  };
  while (anyRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  _exit(0);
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
