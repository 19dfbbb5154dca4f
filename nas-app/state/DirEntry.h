// One entry of a folder listing as the device's local server gave it, plus
// the state of its picture miniature. Entries are shared (Common's listing,
// the folder screens, the viewers), so they live behind shared_ptr.
//
// Invariants (main thread only):
// - The numbers are kept as the reply gave them; a key missing or not a
//   number leaves no value (type: 0).
// - thumbnailDownloadState is 0 (none), 1 (being fetched) or 2 (fetched);
//   thumbnailPath is set exactly while a fetched miniature file exists, and
//   that file lies alone in its own temporary folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

struct DirEntry {
  static constexpr int kTypeFolder = 4;
  static constexpr int kTypeDisk = 6;
  static constexpr int kTypeFile = 8;

  // The entry described by one object of a listing's "entries"; no value
  // for an object without a text "n".
  static std::optional<DirEntry> fromJson(const platform::Value& object);

  std::string name;
  std::string label;
  int type = 0;
  std::optional<int64_t> size;
  std::optional<int64_t> blocks;
  std::optional<int64_t> mode;
  std::optional<int64_t> nlink;
  std::optional<int64_t> atime;
  std::optional<int64_t> mtime;
  std::optional<int64_t> ctime;

  int sectionNumber = 0;
  int thumbnailDownloadState = 0;
  std::string thumbnailPath;

  bool isFile() const { return type == kTypeFile; }
  bool isDisk() const { return type == kTypeDisk; }
  // The label of a disk when it has one, else the name.
  const std::string& displayName() const { return isDisk() && !label.empty() ? label : name; }
  // Deletes the miniature file and its folder, then forgets them (state 0);
  // nothing without a thumbnailPath.
  void cleanupThumbnail();
};
