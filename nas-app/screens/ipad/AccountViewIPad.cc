/*
 * Lays out two rows, a caption with the user name and a caption with a switch, and writes the
 * switch's state to Common when it changes. The panel sets neither the name nor the switch's
 * position; DetailSettingsPanels::show does so at each display. Common is held weakly, so without
 * it the switch stores nothing.
 */
#include "nas-app/screens/ipad/AccountViewIPad.h"

#include <utility>

AccountViewIPad::AccountViewIPad(const platform::Rect& frame, std::weak_ptr<Common> common)
    : View(frame), common_(std::move(common)) {
  setBackgroundColor(platform::Color::white());
  const auto shared = common_.lock();
  emailLabel_ = std::make_shared<platform::Label>();
  autoLoginLabel_ = std::make_shared<platform::Label>();
  email_ = std::make_shared<platform::Label>();
  autoLoginSwitch_ = std::make_shared<platform::Switch>();
  if (shared) {
    for (const auto& label : {emailLabel_, autoLoginLabel_}) {
      label->setFont(shared->boldFontOfSize(18));
      label->setTextColor(shared->textColor());
    }
    emailLabel_->setText(shared->localized("E-mail"));
    autoLoginLabel_->setText(shared->localized("Save_password"));
    email_->setFont(shared->fontOfSize(18));
  }
  // The panel owns the switch, which keeps this action; capturing a shared pointer to the panel
  // would make an ownership cycle.
  autoLoginSwitch_->addAction(platform::ControlEventValueChanged, [this] { autoLoginSwitchAction(); });
  for (const auto& view :
       std::initializer_list<std::shared_ptr<platform::View>>{emailLabel_, email_, autoLoginLabel_, autoLoginSwitch_})
    addSubview(view);
}

void AccountViewIPad::autoLoginSwitchAction() {
  if (const auto common = common_.lock()) common->updateSavePassword(autoLoginSwitch_->isOn());
}

void AccountViewIPad::layoutSubviews() {
  emailLabel_->setFrame({{40, 100}, {200, 50}});
  email_->setFrame({{220, 110}, {500, 50}});
  // Fitted again at each layout, because show may have set another name since the last one.
  email_->sizeToFit();
  autoLoginLabel_->setFrame({{40, 150}, {200, 100}});
  autoLoginSwitch_->setFrame({{220, 185}, autoLoginSwitch_->sizeThatFits({})});
}
