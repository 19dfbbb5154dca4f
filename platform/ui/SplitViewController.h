#pragma once

#include <memory>
#include <vector>

#include "ui/ViewController.h"

namespace platform {

// The tablet's two-sided screen; filled in below.
class SplitViewController : public ViewController {
 public:
  static std::shared_ptr<SplitViewController> create();
 protected:
  SplitViewController() = default;
};

}  // namespace platform
