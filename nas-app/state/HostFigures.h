// The two host figures the storage application sizes the client's cache
// with: free memory and the free space of a folder's volume. By default
// they come from the platform's HostInfo (MemAvailable and statvfs, both
// 64-bit); tests inject fixed figures or unreadable ones.
//
// An unreadable figure is no value, never 0 or a guess, so the caller can
// leave the client's own default in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class HostInfo;
}

struct HostFigures {
  std::function<std::optional<uint64_t>()> freeMemory;
  // Bytes an unprivileged writer may still use on the volume holding path.
  std::function<std::optional<uint64_t>(const std::string& path)> freeSpace;

  // Figures read from host (a default HostInfo when null).
  static HostFigures fromHost(std::shared_ptr<const platform::HostInfo> host = nullptr);
  // Fixed figures; nullopt makes that figure unreadable.
  static HostFigures fixed(std::optional<uint64_t> freeMemory, std::optional<uint64_t> freeSpace);
};
