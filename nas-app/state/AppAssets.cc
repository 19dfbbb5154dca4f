#include "nas-app/state/AppAssets.h"

const std::string& appAssetsFolder() {
  static const std::string folder = NAS_APP_ASSETS;
  return folder;
}

std::optional<platform::Image> appImage(const std::string& name) {
  return platform::Image::named(appAssetsFolder(), name);
}
