/*
 * Keeps a page number within a page count and turns a finished tap into a step of one page. Both
 * setters clamp before they store, and the tap goes through the same setter as code does, then
 * compares the page before and after to decide whether to send the action.
 */
#include "platform/ui/PageControl.h"

#include <algorithm>

#include "platform/ui/Touch.h"

namespace platform {

PageControl::PageControl(const Rect& frame) : Control(frame) {}

void PageControl::setNumberOfPages(int pages) {
  pages = std::max(0, pages);
  if (pages == pages_) return;
  pages_ = pages;
  // Shrinking from 5 pages to 3 moves page 4 to page 2; with no pages the result is 0.
  current_ = std::min(current_, std::max(0, pages_ - 1));
  markChanged(ViewChangeContent);
}

void PageControl::setCurrentPage(int page) {
  // The outer max comes last: with no pages the upper limit is -1, and it lifts the result back to
  // 0.
  page = std::max(0, std::min(page, pages_ - 1));
  if (page == current_) return;
  current_ = page;
  markChanged(ViewChangeContent);
}

void PageControl::setHidesForSinglePage(bool hides) {
  hidesForSinglePage_ = hides;
  markChanged(ViewChangeContent);
}

int PageControl::visibleDots() const { return hidesForSinglePage_ && pages_ <= 1 ? 0 : pages_; }

Size PageControl::sizeForNumberOfPages(int pages) { return {kDotSpacing * std::max(0, pages), kHeight}; }

void PageControl::touchesEnded(const TouchSet& touches) {
  std::shared_ptr<Touch> lifted = touches.empty() ? nullptr : touches.front();
  // Read before the base class handles the lift, so that its handling cannot alter the answer.
  const bool tapped = isTracking() && isEnabled() && lifted && pointInside(lifted->locationInView(this));
  const Point at = lifted ? lifted->locationInView(this) : Point();
  Control::touchesEnded(touches);
  if (!tapped) return;
  const int before = current_;
  setCurrentPage(at.x >= bounds().midX() ? current_ + 1 : current_ - 1);
  if (current_ != before) sendActions(ControlEventValueChanged);
}

std::vector<std::pair<std::string, std::string>> PageControl::appearance() const {
  return {{"dots", std::to_string(visibleDots())}, {"current", std::to_string(current_)}};
}

std::vector<std::pair<std::string, std::string>> PageControl::properties() const {
  auto out = Control::properties();
  out.emplace_back("page", std::to_string(current_) + "/" + std::to_string(pages_));
  return out;
}

}  // namespace platform
