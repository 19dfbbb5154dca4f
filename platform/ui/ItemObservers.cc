/*
 * Holds weak references to the bars that show an item: each add drops dead entries and skips
 * duplicates, so notify marks a living bar just once.
 */
#include "platform/ui/ItemObservers.h"

#include <algorithm>

namespace platform {

void ItemObservers::add(const std::shared_ptr<View>& bar) {
  bars_.erase(std::remove_if(bars_.begin(), bars_.end(), [](const std::weak_ptr<View>& b) { return b.expired(); }),
              bars_.end());
  for (const auto& b : bars_)
    if (b.lock() == bar) return;
  bars_.push_back(bar);
}

void ItemObservers::notify() {
  for (const auto& b : bars_) {
    if (auto bar = b.lock()) {
      bar->setNeedsLayout();
      bar->markChanged(ViewChangeContent);
    }
  }
}

}  // namespace platform
