/*
 * Builds a panel with a version caption, the version itself and a licences button. The constructor
 * creates and styles the views, and layoutSubviews places them at fixed positions, relying on the
 * button width measured during construction.
 */
#include "nas-app/screens/ipad/AboutViewIPad.h"

#include <utility>

#include "nas-app/state/AppAssets.h"

AboutViewIPad::AboutViewIPad(const platform::Rect& frame, const Common& common, std::function<void()> showLicences)
    : View(frame) {
  setBackgroundColor(platform::Color::white());
  versionLabel_ = std::make_shared<platform::Label>();
  versionLabel_->setFont(common.boldFontOfSize(18));
  versionLabel_->setTextColor(common.textColor());
  versionLabel_->setText(common.localized("Version"));
  version_ = std::make_shared<platform::Label>();
  version_->setFont(common.fontOfSize(18));
  version_->setText(Common::appVersion());
  licencesButton_ = std::make_shared<platform::Button>(platform::ButtonType::RoundedRect);
  licencesButton_->setTitle(common.localized("Licences"));
  licencesButton_->setTitleColor(platform::Color::white());
  // The white title sits on the application's blue face.
  licencesButton_->setBackgroundImage(appImage("action-normal.png"), platform::ControlStateNormal);
  licencesButton_->setBackgroundImage(appImage("action-pressed.png"), platform::ControlStateHighlighted);
  // Measured after the title and images are set; layoutSubviews keeps this width, so a longer
  // translation gets a wider button.
  licencesButton_->sizeToFit();
  licencesButton_->addAction(platform::ControlEventTouchUpInside, std::move(showLicences));
  addSubview(versionLabel_);
  addSubview(version_);
  addSubview(licencesButton_);
}

void AboutViewIPad::layoutSubviews() {
  versionLabel_->setFrame({{40, 100}, {200, 50}});
  version_->setFrame({{200, 100}, {240, 50}});
  // Only the width comes from the earlier measurement. The height is fixed, so the button spans
  // 165 to 205 vertically.
  licencesButton_->setFrame({{40, 165}, {licencesButton_->frame().size.width, kButtonHeight}});
}
