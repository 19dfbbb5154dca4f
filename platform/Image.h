#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/ImageHeader.h"

namespace platform {

// An encoded picture (PNG or JPEG) as the applications hold one: its bytes,
// its pixel size read from the header, and an opacity the views draw it
// with. Nothing is decoded; an image whose size cannot be read is refused.
class Image {
 public:
  static std::optional<Image> fromBytes(std::string bytes);
  // The file `name` in the application's assets folder; a name without an
  // extension means the ".png" file. A missing or unreadable file is
  // logged ("Image: no picture ...").
  static std::optional<Image> named(const std::string& assetsFolder, const std::string& name);

  const std::string& bytes() const { return bytes_; }
  ImageFormat format() const { return header_.format; }
  uint32_t width() const { return header_.width; }
  uint32_t height() const { return header_.height; }
  // 1 for an image as loaded; withAlpha multiplies it in (clamped to 0-1),
  // as drawing with an alpha factor does.
  float alpha() const { return alpha_; }
  // The asset name it was loaded by ("" for bytes): what the picture means
  // to a person who cannot see it.
  const std::string& name() const { return name_; }
  Image withAlpha(float alpha) const;

 private:
  Image(std::string bytes, ImageHeader header) : bytes_(std::move(bytes)), header_(header) {}
  std::string bytes_;
  ImageHeader header_;
  float alpha_ = 1.0f;
  std::string name_;
};

}  // namespace platform
