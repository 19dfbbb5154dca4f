/*
 * Starts real child processes, each with descriptors handed over at chosen numbers, and checks
 * what they see and how they end. Children answer through a pipe or through the output file, and
 * the parent must close its own write end before it reads the pipe to the end. The last test
 * checks that killing the group ends grandchildren as well as the child.
 */
#include "platform/testing/GroupProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {

using std::chrono::milliseconds;
const milliseconds kPatience(static_cast<long>(kPatienceSeconds * 1000));

// Everything written to the pipe until every writer has closed it.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // An interrupted read goes round again without adding anything; 0 means no writer is left. A
  // caller that still holds the write end would wait here for good.
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

class GroupProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = FileManager::makeTempDirectory("/tmp/group-process-");
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  void TearDown() override { FileManager::remove(dir_); }
  std::string output() const { return dir_ + "/output"; }

  std::string dir_;
};

TEST_F(GroupProcessTest, ChildFindsEachDescriptorAtItsNumber) {
  struct Case {
    const char* name;
    // Zero can serve as the marker because no case asks for descriptor 0.
    int childFd;  // 0: the same number the parent's descriptor has
  };
  const Case cases[] = {{"moved to 3", 3}, {"moved to 4", 4}, {"kept at its own number", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the child unless start passes one on, so a successful
    // echo shows that the mapping worked.
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    // The same-number case needs its own row: dup2 onto the same number does nothing and leaves
    // close-on-exec set, so a plain dup2 would lose the descriptor at exec.
    const int childFd = c.childFd ? c.childFd : pipeFds[1];
    GroupProcess child;
    std::string error;
    ASSERT_TRUE(child.start({"/bin/bash", "-c", "echo ok >&" + std::to_string(childFd)},
                            {{pipeFds[1], childFd}}, output(), &error))
        << error;
    close(pipeFds[1]);
    EXPECT_EQ("ok\n", readToEnd(pipeFds[0])) << FileManager::readFile(output()).value_or("");
    close(pipeFds[0]);
    ASSERT_TRUE(child.waitExit(kPatience));
    EXPECT_TRUE(WIFEXITED(child.waitStatus()) && WEXITSTATUS(child.waitStatus()) == 0);
  }
}

TEST_F(GroupProcessTest, TheChildSeesItsOverridesAndTheRestOfOurEnvironment) {
  ASSERT_EQ(0, setenv("GROUP_PROCESS_KEPT", "ours", 1));
  ASSERT_EQ(0, setenv("GROUP_PROCESS_REPLACED", "ours", 1));
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  GroupProcess child;
  child.setEnvironment("GROUP_PROCESS_REPLACED", "first");
  child.setEnvironment("GROUP_PROCESS_REPLACED", "theirs");  // the last one holds
  child.setEnvironment("GROUP_PROCESS_NEW", "a=b");
  std::string error;
  ASSERT_TRUE(child.start({"/usr/bin/env"}, {{pipeFds[1], 3}}, output(), &error)) << error;
  close(pipeFds[1]);
  close(pipeFds[0]);
  ASSERT_TRUE(child.waitExit(kPatience));
  const std::string seen = FileManager::readFile(output()).value_or("");
  // The output is already read, so both variables can leave this process before the checks.
  unsetenv("GROUP_PROCESS_KEPT");
  unsetenv("GROUP_PROCESS_REPLACED");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(seen.substr(at, end - at));
  }
  // Whole lines are counted, so a replaced variable that appeared twice, once with each value,
  // would be caught.
  const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(1, count("GROUP_PROCESS_KEPT=ours")) << seen;
  EXPECT_EQ(1, count("GROUP_PROCESS_REPLACED=theirs")) << seen;
  EXPECT_EQ(0, count("GROUP_PROCESS_REPLACED=ours")) << seen;
  EXPECT_EQ(1, count("GROUP_PROCESS_NEW=a=b")) << seen;
}

TEST_F(GroupProcessTest, KillGroupEndsWhatTheChildStartedToo) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  GroupProcess child;
  std::string error;
  // Two grandchildren that would outlive a killed leader; "started" once
  // both run.
  ASSERT_TRUE(child.start({"/bin/bash", "-c",
                           "sleep 600 3>&- & sleep 600 3>&- & echo started >&3; exec 3>&-; wait"},
                          {{pipeFds[1], 3}}, output(), &error))
      << error;
  close(pipeFds[1]);
  // Each sleep closes its copy of descriptor 3 and the shell closes its own after the echo.
  // Otherwise this read would last as long as the sleeps, 600 seconds.
  EXPECT_EQ("started\n", readToEnd(pipeFds[0]));
  close(pipeFds[0]);
  const pid_t pid = child.pid();
  // The shell sits in wait on its sleeps, so a short wait must run out with the group still alive.
  EXPECT_FALSE(child.waitExit(milliseconds(100)));
  EXPECT_TRUE(child.groupAlive());

  child.killGroup();
  EXPECT_TRUE(child.reaped());
  // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH shows
  // that the child was reaped too.
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
  // A negative pid asks about the whole group, which exists as long as one member does.
  EXPECT_TRUE(kill(-pid, 0) != 0 && errno == ESRCH) << "a grandchild outlived the group's end";
  EXPECT_FALSE(child.groupAlive());
}

}  // namespace
}  // namespace platform
