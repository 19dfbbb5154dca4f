// The demo starts the simulated network's programs (the launcher and, under
// it, every service and device); none of them may outlive the demo, however
// the demo ends, and its folder goes with it.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "demo_process.h"
#include "support/eventually.h"

namespace {

TEST(DemoTest, ItsNetworkEndsWhenTheDemoIsKilled) {
  demotest::DemoProcess demo;
  ASSERT_TRUE(demo.start());
  // Serving: its network is up (the demo starts serving only then).
  ASSERT_TRUE(demo.waitForText("Serving.")) << demo.screen();
  const std::set<pid_t> network = demotest::descendantsOf(demo.pid());
  const std::string work =
      std::filesystem::path(demo.firstMatch(R"(The application's log: (\S+))")).parent_path();
  ASSERT_TRUE(!work.empty() && std::filesystem::exists(work)) << demo.screen();
  demo.end(SIGKILL);
  EXPECT_GE(network.size(), 2u) << "the launcher and its programs";

  const bool ended = testsupport::eventually([&] { return demotest::allEnded(network); });
  const std::string left = demotest::killLeft(network);
  EXPECT_TRUE(ended) << network.size() << " programs; left after the demo:" << left;
  // The screen shows what the janitor said if it could not remove it.
  EXPECT_TRUE(testsupport::eventually([&] { return !std::filesystem::exists(work); }))
      << work << " left\n" << demo.screen();
  testsupport::eventually([&] { return demotest::allEnded(network); });
  if (work.rfind("/tmp/stelvane-demo-", 0) == 0) std::filesystem::remove_all(work);
}

}  // namespace
