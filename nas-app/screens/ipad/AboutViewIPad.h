// The tablet's about panel: the application's version and a button that
// opens the licences through the application delegate.
#pragma once

#include <functional>
#include <memory>

#include "nas-app/state/Common.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class AboutViewIPad : public platform::View {
 public:
  static constexpr double kButtonHeight = 40;

  // `showLicences` runs when the button is touched.
  AboutViewIPad(const platform::Rect& frame, const Common& common, std::function<void()> showLicences);

  std::string kind() const override { return "AboutViewIPad"; }
  const std::shared_ptr<platform::Label>& version() const { return version_; }
  const std::shared_ptr<platform::Button>& licencesButton() const { return licencesButton_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::Label> versionLabel_;
  std::shared_ptr<platform::Label> version_;
  std::shared_ptr<platform::Button> licencesButton_;
};
