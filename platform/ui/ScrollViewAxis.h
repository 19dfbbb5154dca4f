#pragma once

namespace platform {

// The arithmetic of a scroll view along one axis: how far its offset may go,
// how a drag past an edge stretches, which page a released drag settles on,
// and how zooming moves the offset. Kept apart from the view so that it can
// be checked number by number.
struct ScrollViewAxis {
  double viewLength = 0;     // the visible length (bounds)
  double contentLength = 0;  // the content's length at the current zoom

  // The largest offset: the content's end at the view's end, never below 0.
  double maxOffset() const;
  double clamp(double offset) const;
  // Where a drag that would put the offset at `proposed` shows it: inside the
  // range as is; past an edge only half the overshoot when bouncing, the
  // edge itself when not.
  double dragged(double proposed, bool bounces) const;

  // Pages are viewLength long. The page nearest to `offset`, within the pages
  // that exist.
  int nearestPage(double offset) const;
  int pageCount() const;
  // Where a paging drag that started on page `startPage` settles when
  // released at `offset` moving at `velocity` (points per second, positive
  // towards larger offsets): the page after (or before) the start page for a
  // swipe at least kFastSwipe fast, else the nearest page. The answer is an
  // offset, clamped.
  double pagingTarget(double offset, int startPage, double velocity) const;

  static constexpr double kFastSwipe = 300;
};

// Zoom scales a scroll view accepts: a non-positive or not-a-number request
// is no zoom at all (false); others are clamped into [minimum, maximum] (a
// maximum below the minimum counts as the minimum).
bool acceptZoom(double requested, double minimum, double maximum, double* scale);

// The offset that keeps the content point under `anchor` (a point of the
// view's visible area, measured from its top left) in place when the zoom
// goes from `oldScale` to `newScale`.
double zoomAnchoredOffset(double offset, double anchor, double oldScale, double newScale);

}  // namespace platform
