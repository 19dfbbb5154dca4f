// Where the storage client keeps its cache inside the application's
// sandbox, and how much disk and memory it may use.
//
// The part files go to <tmp>/cache and the database to <tmp>/cache.db; the
// client is handed <tmp> itself and the database path. The disk limit is a
// share of the free space of the Documents volume, the memory limit half of
// the free memory. A figure that cannot be read gives no limit (nullopt),
// never 0, so the client keeps its own default. All figures are 64-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nas-app/state/HostFigures.h"

class CacheLocations {
 public:
  CacheLocations(std::string tmpDirectory, std::string documentsDirectory, HostFigures figures);

  // The temporary folder, with its "cache" folder created when missing;
  // empty when there is no temporary folder or "cache" cannot be made.
  std::string getCacheDirectory() const;
  // <folder>/cache.db, created empty when missing; empty on failure.
  static std::string getCacheDatabaseDirectoryIn(const std::string& folder);
  // Free space of Documents x fraction, truncated; nullopt when the space
  // cannot be read or the product is 0.
  std::optional<int64_t> getMaxCacheDiskSpace(float fraction) const;
  // The host's free memory; nullopt when unreadable.
  std::optional<uint64_t> getFreeMemory() const;
  // What the client gets as its memory limit: half the free memory.
  std::optional<int64_t> getMaxMemory() const;
  // Removes <tmp>/cache; true when it is gone afterwards.
  bool clearCache() const;

  const std::string& tmpDirectory() const { return tmp_; }

 private:
  std::string tmp_;
  std::string documents_;
  HostFigures figures_;
};
