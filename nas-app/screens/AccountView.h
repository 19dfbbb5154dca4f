// The login form: user name, password and "Save_password", with "Login"
// and "Register" in the navigation bar. It sends the trimmed name and
// password and, on success, stores the trimmed name (and the cookie when
// the switch is on and the service gave one) and opens the main view.
//
// Invariants (main thread): its waiting view shows exactly while its own
// login is pending; a result only counts while that login is pending (the
// bridge drops results for a screen that is gone or no longer waits).
#pragma once

#include <memory>
#include <string>

#include "nas-app/screens/AccountForm.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class Navigator;

class AccountView : public AccountFormView, public StelLoginReceiver {
 public:
  enum Row { kUsernameRow, kPasswordRow, kSavePasswordRow };

  // Its login results reach it through the ticket it takes per login.
  static std::shared_ptr<AccountView> create(std::weak_ptr<Navigator> navigator, Common& common);
  explicit AccountView(std::weak_ptr<Navigator> navigator, Common& common);

  std::string kind() const override { return "AccountView"; }

  void authenticate();
  void saveButtonPressed() { authenticate(); }
  void registerButtonPressed();
  void authenticateResult(int status, const std::string& rememberMe) override;

  const std::shared_ptr<platform::TextField>& usernameTextField() const { return usernameTextField_; }
  const std::shared_ptr<platform::TextField>& passwordTextField() const { return passwordTextField_; }
  const std::shared_ptr<platform::Switch>& autoLoginSwitch() const { return autoLoginSwitch_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath&) override { return false; }

 private:
  std::shared_ptr<platform::TextField> usernameTextField_;
  std::shared_ptr<platform::TextField> passwordTextField_;
  std::shared_ptr<platform::Switch> autoLoginSwitch_;
  std::shared_ptr<StelCallbackBridge::PendingLogin> pendingLogin_;
  std::string sentUsername_;
};
