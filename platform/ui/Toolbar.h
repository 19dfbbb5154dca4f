#pragma once

#include <memory>
#include <vector>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/BarStyle.h"
#include "platform/ui/View.h"

namespace platform {

// A bar of items (44 points high), laid out left to right: 12 points in
// from each end and 10 between items; a fixed space takes its width, the
// flexible spaces share what is left. Each item gets a view (its custom
// view, or a BarItemView) centred on the bar's height.
class Toolbar : public View {
 public:
  static constexpr double kHeight = 44;

  explicit Toolbar(const Rect& frame = Rect());

  std::string kind() const override { return "Toolbar"; }

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle style);
  Color tintColor() const { return tint_; }
  void setTintColor(const Color& tint);
  // Its style and, when set, its tint.
  std::vector<std::pair<std::string, std::string>> appearance() const override;

  // The view showing the item after layout (none for spaces).
  std::shared_ptr<View> viewForItem(const BarButtonItem* item) const;

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  // Item views from the last layout, beside their items.
  std::vector<std::pair<const BarButtonItem*, std::shared_ptr<View>>> itemViews_;
  BarStyle style_ = BarStyle::Default;
  Color tint_ = Color::clear();
};

}  // namespace platform
