// testbed-homenet: the simulated home network from one scenario (launcher.h).
//
//   testbed-homenet --scenario=FILE [--workdir=DIR]
//
// Starts the service, the gateways' forward servers, the relay and the
// devices from testbed-* programs beside this one, prints where each listens
// ("homenet <kind> <JSON>" lines, then "homenet ready") and runs until
// SIGTERM or SIGINT, or until one of its programs ends; its programs stop
// with it. The work folder (default: a fresh one under /tmp) receives the
// programs' configurations and the scenario the service answers from.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher.h"
#include "program.h"

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath, workDir;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--scenario=", 0) == 0) scenarioPath = arg.substr(11);
    else if (arg.rfind("--workdir=", 0) == 0) workDir = arg.substr(10);
    else {
      fprintf(stderr, "testbed-homenet: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  // Stop signals are taken by sigtimedwait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  std::string error;
  Json::Value scenario;
  if (scenarioPath.empty() || !testbed::readJsonFile(scenarioPath, &scenario, &error)) {
    fprintf(stderr, "testbed-homenet: %s\n", scenarioPath.empty() ? "--scenario=FILE is required" : error.c_str());
    return 2;
  }
  if (workDir.empty()) {
    char pattern[] = "/tmp/homenet-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    workDir = pattern;
  }
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  homenet::Launcher launcher(folderOf(self), workDir, folderOf(scenarioPath));
  bool started = launcher.start(scenario, &error);
  for (const std::string& line : launcher.published()) printf("%s\n", line.c_str());
  if (!started) {
    fprintf(stderr, "testbed-homenet: %s\n", error.c_str());
    return 1;
  }
  printf("homenet ready\n");
  fflush(stdout);
  for (;;) {
    timespec tick{0, 100 * 1000 * 1000};
    if (sigtimedwait(&stop, nullptr, &tick) > 0) break;
    if (pid_t ended = launcher.children().reapEnded()) {
      fprintf(stderr, "testbed-homenet: program %d ended; stopping\n", static_cast<int>(ended));
      break;
    }
  }
  return 0;
}
