/*
 * Stores a progress fraction, derives the filled part of the bounds from it and reports it as
 * text. A change is marked only when the clamped value differs, so going from 1 to 1.5 redraws
 * nothing.
 */
#include "platform/ui/ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

ProgressBar::ProgressBar(ProgressBarStyle style) : View(Rect(0, 0, 150, 9)), style_(style) {
  setUserInteractionEnabled(false);
}

void ProgressBar::setProgress(double progress, bool /*animated*/) {
  // NaN is tested first because it fails every comparison, and this min would turn it into 1, a
  // full bar.
  progress = std::isnan(progress) ? 0 : std::max(0.0, std::min(1.0, progress));
  if (progress == progress_) return;
  progress_ = progress;
  markChanged(ViewChangeContent);
}

Rect ProgressBar::filledRect() const {
  const Rect b = bounds();
  // At 0.5 a bar 150 wide fills 75.
  return Rect(b.origin, Size{b.size.width * progress_, b.size.height});
}

std::vector<std::pair<std::string, std::string>> ProgressBar::appearance() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", progress_);
  return {{"style", style_ == ProgressBarStyle::Bar ? "bar" : "default"}, {"progress", buf}};
}

std::vector<std::pair<std::string, std::string>> ProgressBar::properties() const {
  auto out = View::properties();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", progress_);
  out.emplace_back("progress", buf);
  return out;
}

}  // namespace platform
