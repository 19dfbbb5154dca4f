#pragma once

#include "platform/ui/Control.h"

namespace platform {

// A row of dots, one per page, the current one lit. A tap on the right half
// moves to the next page, on the left half to the previous, and reports
// value-changed when the page changed; setting the page from code reports
// nothing. With hidesForSinglePage a single page draws no dots.
class PageControl : public Control {
 public:
  static constexpr double kDotSpacing = 16;
  static constexpr double kHeight = 36;

  explicit PageControl(const Rect& frame = Rect());

  std::string kind() const override { return "PageControl"; }

  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int pages);  // negative counts as 0; the page is clamped
  int currentPage() const { return current_; }
  void setCurrentPage(int page);  // clamped to the pages
  bool hidesForSinglePage() const { return hidesForSinglePage_; }
  void setHidesForSinglePage(bool hides);
  // How many dots are drawn.
  int visibleDots() const;

  static Size sizeForNumberOfPages(int pages);
  Size sizeThatFits(Size) const override { return sizeForNumberOfPages(pages_); }
  std::vector<std::pair<std::string, std::string>> properties() const override;
  // The dots drawn and the lit one.
  std::vector<std::pair<std::string, std::string>> appearance() const override;

  void touchesEnded(const TouchSet& touches) override;

 private:
  int pages_ = 0;
  int current_ = 0;
  bool hidesForSinglePage_ = false;
};

}  // namespace platform
