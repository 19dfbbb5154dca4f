// The demo starts the simulated network's programs (the launcher and, under
// it, every service and device); none of them may outlive the demo, however
// the demo ends.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/peer_process.h"

namespace {

// The parent of a process; -1 when it is gone.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return state == 'Z' ? -1 : parent;
}

// Every live process below `root`.
std::set<pid_t> descendantsOf(pid_t root) {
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

bool alive(pid_t pid) {
  // Orphans come to this process (a subreaper): the ones that ended are
  // reaped here so they do not linger as zombies.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return parentOf(pid) != -1;
}

TEST(DemoTest, ItsNetworkEndsWhenTheDemoIsKilled) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::TempDir scratch;
  const std::string log = scratch.path() + "/demo.log";
  const pid_t demo = fork();
  ASSERT_GE(demo, 0);
  if (demo == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(DEMO_PROGRAM, DEMO_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Serving: its network is up (the demo starts serving only then).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (testsupport::readFile(log).find("Serving.") == std::string::npos &&
         waitpid(demo, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::set<pid_t> network = descendantsOf(demo);
  // Where the demo keeps its work (the launcher's work folder is inside):
  // removed here, as the killed demo cannot.
  std::string work;
  for (pid_t pid : network) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg.rfind("--workdir=", 0) == 0) work = std::filesystem::path(arg.substr(10)).parent_path();
    }
  }
  kill(demo, SIGKILL);
  waitpid(demo, nullptr, 0);
  ASSERT_NE(testsupport::readFile(log).find("Serving."), std::string::npos) << testsupport::readFile(log);
  EXPECT_GE(network.size(), 2u) << "the launcher and its programs";

  const bool ended = testsupport::eventually([&] {
    for (pid_t pid : network) {
      if (alive(pid)) return false;
    }
    return true;
  });
  std::string left;
  for (pid_t pid : network) {
    if (!alive(pid)) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    left += " " + std::to_string(pid) + " " + name;
    kill(pid, SIGKILL);
  }
  EXPECT_TRUE(ended) << network.size() << " programs; left after the demo:" << left;
  testsupport::eventually([&] {
    for (pid_t pid : network) {
      if (alive(pid)) return false;
    }
    return true;
  });
  if (work.rfind("/tmp/stelvane-demo-", 0) == 0) std::filesystem::remove_all(work);
}

}  // namespace
