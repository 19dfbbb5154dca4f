// Programs that make the camera's media folder at the same time (the first
// tests of a fresh build tree starting their cameras at once) run ffmpeg
// once for each file: the others wait for that one and find the files
// made. A stand-in ffmpeg first on PATH notes each run and holds it until
// the test lets it go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/tree_paths.h"

namespace testsupport {
namespace {

// Its last argument names the file it makes.
const char kStandInFfmpeg[] =
    "#!/bin/sh\n"
    "for last; do :; done\n"
    "here=$(dirname \"$0\")\n"
    "echo \"$last\" >> \"$here/runs\"\n"
    "while [ ! -e \"$here/go\" ]; do sleep 0.01; done\n"
    "echo bars > \"$last\"\n";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Processes whose command line holds `argument` and that wait for a file
// lock (the "->" lines of /proc/locks).
int waitingForALock(const std::string& argument) {
  int count = 0;
  for (const std::string& line : linesOf(readFile("/proc/locks"))) {
    const size_t arrow = line.find("->");
    if (arrow == std::string::npos) continue;
    std::istringstream fields(line.substr(arrow + 2));
    std::string kind, advisory, mode, pid;
    if (!(fields >> kind >> advisory >> mode >> pid)) continue;
    std::string command = readFile("/proc/" + pid + "/cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    if (command.find(argument) != std::string::npos) count++;
  }
  return count;
}

class RtspCameraMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ffmpeg = dir_.writeFile("bin/ffmpeg", kStandInFfmpeg);
    ASSERT_EQ(chmod(ffmpeg.c_str(), 0755), 0);
  }
  // Makers still held end once the test has failed (makers_ waits for them).
  void TearDown() override { letFfmpegGo(); }

  // Starts one more maker of folder_, the stand-in first on its PATH.
  void startMaker() {
    const char* path = getenv("PATH");
    const std::vector<std::string> argv = {"env", "PATH=" + dir_.path() + "/bin:" + (path ? path : "/usr/bin:/bin"),
                                           std::string(testsupport::testbedDir()) + "/testbed-rtspcam", makeArgument()};
    const std::string log = logOf(makers_.size());
    makers_.push_back(std::async(std::launch::async, [argv, log] { return runCommand(argv, log); }));
  }
  std::string logOf(size_t maker) const { return dir_.path() + "/maker" + std::to_string(maker) + ".log"; }
  std::string makeArgument() const { return "--make-media=" + folder_; }
  std::vector<std::string> runs() const { return linesOf(readFile(dir_.path() + "/bin/runs")); }
  void letFfmpegGo() { dir_.writeFile("bin/go", ""); }

  TempDir dir_;
  const std::string folder_ = dir_.path() + "/media";
  std::vector<std::future<int>> makers_;  // their exit statuses
};

TEST_F(RtspCameraMediaTest, MakersOfOneFolderAtOnceRunFfmpegOncePerFile) {
  startMaker();
  ASSERT_TRUE(eventually([&] { return runs().size() == 1; })) << readFile(logOf(0));
  startMaker();
  startMaker();
  // Both later makers either wait for the first one or make the files too.
  ASSERT_TRUE(eventually([&] { return waitingForALock(makeArgument()) == 2 || runs().size() >= 3; }))
      << readFile(logOf(1)) << readFile(logOf(2));
  letFfmpegGo();
  for (size_t i = 0; i < makers_.size(); i++) EXPECT_EQ(makers_[i].get(), 0) << readFile(logOf(i));

  const std::vector<std::string> made = runs();
  EXPECT_EQ(made.size(), 2u) << testing::PrintToString(made);
  for (const std::string file : {"/bars-mpeg4-640x480.mp4", "/bars-mpeg4-320x240.mp4"}) {
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [&](const std::string& run) { return run.rfind(folder_ + file, 0) == 0; }),
              1)
        << file << " in " << testing::PrintToString(made);
    EXPECT_EQ(readFile(folder_ + file), "bars\n") << file;
  }
}

}  // namespace
}  // namespace testsupport
