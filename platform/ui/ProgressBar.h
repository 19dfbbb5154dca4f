#pragma once

#include "platform/ui/View.h"

namespace platform {

enum class ProgressBarStyle { Default, Bar };

// A bar filled to a fraction (0-1, clamped); 9 points high by default.
class ProgressBar : public View {
 public:
  explicit ProgressBar(ProgressBarStyle style = ProgressBarStyle::Default);

  std::string kind() const override { return "ProgressBar"; }
  ProgressBarStyle style() const { return style_; }
  double progress() const { return progress_; }
  void setProgress(double progress, bool animated = false);
  // The filled part, in bounds coordinates.
  Rect filledRect() const;

  Size sizeThatFits(Size size) const override { return {size.width, 9}; }
  std::vector<std::pair<std::string, std::string>> properties() const override;
  // Its style ("default" or "bar") and the filled fraction, unrounded.
  std::vector<std::pair<std::string, std::string>> appearance() const override;

 private:
  ProgressBarStyle style_;
  double progress_ = 0;
};

}  // namespace platform
