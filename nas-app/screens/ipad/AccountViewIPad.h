// The tablet's account panel (placed by the settings' detail side): the
// user name and the "Save_password" switch; turning the switch off forgets
// the remembered login at once (Common::updateSavePassword).
#pragma once

#include <memory>

#include "nas-app/state/Common.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/View.h"

class AccountViewIPad : public platform::View {
 public:
  AccountViewIPad(const platform::Rect& frame, std::weak_ptr<Common> common);

  std::string kind() const override { return "AccountViewIPad"; }
  const std::shared_ptr<platform::Label>& email() const { return email_; }
  const std::shared_ptr<platform::Switch>& autoLoginSwitch() const { return autoLoginSwitch_; }
  void autoLoginSwitchAction();
  void layoutSubviews() override;

 private:
  std::weak_ptr<Common> common_;
  std::shared_ptr<platform::Label> emailLabel_;
  std::shared_ptr<platform::Label> email_;
  std::shared_ptr<platform::Label> autoLoginLabel_;
  std::shared_ptr<platform::Switch> autoLoginSwitch_;
};
