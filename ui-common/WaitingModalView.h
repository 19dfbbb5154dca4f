#pragma once

#include <memory>
#include <string>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace uicommon {

// A full-screen modal screen that says the application is busy: a black
// page (kTransparentAlpha of it when transparent) with a message and a
// spinning indicator above it. Any orientation.
//
// Storage flavour: the page covers the device's screen in the status bar's
// orientation (width and height swapped in landscape), the message two
// fifths down and the indicator a quarter down, laid out again on each
// rotation. Camera flavour: a phone's screen in the controller's
// orientation, the message kCameraLabelBelow below its centre and the
// indicator kCameraIndicatorAbove above it.
class WaitingModalView : public platform::ViewController {
 public:
  static constexpr double kTransparentAlpha = 0.7;
  static constexpr double kCameraLabelBelow = 20;
  static constexpr double kCameraIndicatorAbove = 40;
  static constexpr double kLabelHeight = 40;

  WaitingModalView();

  std::string kind() const override { return "WaitingModalView"; }

  void setMessage(const std::string& message) { label_->setText(message); }
  bool transparentBackground() const { return transparent_; }
  // Read when the view loads.
  void setTransparentBackground(bool transparent) { transparent_ = transparent; }
  const std::shared_ptr<platform::Label>& label() const { return label_; }
  const std::shared_ptr<platform::ActivityIndicator>& activityIndicator() const { return indicator_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;

 private:
  // Storage flavour: the page, message and indicator for `orientation`.
  void layoutFor(platform::InterfaceOrientation orientation);

  bool transparent_ = false;
  std::shared_ptr<platform::Label> label_;
  std::shared_ptr<platform::ActivityIndicator> indicator_;
};

}  // namespace uicommon
