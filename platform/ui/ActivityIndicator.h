#pragma once

#include "platform/ui/View.h"

namespace platform {

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

// A spinner: while animating it carries a forever-repeating rotation under
// the key "spin"; stopped, it is hidden when hidesWhenStopped (the default,
// so a new one is hidden). Its size follows the style (37 or 20 points
// square), about its centre.
class ActivityIndicator : public View {
 public:
  explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);

  std::string kind() const override { return "ActivityIndicator"; }

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle style);
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();

  Size sizeThatFits(Size size) const override;
  std::vector<std::pair<std::string, std::string>> properties() const override;
  // Its style: "large", "white" or "gray".
  std::vector<std::pair<std::string, std::string>> appearance() const override;

 private:
  ActivityIndicatorStyle style_;
  bool hidesWhenStopped_ = true;
  bool animating_ = false;
};

}  // namespace platform
