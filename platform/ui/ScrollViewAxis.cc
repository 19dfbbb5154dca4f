/*
 * Works out offsets from the two lengths with nothing remembered between calls; clamp sets the
 * range for drags and page targets, while the two free functions handle zooming.
 */
#include "platform/ui/ScrollViewAxis.h"

#include <algorithm>
#include <cmath>

namespace platform {

double ScrollViewAxis::maxOffset() const { return std::max(0.0, contentLength - viewLength); }

double ScrollViewAxis::clamp(double offset) const { return std::min(std::max(offset, 0.0), maxOffset()); }

double ScrollViewAxis::dragged(double proposed, bool bounces) const {
  const double inside = clamp(proposed);
  if (!bounces) return inside;
  // With a view of 400 and content of 1000 the range ends at 600, so a proposed 700 shows at 650.
  return inside + (proposed - inside) / 2;
}

int ScrollViewAxis::pageCount() const {
  if (viewLength <= 0) return 1;
  // The small subtraction keeps rounding noise in the division from adding an empty page.
  return std::max(1, static_cast<int>(std::ceil(contentLength / viewLength - 1e-9)));
}

int ScrollViewAxis::nearestPage(double offset) const {
  if (viewLength <= 0) return 0;
  const int page = static_cast<int>(std::lround(offset / viewLength));
  return std::min(std::max(page, 0), pageCount() - 1);
}

double ScrollViewAxis::pagingTarget(double offset, int startPage, double velocity) const {
  int page = nearestPage(offset);
  if (velocity >= kFastSwipe) {
    page = startPage + 1;
  } else if (velocity <= -kFastSwipe) {
    page = startPage - 1;
  }
  page = std::min(std::max(page, 0), pageCount() - 1);
  // With a view of 400 and content of 1000, page 2 would start at 800 but settles at 600.
  return clamp(page * viewLength);
}

bool acceptZoom(double requested, double minimum, double maximum, double* scale) {
  if (!(requested > 0)) return false;
  *scale = std::min(std::max(requested, minimum), std::max(minimum, maximum));
  return true;
}

double zoomAnchoredOffset(double offset, double anchor, double oldScale, double newScale) {
  if (!(oldScale > 0)) return offset;
  return (offset + anchor) * newScale / oldScale - anchor;
}

}  // namespace platform
