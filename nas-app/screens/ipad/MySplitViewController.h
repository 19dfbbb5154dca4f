// The tablet's split view: every orientation, and both sides laid out for
// the present orientation before it first shows (it tells itself of a
// rotation to where it already is).
#pragma once

#include <memory>

#include "platform/ui/SplitViewController.h"

class MySplitViewController : public platform::SplitViewController {
 public:
  static constexpr double kLayoutRotationDuration = 10.0;

  static std::shared_ptr<MySplitViewController> create();

  std::string kind() const override { return "MySplitViewController"; }
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void viewWillAppear(bool animated) override;

 protected:
  MySplitViewController() = default;
};
