// The ranged download against the storage device: the parts it asks for,
// the bytes it keeps, and how each kind of bad answer ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/NetworkThread.h"
#include "download_fixture.h"
#include "support/sanitizers.h"

namespace {

using Strings = std::vector<std::string>;

TEST(VFSFileDownloadName, TheLocalNameIsALastComponentThatStaysInItsFolder) {
  const struct {
    std::string entry, local;
  } cases[] = {{"report.pdf", "report.pdf"}, {"../evil", "evil"},   {"a/b c.txt", "b c.txt"},
               {"", "file"},                 {".", "file"},         {"..", "file"},
               {"x/..", "file"},             {std::string("n\0ul", 4), "nul"}, {"what?.txt", "what?.txt"}};
  for (const auto& c : cases) EXPECT_EQ(VFSFileDownload::localNameFor(c.entry), c.local) << c.entry;
}

// Every file comes in parts of at most 64000 bytes, asked in order, and
// ends up byte for byte the device's file, whatever its name holds.
TEST_F(DownloadTest, PartsAreAskedInOrderAndTheBytesAreTheDevicesFile) {
  startNetwork();
  const struct {
    std::string name;
    size_t size;
    Strings ranges;
  } cases[] = {
      {"doc.pdf", 150000, {"bytes=0-63999", "bytes=64000-127999", "bytes=128000-149999"}},
      {"what?.txt", 64000, {"bytes=0-63999"}},
      {"#1 %.txt", 64001, {"bytes=0-63999", "bytes=64000-64000"}},
      {"été x.pdf", 10, {"bytes=0-9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putFile(c.name, c.size);
    auto got = std::make_shared<DownloadRecorder>();
    auto download = VFSFileDownload::create(device().url("/Disk1/" + escapeName(c.name)),
                                            static_cast<int32_t>(c.size), c.name, tmp(), got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    ASSERT_EQ(got->completes, 1) << got->lastError.text;
    EXPECT_EQ(got->errors, 0);
    EXPECT_FLOAT_EQ(got->lastProgress, 100.0f);
    EXPECT_EQ(rangesAsked("/Disk1/" + escapeName(c.name)), c.ranges);
    std::string onDisk;
    ASSERT_TRUE(device().readFile("/Disk1/" + c.name, &onDisk));
    EXPECT_EQ(sha256OfFile(download->downloadedFile()), sha256(onDisk));
    EXPECT_EQ(download->downloadedFile(), download->folder() + "/" + c.name);
    EXPECT_EQ(download->folder().rfind(tmp() + "/", 0), 0u) << download->folder();
    const std::string folder = download->folder();
    download->cancel();
    EXPECT_FALSE(platform::FileManager::exists(folder));
  }
  EXPECT_EQ(entriesBelow(tmp()), Strings{});
}

// Only an answer that is the part asked, whole, counts; every other one
// fails the download and leaves nothing in tmp. A whole-file answer to a
// range is the file.
TEST_F(DownloadTest, EachBadAnswerFailsTheDownloadAndLeavesNoFile) {
  startNetwork();
  const std::string path = "/Disk1/f.bin";
  const size_t size = 150000;
  const std::string bytes = putFile("f.bin", size);
  testsupport::NasDeviceKnobs serverError;
  serverError.replies[path] = {500, "", ""};
  testsupport::NasDeviceKnobs shifted;
  shifted.rangeAnswer = "shifted";
  testsupport::NasDeviceKnobs cut;
  cut.closeMidBody = true;
  testsupport::NasDeviceKnobs whole;
  whole.rangeAnswer = "whole";
  testsupport::NasDeviceKnobs missing;
  missing.replies[path] = {404, "", ""};
  testsupport::NasDeviceKnobs chunked;
  chunked.chunked = true;
  const struct {
    const char* name;
    testsupport::NasDeviceKnobs knobs;
    bool completes;
    size_t requests;
  } cases[] = {
      {"500 with an empty body", serverError, false, 1},
      {"404", missing, false, 1},
      {"a range one byte further on", shifted, false, 1},
      {"cut mid-body", cut, false, 1},
      {"the whole file for a range", whole, true, 1},
      {"chunked parts", chunked, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device().setKnobs(c.knobs));
    ASSERT_TRUE(device().clearLog());
    auto got = std::make_shared<DownloadRecorder>();
    auto download = VFSFileDownload::create(device().url(path), static_cast<int32_t>(size), "f.bin", tmp(), got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    EXPECT_EQ(got->completes, c.completes ? 1 : 0);
    EXPECT_EQ(got->errors, c.completes ? 0 : 1);
    EXPECT_EQ(rangesAsked(path).size(), c.requests);
    if (c.completes) {
      EXPECT_EQ(sha256OfFile(download->downloadedFile()), sha256(bytes));
      download->cancel();
    } else {
      EXPECT_TRUE(download->canceled());
      EXPECT_EQ(download->downloadedFile(), "");
    }
    EXPECT_EQ(entriesBelow(tmp()), Strings{});
    // Nothing more is reported once the download ended.
    ASSERT_TRUE(loop_->runUntil([] { return false; }, 0.2) == false);
    EXPECT_EQ(got->completes + got->errors, 1);
  }
}

// An empty file asks for nothing and completes once the caller has the
// download; a canceled download reports nothing and keeps no file.
TEST_F(DownloadTest, AnEmptyFileCompletesAtOnceAndACanceledOneReportsNothing) {
  startNetwork();
  ASSERT_TRUE(device().putFile("/Disk1/empty.txt", ""));
  ASSERT_TRUE(device().clearLog());
  auto got = std::make_shared<DownloadRecorder>();
  auto empty = VFSFileDownload::create(device().url("/Disk1/empty.txt"), 0, "empty.txt", tmp(), got);
  EXPECT_EQ(got->completes, 0) << "completed before the caller had it";
  ASSERT_TRUE(runUntil([&] { return got->ended(); }));
  EXPECT_EQ(got->completes, 1);
  EXPECT_EQ(platform::FileManager::size(empty->downloadedFile()), std::optional<uint64_t>(0));
  EXPECT_EQ(device().requests().size(), 0u);
  empty->cancel();

  putFile("big.bin", 640000);
  auto canceled = std::make_shared<DownloadRecorder>();
  auto download = VFSFileDownload::create(device().url("/Disk1/big.bin"), 640000, "big.bin", tmp(), canceled);
  canceled->onProgress = [&] { download->cancel(); };
  ASSERT_TRUE(runUntil([&] { return download->canceled(); }));
  const size_t asked = rangesAsked("/Disk1/big.bin").size();
  ASSERT_FALSE(loop_->runUntil([] { return false; }, 0.5));
  EXPECT_EQ(canceled->completes + canceled->errors, 0);
  EXPECT_EQ(rangesAsked("/Disk1/big.bin").size(), asked) << "a part was asked after the cancel";
  EXPECT_EQ(entriesBelow(tmp()), Strings{});
}

// A listing name that climbs out of its folder still lands inside the
// download's own folder; nothing else in the sandbox changes.
TEST_F(DownloadTest, ANameThatClimbsStaysInsideItsFolder) {
  startNetwork();
  putFile("evil", 1000);
  const Strings before = entriesBelow(sandbox_->root());
  auto got = std::make_shared<DownloadRecorder>();
  auto download = VFSFileDownload::create(device().url("/Disk1/evil"), 1000, "../evil", tmp(), got);
  ASSERT_TRUE(runUntil([&] { return got->ended(); }));
  ASSERT_EQ(got->completes, 1) << got->lastError.text;
  EXPECT_EQ(download->downloadedFile(), download->folder() + "/evil");
  Strings after = entriesBelow(sandbox_->root());
  const std::string folder = download->folder().substr(sandbox_->root().size() + 1);
  Strings expected = before;
  expected.push_back(folder);
  expected.push_back(folder + "/evil");
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

// A local file that cannot grow (the file size limit, in a child where it
// limits nothing else) fails the download and leaves no partial file.
TEST_F(DownloadTest, ALocalWriteFailureFailsAndRemovesThePartialFile) {
  if (testsupport::kThreadSanitizer) {
    GTEST_SKIP() << "the thread sanitizer ends a forked child that starts threads";
  }
  startNetwork();
  putFile("limit.bin", 150000);
  const std::string url = device().url("/Disk1/limit.bin");
  const std::string folder = tmp();
  // The child makes its own network thread; none may be running at the fork.
  platform::NetworkThread::stopShared();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit size{100000, 100000};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(10);
    auto loop = platform::MainLoop::create();
    auto got = std::make_shared<DownloadRecorder>();
    auto download = VFSFileDownload::create(url, 150000, "limit.bin", folder, got);
    if (!loop->runUntil([&] { return got->ended(); }, 60)) ::_exit(11);
    if (got->errors != 1 || got->completes != 0) ::_exit(12);
    if (got->lastError.code != VFSFileDownload::kCannotWriteToFile) ::_exit(13);
    if (!entriesBelow(folder).empty()) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  // 11: no end, 12: not one failure, 13: another error, 14: a file left.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entriesBelow(tmp()), Strings{});
}

}  // namespace
