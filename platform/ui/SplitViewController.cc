#include "ui/SplitViewController.h"

namespace platform {

std::shared_ptr<SplitViewController> SplitViewController::create() {
  return std::shared_ptr<SplitViewController>(new SplitViewController());
}

}  // namespace platform
