// Files the page uploads are saved readable by the user alone, in the
// sandbox's tmp, under names the server makes: a name from the page never
// picks the path. They are written as they arrive: one upload costs little
// memory whatever its size, and one that does not complete leaves nothing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/renderer/server_fixture.h"
#include "support/file_digest.h"
#include "support/peak_resident.h"
#include "support/sanitizers.h"

namespace platform::renderer {
namespace {

// The server's files in `folder` and their sizes; one removed meanwhile
// is left out.
std::map<std::string, std::uintmax_t> uploadFiles(const std::string& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    const std::uintmax_t size = entry.file_size(error);
    if (!error && name.compare(0, 7, "upload-") == 0) files[name] = size;
  }
  return files;
}

TEST_F(RendererServerTest, ALargeUploadIsWrittenAsItArrivesWithLittleMemory) {
  constexpr std::uint64_t kSize = 48 * 1024 * 1024;
  // What one upload may cost the process at most, whatever its size.
  constexpr std::uint64_t kBoundKiB = 2 * 1024;
  ASSERT_NO_FATAL_FAILURE(startServer(kSize));
  const std::string source = scratch_.path() + "/large.bin";
  const std::string digest = testsupport::writeGeneratedFile(source, kSize);
  ASSERT_FALSE(digest.empty());
  PeakResident peak(0);
  ASSERT_TRUE(peak.reset());
  const std::string out = curl({"--data-binary", "@" + source, "-H", "Origin: " + origin(), "-H",
                                "X-File-Name: large.bin", "-w", "\nstatus=%{http_code}", withToken("/upload")});
  EXPECT_NE(out.find("status=201"), std::string::npos) << out;
  ASSERT_TRUE(loop_->runUntil([&] { return uploads_.size() == 1; }, kPatienceSeconds));
  const long growth = peak.grownBytes() / 1024;
  std::printf("peak memory grew by %ld KiB for a %llu KiB upload\n", growth,
              static_cast<unsigned long long>(kSize / 1024));
  // The address sanitizer keeps freed pieces in quarantine.
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(growth, static_cast<long>(kBoundKiB));
  }
  EXPECT_EQ(testsupport::md5OfFile(uploads_[0].path), digest);
}

// An upload cut by its client, refused at or past the cap, or under way
// when the server stops leaves no file, whole or partial, and the app hears
// of none of them.
TEST_F(RendererServerTest, AnUploadThatDoesNotCompleteLeavesNoFile) {
  const std::string port = std::to_string(server_->port());
  const std::string head = "POST /upload?t=" + server_->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nOrigin: http://127.0.0.1:" + port + "\r\nX-File-Name: part.bin\r\n";
  auto chunk = [](std::size_t size) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, 'c') + "\r\n";
  };
  struct Case {
    const char* name;
    std::string first;     // sent at once
    std::size_t written;   // what the server holds of it on disk then
    std::string then;      // sent once that much was written
    const char* answer;    // the status line's start, "" for the client cutting the connection
    bool stop = false;     // the server stops then (the last case: it comes back after them)
  };
  const std::size_t half = kMaxBody / 2;
  const Case cases[] = {
      {"cut mid-body", head + "Content-Length: " + std::to_string(kMaxBody) + "\r\n\r\n" + std::string(half, 'b'),
       half, "", ""},
      {"chunks past the cap", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(half), half,
       chunk(half) + chunk(half), "HTTP/1.1 413"},
      {"announced over the cap", head + "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\n", 0, "",
       "HTTP/1.1 413"},
      {"server stops mid-body",
       head + "Content-Length: " + std::to_string(kMaxBody) + "\r\n\r\n" + std::string(half, 'b'), half, "", "",
       true},
  };
  const std::string folder = box().tmp();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int fd = testsupport::connectLoopback(server_->port());
    ASSERT_GE(fd, 0);
    const timeval patience{static_cast<time_t>(kPatienceSeconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_EQ(send(fd, row.first.data(), row.first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(row.first.size()));
    if (row.written > 0) {
      // The body reaches the disk while the request is still under way.
      EXPECT_TRUE(loop_->runUntil(
          [&] {
            const auto files = uploadFiles(folder);
            return files.size() == 1 && files.begin()->second == row.written;
          },
          kPatienceSeconds));
    }
    send(fd, row.then.data(), row.then.size(), MSG_NOSIGNAL);
    if (row.stop) server_->stop();
    std::string answer;
    if (*row.answer != '\0') {
      char buffer[4096];
      for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    EXPECT_EQ(answer.substr(0, 12), row.answer);
    EXPECT_TRUE(loop_->runUntil([&] { return uploadFiles(folder).empty(); }, kPatienceSeconds))
        << uploadFiles(folder).size() << " file(s) left";
  }
  loop_->runPending();
  ASSERT_NO_FATAL_FAILURE(startServer(kMaxBody));
  // A good upload after them is the only one the app hears of.
  const std::string out = curl({"--data-binary", "@" + scratch_.writeFile("whole", "whole"), "-H",
                                "Origin: " + origin(), "-H", "X-File-Name: whole.bin", withToken("/upload")});
  ASSERT_TRUE(loop_->runUntil([&] { return !uploads_.empty(); }, kPatienceSeconds)) << out;
  loop_->runPending();
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].name, "whole.bin");
}

TEST_F(RendererServerTest, UploadsAreSavedPrivatelyUnderGeneratedNames) {
  struct Case {
    const char* name;
    const char* header;  // X-File-Name as sent, percent-encoded
    const char* given;   // as the app is told
    const char* extension;
  };
  const Case cases[] = {
      {"plain", "photo.jpg", "photo.jpg", ".jpg"},
      {"climbing out", "..%2F..%2Fescape.jpg", "../../escape.jpg", ".jpg"},
      {"markup", "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E.png", "<img src=x onerror=alert(1)>.png", ".png"},
      {"odd extension", "clip.m%2Fov", "clip.m/ov", ""},
      {"no name", "", "", ""},
  };
  std::set<std::string> paths;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string content = std::string("bytes of ") + row.name + std::string(1000, '\x01');
    std::vector<std::string> args = {"--data-binary", "@" + scratch_.writeFile("file", content),
                                     "-H", "Content-Type: image/png", "-H", "Origin: " + origin(),
                                     "-w", "\nstatus=%{http_code}"};
    if (*row.header != '\0') args.insert(args.end(), {"-H", std::string("X-File-Name: ") + row.header});
    args.push_back(withToken("/upload"));
    const std::size_t before = uploads_.size();
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=201"), std::string::npos) << out;
    ASSERT_TRUE(loop_->runUntil([&] { return uploads_.size() == before + 1; }, kPatienceSeconds));
    const Upload& upload = uploads_.back();
    EXPECT_EQ(upload.name, row.given);
    EXPECT_EQ(upload.type, "image/png");
    const std::string folder = box().tmp() + "/";
    ASSERT_EQ(upload.path.compare(0, folder.size(), folder), 0) << upload.path;
    const std::string file = upload.path.substr(folder.size());
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file.compare(0, 7, "upload-"), 0) << file;
    EXPECT_EQ(file.substr(file.size() - std::string(row.extension).size()), row.extension) << file;
    EXPECT_NE(out.find("\"file\" : \"" + file + "\""), std::string::npos) << out;
    struct stat status {};
    ASSERT_EQ(stat(upload.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(testsupport::readFile(upload.path) == content);
    paths.insert(upload.path);
  }
  EXPECT_EQ(paths.size(), std::size(cases));
}

}  // namespace
}  // namespace platform::renderer
