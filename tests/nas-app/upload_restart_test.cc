// An upload outlives the process: the app runs in a child process (this
// test binary again) and is killed with SIGKILL once the row records
// 128000 bytes; the app launched again on the same sandbox resumes the
// file from there after asking the device what it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "upload_fixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kSandboxVar = "UPLOAD_CHILD_SANDBOX";
constexpr const char* kServiceVar = "UPLOAD_CHILD_SERVICE";

class UploadRestartTest : public UploadAppTest {
 protected:
  // Runs the app in a child process until it is killed; true when it died
  // of SIGKILL, as the child test below ends.
  bool runChildUntilKilled() {
    const std::string service = "http://127.0.0.1:" + std::to_string(net_.servicePort());
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv(kSandboxVar, sandbox_->root().c_str(), 1);
      ::setenv(kServiceVar, service.c_str(), 1);
      ::execl("/proc/self/exe", "upload_child", "--gtest_filter=UploadChild.DISABLED_KilledAfterTwoParts",
              "--gtest_also_run_disabled_tests", nullptr);
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  Strings actions(const std::string& path) const {
    Strings out;
    for (const auto& s : stepsFor(path)) out.push_back(s.action + (s.detail.empty() ? "" : " " + s.detail));
    return out;
  }
};

TEST_F(UploadRestartTest, KilledMidFileResumesAfterAskingTheDevice) {
  startDevices();
  const struct {
    const char* name;
    bool deleteHidden;
    Strings steps;
  } cases[] = {
      {"hidden file kept", false, {"props", "write 128000:22000", "rename to=/k0.bin&replace=1"}},
      {"hidden file deleted", true,
       {"props", "create", "write 0:64000", "write 64000:64000", "write 128000:22000", "rename to=/k1.bin&replace=1"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "k" + std::to_string(n++) + ".bin";
    const std::string source = putUploadSource(file, 150000);
    const std::string bytes = *platform::FileManager::readFile(source);
    rememberLogin(kUser, kCookie);
    seedRow(source, "/." + file, 0, 150000, kHome, kUser, "Disk1");

    ASSERT_TRUE(runChildUntilKilled());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].sent, 128000);
    if (c.deleteHidden) {
      ASSERT_EQ(::unlink(home().pathOf("/Disk1/." + file).c_str()), 0);
    }
    ASSERT_TRUE(home().clearLog());

    const size_t notes = notifications().size();
    launchRemembered("iPhone");
    ASSERT_TRUE(waitForNotifications(notes + 1)) << net_.output() << appLog();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(actions("/Disk1/." + file), c.steps);
    EXPECT_EQ(sha256OnDevice("/Disk1/" + file), sha256(bytes));
    EXPECT_EQ(uploadsLeft(), Strings{});
    closeApp();
  }
}

// The child: the app with the remembered login on the parent's sandbox and
// network, killed by itself once the second part is recorded (the third
// one's answer cannot have been handled: main is held until then).
TEST(UploadChild, DISABLED_KilledAfterTwoParts) {
  const char* root = std::getenv(kSandboxVar);
  const char* service = std::getenv(kServiceVar);
  ASSERT_TRUE(root && service);
  platform::Log::Capture log;
  LongIntervals::setScaleForTesting(0.02f);
  auto clock = std::make_shared<platform::VirtualClock>();
  auto loop = platform::MainLoop::create(clock);
  StorageAppLaunch settings;
  settings.launch = *LaunchSettings::forServiceRoot(service);
  settings.sandboxRoot = root;
  settings.preferredLanguages = {"en"};
  auto app = StorageAppFactory::create("iPhone", settings);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->application->launch());
  const bool recorded = loop->runUntil([&] { return log.contains("sent=128000"); }, 60);
  ASSERT_TRUE(recorded);
  app->delegate->workQueue()->waitIdle();
  ::raise(SIGKILL);
}

}  // namespace
