/*
 * Builds the login form as table rows, refills it before it appears, and turns a press on "Login"
 * into a request to the client library. The delegate runs that request, the bridge brings the
 * answer to authenticateResult, and pendingLogin_ marks the time between the two. The view must
 * load before the other steps, because they use the fields made there.
 */
#include "nas-app/screens/AccountView.h"

#include "platform/Log.h"
#include "nas/client/stel.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"

std::shared_ptr<AccountView> AccountView::create(std::weak_ptr<Navigator> navigator, Common& common) {
  return std::make_shared<AccountView>(std::move(navigator), common);
}

AccountView::AccountView(std::weak_ptr<Navigator> navigator, Common& common)
    : AccountFormView(std::move(navigator), common) {}

// Without a delegate the fields stay null. viewWillAppear, viewDidAppear and authenticate
// therefore check the delegate before they touch a field.
void AccountView::viewDidLoad() {
  const auto delegate = navigator();
  if (!delegate) return;
  const Common& common = this->common();
  setTitle(common.localized("Username_password"));
  usernameTextField_ = accountform::makeTextField(common, "Username");
  usernameTextField_->setKeyboardType(platform::KeyboardType::Email);
  passwordTextField_ = accountform::makePasswordField(common, "Password");
  autoLoginSwitch_ = accountform::makeSwitch();
  // The order must match the Row enum: 0 is the user name, 1 the password, 2 the switch.
  setRows({accountform::makeTextFieldCell(usernameTextField_), accountform::makeTextFieldCell(passwordTextField_),
           accountform::makeSwitchCell(common, "Save_password", autoLoginSwitch_)});
  tableView()->setScrollEnabled(false);

  navigationItem().setTitle(common.localized("Login"));
  navigationItem().setRightBarButtonItem(
      barButton(common, "Login", platform::BarButtonItemStyle::Done, &AccountView::saveButtonPressed));
  navigationItem().setLeftBarButtonItem(
      barButton(common, "Register", platform::BarButtonItemStyle::Bordered, &AccountView::registerButtonPressed));
}

void AccountView::viewWillAppear(bool) {
  const auto delegate = navigator();
  if (!delegate) return;
  const Common& common = this->common();
  usernameTextField_->setText(common.username);
  passwordTextField_->setText("");
  autoLoginSwitch_->setOn(true);
  tableView()->reloadData();
  if (common.localDeviceAvailableStatus == 1) delegate->showLocalDeviceAvailableAlert();
}

void AccountView::viewDidAppear(bool) {
  // The focus needs the fields in the window, which they are only now.
  const auto delegate = navigator();
  if (!delegate) return;
  const Common& common = this->common();
  tableView()->layoutIfNeeded();
  // A stored name with savePassword off leaves just the password to type. An empty name, or
  // savePassword on, puts the focus in the name field.
  if (!common.savePassword && !common.username.empty())
    passwordTextField_->becomeFirstResponder();
  else
    usernameTextField_->becomeFirstResponder();
}

void AccountView::registerButtonPressed() {
  if (const auto delegate = navigator()) delegate->showRegistrationView();
}

void AccountView::authenticate() {
  const auto delegate = navigator();
  // A second press while a login is pending does nothing; authenticateResult drops the ticket and
  // so permits the next try.
  if (!delegate || pendingLogin_) return;
  platform::Log::write("serverUrl: " + common().getServerUrl());
  const std::string username = trimmedText(usernameTextField_->text());
  const std::string password = trimmedText(passwordTextField_->text());
  const int remember = autoLoginSwitch_->isOn() ? 1 : 0;
  delegate->setIsConfigurationReady(false);
  // Kept apart from the field, whose text may differ by the time the result arrives.
  sentUsername_ = username;
  pendingLogin_ = StelCallbackBridge::expectLogin(std::static_pointer_cast<AccountView>(shared_from_this()));
  // The strings are captured by value, so the c_str() pointers hold during stelLogin even if this
  // runs after authenticate has returned.
  delegate->runAccountRequest([username, password, remember] {
    stelLogin(username.c_str(), password.c_str(), remember, &StelCallbackBridge::authenticateResultCallback);
    stelSetConfigurationReadyCallback(&StelCallbackBridge::configurationReadyCallback);
    stelSetLanDeviceActiveCallback(&StelCallbackBridge::lanDeviceActiveCallback);
    stelSetLocalDeviceAvailableCallback(&StelCallbackBridge::localDeviceAvailableCallback);
  });
  waiting_.show(*this, common().localized("Please_wait_"));
}

void AccountView::authenticateResult(int status, const std::string& rememberMe) {
  pendingLogin_.reset();
  loginFinished(status, sentUsername_, autoLoginSwitch_->isOn() ? rememberMe : "");
}
