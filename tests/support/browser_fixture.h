// A test that drives a headless browser (platform::BrowserClient). Each test
// gets a page in a browser context of its own, on the program's shared
// browser (started by the first test, so the program's tests pay for one
// start), or on a browser of its own when sharedBrowser() says no (a test
// that kills or breaks its browser); options from browserOptions(). Without
// chromium installed the test is skipped with the reason. When the test
// ends the fixture keeps a screenshot named by the test in the build's
// Testing/ folder (unless the test kept one itself) and closes: it checks
// that the shared browser holds the test's context no more, or that its own
// browser's pid and every process of its group are gone; when the test
// failed, the end of what the browser wrote meanwhile is shown.
//
// Header only: it needs the platform library, which the test support
// library does not link. Programs using it are registered in shards that
// take a slot of the "browser" resource group (tests/CMakeLists.txt).
#ifndef TESTS_SUPPORT_BROWSER_FIXTURE_H_
#define TESTS_SUPPORT_BROWSER_FIXTURE_H_

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "platform/FileManager.h"
#include "platform/testing/BrowserClient.h"
#include "support/tree_paths.h"

namespace testsupport {

class BrowserTest : public ::testing::Test {
 public:
  // Where the running test's screenshot is kept.
  static std::string screenshotPath() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised names
    }
    return std::string(testsupport::screenshotDir()) + "/" + name + ".png";
  }

  // Whether no process of the group led by `pid` remains, the leader
  // included.
  static bool processesGone(pid_t pid) {
    const bool leaderGone = kill(pid, 0) != 0 && errno == ESRCH;
    const bool groupGone = kill(-pid, 0) != 0 && errno == ESRCH;
    return leaderGone && groupGone;
  }

 protected:
  virtual platform::BrowserClient::Options browserOptions() const {
    return platform::BrowserClient::Options();
  }
  virtual bool sharedBrowser() const { return true; }

  void SetUp() override {
    platform::BrowserClient::Options options = browserOptions();
    std::string why;
    if (platform::BrowserClient::findBrowser(&why, options.pdfViewer).empty()) {
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(platform::FileManager::makeDirectory(testsupport::screenshotDir()));
    platform::FileManager::remove(screenshotPath());
    options.shared = sharedBrowser();
    ASSERT_TRUE(browser_.start(options)) << browser_.lastFailure();
    pid_ = browser_.pid();
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    if (!screenshotKept_ && browser_.running()) keepScreenshot();
    if (browser_.running()) {
      EXPECT_TRUE(browser_.close()) << browser_.lastFailure();
    }
    browser_.close();
    if (browser_.shared()) {
      EXPECT_EQ(std::optional<bool>(false), platform::BrowserClient::sharedBrowserHolds(browser_.browserContextId()))
          << "the shared browser kept the test's context " << browser_.browserContextId();
    } else {
      EXPECT_TRUE(processesGone(pid_)) << "the browser " << pid_ << " or its group outlived the test";
    }
    struct stat info;
    EXPECT_EQ(0, stat(screenshotPath().c_str(), &info)) << "no screenshot " << screenshotPath();
    if (HasFailure()) {
      const std::string output = browser_.output();
      const std::size_t kTail = 8192;
      std::cerr << "--- the browser's output (end) ---\n"
                << (output.size() > kTail ? output.substr(output.size() - kTail) : output)
                << "\n--- end ---\n";
    }
  }

  // Keeps the page as it is now as the test's screenshot.
  void keepScreenshot() {
    EXPECT_TRUE(browser_.screenshot(screenshotPath())) << browser_.lastFailure();
    screenshotKept_ = true;
  }

  platform::BrowserClient& browser() { return browser_; }
  pid_t browserPid() const { return pid_; }

 private:
  platform::BrowserClient browser_;
  pid_t pid_ = -1;
  bool screenshotKept_ = false;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_BROWSER_FIXTURE_H_
