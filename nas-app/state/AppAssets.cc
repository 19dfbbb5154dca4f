#include "nas-app/state/AppAssets.h"

#include <map>
#include <mutex>

std::optional<platform::Image> appImage(const std::string& name) {
  // Never destroyed: a view may still ask while the process exits.
  static auto* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, platform::Image>;
  std::lock_guard<std::mutex> lock(*mutex);
  const auto found = loaded->find(name);
  if (found != loaded->end()) return found->second;
  auto image = platform::Image::named(appAssetsFolder(), name);
  if (image) loaded->emplace(name, *image);
  return image;
}
