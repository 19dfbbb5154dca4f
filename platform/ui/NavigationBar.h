#pragma once

#include <memory>
#include <vector>

#include "platform/ui/BarStyle.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

namespace platform {

class NavigationBar;

// Told of the bar's pushes and pops (a navigation controller); each
// "should" may veto. Held weakly.
class NavigationBarDelegate {
 public:
  virtual ~NavigationBarDelegate() = default;
  virtual bool navigationBarShouldPush(NavigationBar&, NavigationItem&) { return true; }
  virtual void navigationBarDidPush(NavigationBar&, NavigationItem&) {}
  virtual bool navigationBarShouldPop(NavigationBar&, NavigationItem&) { return true; }
  virtual void navigationBarDidPop(NavigationBar&, NavigationItem&) {}
};

// The bar at the top of a navigation stack (44 points high). It draws the
// top item only: its left item, or else a back button for the item below
// (unless the top item hides it); its title view or title, centred; its
// right item. Tapping the back button pops the top item, as popItem does.
class NavigationBar : public View {
 public:
  static constexpr double kHeight = 44;

  explicit NavigationBar(const Rect& frame = Rect());

  std::string kind() const override { return "NavigationBar"; }

  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated = false);
  // False when the delegate refused.
  bool pushItem(std::shared_ptr<NavigationItem> item, bool animated = false);
  // The popped item; null when there was none below the top or the
  // delegate refused.
  std::shared_ptr<NavigationItem> popItem(bool animated = false);
  std::shared_ptr<NavigationItem> topItem() const;
  // The item below the top one.
  std::shared_ptr<NavigationItem> backItem() const;

  void setDelegate(std::weak_ptr<NavigationBarDelegate> delegate) { delegate_ = std::move(delegate); }
  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle style);
  Color tintColor() const { return tint_; }
  void setTintColor(const Color& tint);
  // Its style and, when set, its tint.
  std::vector<std::pair<std::string, std::string>> appearance() const override;

  // The title the back button shows for the present stack ("" without one).
  std::string backButtonTitle() const;
  // The views of the last layout (null when not shown).
  std::shared_ptr<View> leftView() const { return left_; }
  std::shared_ptr<View> titleView() const { return title_; }
  std::shared_ptr<View> rightView() const { return right_; }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }
  std::vector<std::pair<std::string, std::string>> properties() const override;

 private:
  void watch(NavigationItem& item);

  std::vector<std::shared_ptr<NavigationItem>> items_;
  std::weak_ptr<NavigationBarDelegate> delegate_;
  BarStyle style_ = BarStyle::Default;
  Color tint_ = Color::clear();
  std::shared_ptr<BarButtonItem> backButton_;
  std::shared_ptr<View> left_;
  std::shared_ptr<View> title_;
  std::shared_ptr<View> right_;
};

}  // namespace platform
