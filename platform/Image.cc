/*
 * Builds images from encoded bytes or asset files and derives copies with another opacity. named()
 * goes through fromBytes(), so both refuse bytes whose header gives no size.
 */
#include "platform/Image.h"

#include <cmath>

#include "platform/FileManager.h"
#include "platform/Log.h"

namespace platform {

std::optional<Image> Image::fromBytes(std::string bytes) {
  const auto header = readImageHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!header) return std::nullopt;
  return Image(std::move(bytes), *header);
}

std::optional<Image> Image::named(const std::string& assetsFolder, const std::string& name) {
  // A name with a slash would reach into other folders; it is refused here without a log line.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string file = name.find('.') == std::string::npos ? name + ".png" : name;
  auto bytes = FileManager::readFile(assetsFolder + "/" + file);
  auto image = bytes ? fromBytes(std::move(*bytes)) : std::nullopt;
  // A picture the application ships without is a fault of the build, not
  // of the user: the log says which.
  if (!image) {
    Log::write("Image: no picture \"" + file + "\" in " + assetsFolder);
    return std::nullopt;
  }
  image->name_ = name;
  return image;
}

Image Image::withAlpha(float alpha) const {
  Image copy = *this;
  // NaN counts as 0. The factor multiplies the present opacity: 0.5 on an image at 0.5 gives 0.25,
  // and a factor above 1 changes nothing.
  const float factor = std::isnan(alpha) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, alpha));
  copy.alpha_ = alpha_ * factor;
  return copy;
}

}  // namespace platform
