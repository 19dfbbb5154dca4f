/*
 * Turns one JSON object of a listing into an entry, and later removes the temporary miniature that
 * entry may have gained.
 */
#include "nas-app/state/DirEntry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"

std::optional<DirEntry> DirEntry::fromJson(const platform::Value& object) {
  auto name = object.getString("n");
  if (!name) return std::nullopt;
  DirEntry entry;
  entry.name = *name;
  entry.label = object.getString("l").value_or("");
  const auto type = object.getInt("t");
  // The range is checked on the 64-bit value, before the cast to int could cut it: 8 stays 8,
  // while 300 or -1 gives 0.
  entry.type = type && *type >= 0 && *type <= 255 ? static_cast<int>(*type) : 0;
  entry.size = object.getInt("s");
  entry.blocks = object.getInt("b");
  entry.mode = object.getInt("m");
  entry.nlink = object.getInt("nl");
  entry.atime = object.getInt("at");
  entry.mtime = object.getInt("mt");
  entry.ctime = object.getInt("ct");
  return entry;
}

void DirEntry::cleanupThumbnail() {
  if (thumbnailPath.empty()) return;
  platform::Log::write("deleting tmp file: " + thumbnailPath);
  if (::unlink(thumbnailPath.c_str()) != 0) {
    platform::Log::write("Unable to delete file: " + thumbnailPath + ", error message: " + std::strerror(errno));
  } else {
    // The file has to go first, because rmdir removes only an empty folder; for "/tmp/a/x.jpg" the
    // folder is "/tmp/a".
    const auto slash = thumbnailPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : thumbnailPath.substr(0, slash);
    if (::rmdir(folder.c_str()) != 0) {
      platform::Log::write("Unable to delete file parent directory: " + folder +
                           ", error message: " + std::strerror(errno));
    }
  }
  // Forgotten even when a deletion failed, so a second call does nothing.
  thumbnailPath.clear();
  thumbnailDownloadState = 0;
}
