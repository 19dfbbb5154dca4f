#include "nas-app/state/AppAssets.h"

std::optional<platform::Image> appImage(const std::string& name) {
  return platform::Image::named(appAssetsFolder(), name);
}
