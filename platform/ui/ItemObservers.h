#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

// The bars showing an item (a bar button item, a navigation item): when the
// item changes, each bar still alive lays out again and marks its content
// changed. Bars that went away are forgotten.
class ItemObservers {
 public:
  void add(const std::shared_ptr<View>& bar);
  void notify();

 private:
  std::vector<std::weak_ptr<View>> bars_;
};

}  // namespace platform
