/*
 * Holds what one navigation level displays and tells the observing bars when it is set. Each
 * setter stores first and notifies second, so a bar that reads the item back during the
 * notification finds the new value. No setter compares with the old value, so setting an equal one
 * notifies again.
 */
#include "platform/ui/NavigationItem.h"

namespace platform {

void NavigationItem::setTitle(const std::string& title) {
  title_ = title;
  changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
  titleView_ = std::move(view);
  changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool /*animated*/) {
  left_ = std::move(item);
  changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool /*animated*/) {
  right_ = std::move(item);
  changed();
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  back_ = std::move(item);
  changed();
}

void NavigationItem::setHidesBackButton(bool hides, bool /*animated*/) {
  hidesBackButton_ = hides;
  changed();
}

void NavigationItem::addObserver(const std::shared_ptr<View>& bar) {
  observers_.add(bar);
  // The bar shows the bar items too: their changes reach it as well.
  for (const auto* item : {&left_, &right_, &back_})
    if (*item) (*item)->addObserver(bar);
}

}  // namespace platform
