/*
 * Holds a picture with an optional highlighted variant and works out where its pixels land in the
 * view. Setters record the new state and mark the content changed. displayedImage chooses the
 * current picture, and imageRect, slices, sizeThatFits and properties all build on that choice.
 * slices turns it into source and destination pairs, using cap insets only when the picture is
 * stretched to fill.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>

namespace platform {

const char* toString(ContentMode mode) {
  switch (mode) {
    case ContentMode::ScaleToFill: return "scaleToFill";
    case ContentMode::AspectFit: return "aspectFit";
    case ContentMode::AspectFill: return "aspectFill";
    case ContentMode::Center: return "center";
    case ContentMode::TopLeft: return "topLeft";
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // about a mode not handled above.
  return "?";
}

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

// Goes through the frame constructor, so these views ignore touches as well.
ImageView::ImageView(const Image& image) : ImageView(Rect(0, 0, image.width(), image.height())) {
  image_ = image;
}

void ImageView::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  markChanged(ViewChangeContent);
}

void ImageView::setHighlightedImage(std::optional<Image> image) {
  highlightedImage_ = std::move(image);
  markChanged(ViewChangeContent);
}

void ImageView::setHighlighted(bool highlighted) {
  // An unchanged value does not mark the view; the image setters mark it every time.
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  markChanged(ViewChangeContent);
}

void ImageView::setContentMode(ContentMode mode) {
  if (mode == contentMode_) return;
  contentMode_ = mode;
  markChanged(ViewChangeContent);
}

void ImageView::setCapInsets(const EdgeInsets& caps) {
  if (caps == caps_) return;
  caps_ = caps;
  markChanged(ViewChangeContent);
}

const std::optional<Image>& ImageView::displayedImage() const {
  // A highlighted view without a highlighted picture keeps showing the normal one.
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Rect ImageView::imageRect() const {
  const auto& image = displayedImage();
  const Rect b = bounds();
  // Also keeps the scale factors below from dividing by zero.
  if (!image || image->width() == 0 || image->height() == 0) return b;
  const double w = image->width(), h = image->height();
  switch (contentMode_) {
    case ContentMode::ScaleToFill: return b;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
      const double sx = b.size.width / w, sy = b.size.height / h;
      // The smaller factor fits the picture inside, the larger covers the view. A 200 by 100
      // picture in a 100 by 100 view has factors 0.5 and 1: fit gives 100 by 50 at y 25, fill
      // gives 200 by 100 at x -50.
      const double s = contentMode_ == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return Rect(b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s);
    }
    case ContentMode::Center: return Rect(b.midX() - w / 2, b.midY() - h / 2, w, h);
    case ContentMode::TopLeft: return Rect(b.origin, Size{w, h});
  }
  return b;
}

std::vector<ImageSlice> ImageView::slices() const {
  const auto& image = displayedImage();
  if (!image) return {};
  const double w = image->width(), h = image->height();
  const Rect whole(0, 0, w, h);
  const bool capped = caps_.left + caps_.right + caps_.top + caps_.bottom > 0;
  // Caps mean something only when stretching; otherwise the whole picture is one slice.
  if (!capped || contentMode_ != ContentMode::ScaleToFill) return {{whole, imageRect()}};
  const Rect b = bounds();
  // Source cuts: the caps, within the picture.
  const double sl = std::min(caps_.left, w), sr = std::min(caps_.right, w - sl);
  // The top cap is served first and the bottom one gets what height remains, so the cuts never
  // cross.
  const double st = std::min(caps_.top, h), sb = std::min(caps_.bottom, h - st);
  // Destination cuts: the caps at their size, shrunk when the view is smaller.
  const double fx = sl + sr > b.size.width && sl + sr > 0 ? b.size.width / (sl + sr) : 1;
  const double fy = st + sb > b.size.height && st + sb > 0 ? b.size.height / (st + sb) : 1;
  // Four cuts on each axis bound three columns and three rows. The corners keep the size of the
  // caps while the middle parts take up the stretch.
  const double srcX[] = {0, sl, w - sr, w};
  const double srcY[] = {0, st, h - sb, h};
  const double dstX[] = {b.minX(), b.minX() + sl * fx, b.maxX() - sr * fx, b.maxX()};
  const double dstY[] = {b.minY(), b.minY() + st * fy, b.maxY() - sb * fy, b.maxY()};
  std::vector<ImageSlice> out;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const Rect src(srcX[col], srcY[row], srcX[col + 1] - srcX[col], srcY[row + 1] - srcY[row]);
      const Rect dst(dstX[col], dstY[row], dstX[col + 1] - dstX[col], dstY[row + 1] - dstY[row]);
      // Drops parts without area. Side caps of 30 each in a view 40 wide shrink by 2/3 to 20 each,
      // which leaves the middle column no width.
      if (src.size.width > 0 && src.size.height > 0 && dst.size.width > 0 && dst.size.height > 0)
        out.push_back({src, dst});
    }
  }
  return out;
}

Size ImageView::sizeThatFits(Size) const {
  const auto& image = displayedImage();
  if (!image) return {0, 0};
  return {double(image->width()), double(image->height())};
}

std::vector<std::pair<std::string, std::string>> ImageView::properties() const {
  auto out = View::properties();
  if (const auto& image = displayedImage())
    out.emplace_back("image", toString(Size{double(image->width()), double(image->height())}));
  // The default mode is left out of the properties.
  if (contentMode_ != ContentMode::ScaleToFill) out.emplace_back("mode", toString(contentMode_));
  return out;
}

}  // namespace platform
