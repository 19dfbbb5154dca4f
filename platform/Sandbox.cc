/*
 * Makes the folder tree below a root: fresh() creates a new root and hands it to open(), which
 * makes the subfolders and gives no value as soon as one cannot be made.
 */
#include "platform/Sandbox.h"

#include <cstdlib>

#include "platform/FileManager.h"

namespace platform {

std::optional<Sandbox> Sandbox::fresh(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    base = env && *env ? env : "/tmp";
  }
  const auto root = FileManager::makeTempDirectory(base + "/sandbox-");
  if (!root) return std::nullopt;
  return open(*root);
}

std::optional<Sandbox> Sandbox::open(const std::string& root) {
  Sandbox box(root);
  for (const auto& folder : {box.tmp(), box.documents(), box.preferences(), box.caches()}) {
    if (!FileManager::makeDirectory(folder)) return std::nullopt;
  }
  return box;
}

}  // namespace platform
