// Downloads against the simulated home network's storage device: files put
// on its disk, a recording delegate, and the checks every download test
// makes (SHA-256 against the device's file, what is left in tmp).
#ifndef TESTS_NAS_APP_DOWNLOAD_FIXTURE_H_
#define TESTS_NAS_APP_DOWNLOAD_FIXTURE_H_

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Url.h"
#include "app_homenet_fixture.h"
#include "platform/media/MediaDigest.h"
#include "nas-app/transfer/VFSFileDownload.h"

// What a download told its delegate.
struct DownloadRecorder : VFSFileDownloadDelegate {
  void progress(VFSFileDownload&, float procent) override {
    ++progressCalls;
    lastProgress = procent;
    if (onProgress) onProgress();
  }
  void complete(VFSFileDownload&) override { ++completes; }
  void error(VFSFileDownload&, const platform::UrlError& reason) override {
    ++errors;
    lastError = reason;
  }
  bool ended() const { return completes + errors > 0; }

  int progressCalls = 0, completes = 0, errors = 0;
  float lastProgress = -1;
  platform::UrlError lastError;
  std::function<void()> onProgress;
};

class DownloadTest : public AppHomenetTest {
 protected:
  static std::string sha256(const std::string& bytes) {
    platform::MediaDigest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
  }
  static std::string sha256OfFile(const std::string& path) {
    const auto bytes = platform::FileManager::readFile(path);
    return bytes ? sha256(*bytes) : "unreadable " + path;
  }
  // A name as it goes into a URL path: "?" and "#" escaped too.
  static std::string escapeName(const std::string& name) {
    std::string out;
    for (char c : platform::Url::percentEscape(name)) out += c == '?' ? std::string("%3F") : std::string(1, c);
    return out;
  }
  // Every entry below `folder`, as paths relative to it.
  static std::vector<std::string> entriesBelow(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      out.push_back(prefix + name);
      if (platform::FileManager::isDirectory(folder + "/" + name))
        for (auto& inner : entriesBelow(folder + "/" + name, prefix + name + "/")) out.push_back(inner);
    }
    ::closedir(dir);
    return out;
  }

  testsupport::NasDevice device() const { return testsupport::NasDevice(net_, kOwnDevice); }
  // The device's file of `size` pattern bytes at /Disk1/<name>.
  std::string putFile(const std::string& name, size_t size) {
    const std::string bytes = testsupport::HomeNet::patternBytes(0, size);
    EXPECT_TRUE(device().putFile("/Disk1/" + name, bytes));
    return bytes;
  }
  // The Range headers of the requests that reached the device for a path
  // as sent (escaped).
  std::vector<std::string> rangesAsked(const std::string& devicePath) const {
    std::vector<std::string> out;
    for (const auto& r : device().requests()) {
      if (r.path != devicePath) continue;
      std::string range = "-";
      for (const auto& h : r.headers)
        if (h.first == "Range" || h.first == "range") range = h.second;
      out.push_back(range);
    }
    return out;
  }
  std::string tmp() const { return sandbox_->tmp(); }
  bool runUntil(const std::function<bool()>& done) { return loop_->runUntil(done, kWait); }
};

#endif  // TESTS_NAS_APP_DOWNLOAD_FIXTURE_H_
