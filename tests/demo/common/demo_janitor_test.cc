// The demo's folder goes once the demo is gone and the programs it ran
// beside it are gone too, however the demo ends; a program still running
// keeps it. The test stands in for the demo (a forked child, in a process
// with no other thread, as the demo starts its janitor) and is the
// subreaper of what the demo leaves, so it reaps the janitor and the
// programs and reads how they ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "demo/common/DemoJanitor.h"
#include "support/eventually.h"

namespace {

namespace fs = std::filesystem;

// A program the demo runs beside it: writes files into the folder, a byte
// on `progress` for each, until `hold` closes, then one last; ends with 1
// when a write fails.
[[noreturn]] void writer(const std::string& folder, int hold, int progress, int id) {
  // What an exec would close: the demo's ends are close-on-exec, the
  // janitor's among them.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != hold && fd != progress) close(fd);
  fcntl(hold, F_SETFL, O_NONBLOCK);
  for (long i = 0;; ++i) {
    char byte = 0;
    const bool released = read(hold, &byte, 1) == 0;
    const std::string name = folder + "/" + std::to_string(id) + (released ? "-last" : "-" + std::to_string(i % 8));
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(1);
    close(fd);
    if (released) _exit(0);
    if (write(progress, &byte, 1) != 1 && errno != EAGAIN) _exit(1);
  }
}

class DemoJanitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/demo-janitor-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    for (pid_t pid : programs_) kill(pid, SIGKILL);
    for (int fd : {hold_[1], progress_[0]})
      if (fd >= 0) close(fd);
    if (demo_ > 0) kill(demo_, SIGKILL);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Forks the stand-in for the demo: it starts the janitor, runs
  // `programs` writers beside it (or, with none, one that ended and was
  // reaped before the janitor is told of it), tells the janitor of each
  // and reports their ids here; then it ends when `exits`, or waits to be
  // killed.
  void startDemo(int programs, bool exits) {
    int report[2];
    ASSERT_EQ(pipe2(hold_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(progress_, O_CLOEXEC | O_NONBLOCK), 0);
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
      close(hold_[1]);
      close(report[0]);
      close(progress_[0]);
      DemoJanitor janitor;
      if (!janitor.start(folder_)) _exit(2);
      std::vector<pid_t> started;
      if (programs == 0) {
        const pid_t gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        started.push_back(gone);
      }
      for (int i = 0; i < programs; ++i) {
        const pid_t pid = fork();
        if (pid == 0) writer(folder_, hold_[0], progress_[1], i);
        started.push_back(pid);
      }
      for (pid_t pid : started) {
        janitor.watch(pid);
        if (write(report[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(2);
      }
      close(report[1]);
      if (exits) _exit(0);
      for (;;) pause();
    }
    close(hold_[0]);
    close(report[1]);
    close(progress_[1]);
    // As many as it starts: the janitor holds the report's write end too.
    pid_t pid;
    for (int i = 0; i < std::max(programs, 1); ++i) {
      ASSERT_EQ(read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid)) << "the demo reported " << i;
      if (programs > 0) programs_.push_back(pid);
    }
    close(report[0]);
  }

  // Ends the demo (killed unless it ends itself) and reaps it.
  void endDemo(bool exits) {
    if (!exits) kill(demo_, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(demo_, &status, 0), demo_);
    EXPECT_EQ(exits, WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    demo_ = -1;
  }

  // Lets the writers write their last file and end.
  void releasePrograms() {
    close(hold_[1]);
    hold_[1] = -1;
  }

  // Files the programs wrote since last asked.
  std::size_t written() {
    char bytes[4096];
    std::size_t n = 0;
    ssize_t got;
    while ((got = read(progress_[0], bytes, sizeof bytes)) > 0) n += static_cast<std::size_t>(got);
    return n;
  }

  // Reaps what the demo left (the janitor and its programs) until none is
  // left; false when some are still there after the bound. Each must end
  // with 0: a writer whose folder was taken from under it ends with 1, a
  // janitor that could not remove the folder too.
  bool reapAll() {
    return testsupport::eventually([&] {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid << " ended with " << status;
        return false;
      }
      return pid < 0 && errno == ECHILD;
    });
  }

  std::string folder_;
  int hold_[2] = {-1, -1};
  int progress_[2] = {-1, -1};
  pid_t demo_ = -1;
  std::vector<pid_t> programs_;
};

struct Ending {
  const char* name;
  bool exits;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class DemoJanitorEndingTest : public DemoJanitorTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(DemoJanitorEndingTest, TheFolderStaysWhileAProgramRunsAndGoesAfterIt) {
  startDemo(3, GetParam().exits);
  if (HasFatalFailure()) return;
  endDemo(GetParam().exits);
  // The programs go on writing after the demo is gone: a janitor that did
  // not wait for them would take the folder from under them.
  written();
  std::size_t since = 0;
  ASSERT_TRUE(testsupport::eventually([&] { return (since += written()) >= 300; }))
      << since << " files written since the demo ended";
  releasePrograms();
  EXPECT_TRUE(reapAll()) << "the janitor or a program is still running";
  EXPECT_FALSE(fs::exists(folder_));
}

INSTANTIATE_TEST_SUITE_P(Endings, DemoJanitorEndingTest,
                         ::testing::Values(Ending{"Exits", true}, Ending{"Killed", false}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

// Its programs reaped before the janitor heard of them: nothing to wait
// for, so the folder goes at once (not after the janitor's bound).
TEST_F(DemoJanitorTest, AProgramGoneBeforeTheJanitorHeardOfItHoldsNothing) {
  startDemo(0, true);
  if (HasFatalFailure()) return;
  endDemo(true);
  releasePrograms();
  EXPECT_TRUE(reapAll()) << "the janitor is still running";
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
