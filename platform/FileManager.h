#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The file operations the applications use, as plain calls on paths.
// Failures are values (false or no value), never exceptions; sizes and
// space are 64-bit throughout (a volume above 4 GiB is the usual case).
class FileManager {
 public:
  struct Space {
    uint64_t total = 0;      // bytes of the volume
    uint64_t available = 0;  // bytes an unprivileged writer may still use
  };

  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);
  // Size of a regular file; no value for a folder or a missing path.
  static std::optional<uint64_t> size(const std::string& path);
  // Creates the folder and any missing parents; true when it exists after.
  static bool makeDirectory(const std::string& path);
  // Removes a file or a whole folder tree (links are removed, not followed);
  // a missing path counts as removed.
  static bool remove(const std::string& path);
  // A new private folder "<prefix>XXXXXX" (mkdtemp).
  static std::optional<std::string> makeTempDirectory(const std::string& prefix);
  // A new file "<prefix>XXXXXX" opened read-write (mkstemp); the caller
  // closes the descriptor.
  struct TempFile {
    int fd = -1;
    std::string path;
  };
  static std::optional<TempFile> makeTempFile(const std::string& prefix);
  // Space of the volume holding path.
  static std::optional<Space> space(const std::string& path);
  static Space spaceOf(const struct statvfs& info);

  static std::optional<std::string> readFile(const std::string& path);
  // Replaces path's content as one step: a crash leaves the old or the new
  // content, never a mix. The data goes to a 0600 temp file in the same
  // folder (whatever the umask), is synced, renamed over path, and the
  // folder is synced so the rename itself survives a power cut.
  static bool writeAtomically(const std::string& path, const std::string& data);
  // Removes the temp files writeAtomically left for path when its process
  // died mid-write; those of live processes stay (they may be writing).
  static void removeStaleTemps(const std::string& path);
};

}  // namespace platform
