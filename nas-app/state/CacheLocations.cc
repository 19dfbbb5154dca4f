/*
 * Finds and prepares the cache paths and turns the host's free space and memory into byte limits
 * for the storage client. The path functions create what is missing before they hand a path out. A
 * failure is logged and returned as an empty string, nullopt or false, so callers must check the
 * result. Nothing is remembered between calls: the disk and the host figures are looked at afresh.
 */
#include "nas-app/state/CacheLocations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileManager.h"
#include "platform/Log.h"

CacheLocations::CacheLocations(std::string tmpDirectory, std::string documentsDirectory, HostFigures figures)
    : tmp_(std::move(tmpDirectory)), documents_(std::move(documentsDirectory)), figures_(std::move(figures)) {}

std::string CacheLocations::getCacheDirectory() const {
  if (tmp_.empty() || !platform::FileManager::isDirectory(tmp_)) {
    platform::Log::write("Temporary directory not found!");
    return "";
  }
  // A failed mkdir is followed by a second look, because someone else may have made the folder in
  // between; that counts as success.
  std::string cache = tmp_ + "/cache";
  // Only "cache" itself: a missing temporary folder is an error, not made.
  if (!platform::FileManager::isDirectory(cache) && ::mkdir(cache.c_str(), 0700) != 0 &&
      !platform::FileManager::isDirectory(cache)) {
    platform::Log::write("Create directory error: " + std::string(std::strerror(errno)));
    return "";
  }
  return tmp_;
}

std::string CacheLocations::getCacheDatabaseDirectoryIn(const std::string& folder) {
  std::string path = folder + "/cache.db";
  if (platform::FileManager::exists(path)) return path;
  // Without O_TRUNC, a file that appeared since the check above keeps its contents. The descriptor
  // serves only to create the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    platform::Log::write("Create cache database directory error");
    return "";
  }
  ::close(fd);
  return path;
}

std::optional<int64_t> CacheLocations::getMaxCacheDiskSpace(float fraction) const {
  // A figure source that was not supplied counts as an unreadable figure.
  auto free = figures_.freeSpace ? figures_.freeSpace(documents_) : std::nullopt;
  if (!free) {
    platform::Log::write("Error Obtaining System Memory Info: " + documents_);
    return std::nullopt;
  }
  platform::Log::write("Memory Capacity with " + std::to_string(*free >> 20) + " MiB Free memory available.");
  // In double: a float would round a free size above 16 MiB.
  auto limit = static_cast<int64_t>(static_cast<double>(*free) * static_cast<double>(fraction));
  // With 3 bytes free and a fraction of 0.25, the product 0.75 truncates to 0 and so gives no
  // limit.
  if (limit <= 0) return std::nullopt;
  return limit;
}

std::optional<uint64_t> CacheLocations::getFreeMemory() const {
  auto free = figures_.freeMemory ? figures_.freeMemory() : std::nullopt;
  if (!free) platform::Log::write("Failed to fetch vm statistics");
  return free;
}

std::optional<int64_t> CacheLocations::getMaxMemory() const {
  auto free = getFreeMemory();
  if (!free) return std::nullopt;
  auto half = *free / 2;
  // A 64-bit client limit; a figure beyond it is no real host's.
  if (half > static_cast<uint64_t>(INT64_MAX)) half = static_cast<uint64_t>(INT64_MAX);
  return static_cast<int64_t>(half);
}

bool CacheLocations::clearCache() const {
  if (tmp_.empty() || !platform::FileManager::isDirectory(tmp_)) {
    platform::Log::write("Temporary directory not found!");
    return false;
  }
  if (!platform::FileManager::remove(tmp_ + "/cache")) {
    platform::Log::write("Remove cache error: " + tmp_ + "/cache");
    return false;
  }
  platform::Log::write("Cache cleared");
  return true;
}
