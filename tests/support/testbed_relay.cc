#include "support/testbed_relay.h"

#include <sstream>
#include <thread>

#include "support/tree_paths.h"

namespace testsupport {

bool TestbedRelay::start(const std::vector<std::string>& flags) {
  std::vector<int> ports;
  bool ok = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    std::vector<std::string> argv = {std::string(testsupport::testbedDir()) + "/testbed-relay",
                                     "--port=" + std::to_string(p[0])};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return process_.start(argv, dir_.path() + "/relay.log");
  });
  port_ = ok ? ports[0] : -1;
  return ok;
}

size_t TestbedRelay::count(const std::string& text) const {
  std::istringstream lines(log());
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) n++;
  return n;
}

bool TestbedRelay::waitForLog(const std::string& text, std::chrono::milliseconds timeout,
                              size_t times) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(text) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
