#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"

namespace platform {

// What the applications ask of the device: free memory, free space, the
// kind of device (phone 320x480 or tablet 768x1024 points, with a model
// name containing "iPhone" or "iPad", which is what the applications test),
// the preferred language and the application's version.
//
// Memory comes from MemAvailable in /proc/meminfo and space from statvfs,
// both 64-bit (hosts have more than 4 GiB). Tests choose the device and
// may make the memory or space queries fail.
class HostInfo {
 public:
  enum class Idiom { kPhone, kTablet };
  enum class Query { kMemory, kSpace };
  struct Size {
    int width;
    int height;
  };
  struct Settings {
    Idiom idiom = Idiom::kPhone;
    // Language tags, most preferred first ("fr-CA"); empty: from LANGUAGE,
    // LC_ALL or LANG, else "en".
    std::vector<std::string> preferredLanguages;
    std::string appVersion = "1.0";
    std::string meminfoPath = "/proc/meminfo";
  };

  HostInfo();
  explicit HostInfo(Settings settings);

  std::optional<uint64_t> freeMemory() const;
  std::optional<FileManager::Space> space(const std::string& path) const;
  void setFailing(Query query, bool failing);

  Idiom idiom() const { return settings_.idiom; }
  Size screenSize() const;  // points, portrait
  std::string model() const;
  const std::vector<std::string>& preferredLanguages() const { return settings_.preferredLanguages; }
  // The language code of the most preferred language ("fr" for "fr-CA").
  std::string language() const;
  const std::string& appVersion() const { return settings_.appVersion; }

 private:
  Settings settings_;
  std::atomic<bool> memoryFails_{false};
  std::atomic<bool> spaceFails_{false};
};

}  // namespace platform
