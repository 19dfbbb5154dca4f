/*
 * Runs the rotation path at every appearance, not just the first, with the current orientation as
 * target.
 */
#include "nas-app/screens/ipad/MySplitViewController.h"

std::shared_ptr<MySplitViewController> MySplitViewController::create() {
  return std::shared_ptr<MySplitViewController>(new MySplitViewController());
}

void MySplitViewController::viewWillAppear(bool) { forwardWillRotate(interfaceOrientation(), kLayoutRotationDuration); }
