#pragma once

#include <optional>

#include "platform/Image.h"
#include "platform/ui/View.h"

namespace platform {

// How a picture is placed in a view of another size.
enum class ContentMode {
  ScaleToFill,  // stretched to the bounds
  AspectFit,    // whole picture, scaled to fit, centred
  AspectFill,   // bounds covered, scaled to fill, centred (the rest clipped)
  Center,       // own size, centred
  TopLeft,      // own size, at the top-left corner
};

const char* toString(ContentMode mode);

// A part of the picture (source, in its pixels) and where it is drawn
// (destination, in the view's bounds coordinates).
struct ImageSlice {
  Rect source;
  Rect destination;
};

// Shows a picture (the highlighted one while highlighted). Stretchable caps
// keep the picture's edges at their size when it is stretched: only the
// middle between the caps grows. Takes no touches unless told.
class ImageView : public View {
 public:
  explicit ImageView(const Rect& frame = Rect());
  // Framed at the picture's size.
  explicit ImageView(const Image& image);

  std::string kind() const override { return "ImageView"; }

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  const std::optional<Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::optional<Image> image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  EdgeInsets capInsets() const { return caps_; }
  void setCapInsets(const EdgeInsets& caps);

  // The picture shown now (or none).
  const std::optional<Image>& displayedImage() const;
  // Where that picture is drawn, in bounds coordinates (may exceed them).
  Rect imageRect() const;

  // The pieces to draw: one for the whole picture, or with caps set and
  // ScaleToFill, up to nine, the corners at their size, the edges stretched
  // along them and the middle both ways. Caps wider than the view shrink
  // in proportion. Empty without a picture.
  std::vector<ImageSlice> slices() const;

  Size sizeThatFits(Size size) const override;
  std::vector<std::pair<std::string, std::string>> properties() const override;
  std::optional<Image> picture() const override { return displayedImage(); }

 private:
  std::optional<Image> image_;
  std::optional<Image> highlightedImage_;
  bool highlighted_ = false;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  EdgeInsets caps_;
};

}  // namespace platform
