/*
 * Shows the login form and carries one login at a time from the fields to the application's
 * delegate. viewDidLoad() makes the rows, viewWillAppear() fills them from the shared settings,
 * and authenticate() sends the trimmed text and puts up a waiting view. authenticateResult() ends
 * the attempt: success saves the settings and moves on to the main view, failure leaves the form
 * for another try. The delegate is held weakly, so a step that needs it locks it first and does
 * without when it is gone.
 */
#include "nas-app/AccountView.h"

#include "Log.h"
#include "client/stel.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/TrimmedText.h"
#include "ui/BarButtonItem.h"

std::shared_ptr<AccountView> AccountView::create(std::weak_ptr<CommonDelegate> appDelegate) {
  return std::make_shared<AccountView>(std::move(appDelegate));
}

AccountView::AccountView(std::weak_ptr<CommonDelegate> appDelegate) : appDelegate_(std::move(appDelegate)) {}

std::shared_ptr<platform::TableView> AccountView::tableView() {
  // The cast holds because loadView() sets a TableView as the view.
  return std::static_pointer_cast<platform::TableView>(view());
}

void AccountView::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect{{0, 0}, {320, 460}},
                                                     platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

void AccountView::viewDidLoad() {
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  const Common& common = delegate->common();
  setTitle(common.localized("Username_password"));
  usernameTextField_ = accountform::makeTextField(common, "Username");
  usernameTextField_->setKeyboardType(platform::KeyboardType::Email);
  passwordTextField_ = accountform::makePasswordField(common, "Password");
  autoLoginSwitch_ = accountform::makeSwitch();
  cells_[kUsernameRow] = accountform::makeTextFieldCell(usernameTextField_);
  cells_[kPasswordRow] = accountform::makeTextFieldCell(passwordTextField_);
  cells_[kSavePasswordRow] = accountform::makeSwitchCell(common, "Save_password", autoLoginSwitch_);

  const auto table = tableView();
  table->setScrollEnabled(false);
  const auto form = std::static_pointer_cast<AccountView>(shared_from_this());
  table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(form));
  table->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(form));

  // The buttons belong to this form's navigation item, so a strong capture would keep the form
  // alive through its own buttons.
  std::weak_ptr<AccountView> weak = form;
  navigationItem().setTitle(common.localized("Login"));
  navigationItem().setRightBarButtonItem(platform::BarButtonItem::withTitle(
      common.localized("Login"), platform::BarButtonItemStyle::Done, [weak] {
        if (const auto self = weak.lock()) self->saveButtonPressed();
      }));
  navigationItem().setLeftBarButtonItem(platform::BarButtonItem::withTitle(
      common.localized("Register"), platform::BarButtonItemStyle::Bordered, [weak] {
        if (const auto self = weak.lock()) self->registerButtonPressed();
      }));
}

void AccountView::viewWillAppear(bool) {
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  const Common& common = delegate->common();
  usernameTextField_->setText(common.username);
  passwordTextField_->setText("");
  // The switch goes back on at each appearance, whatever the user last chose.
  autoLoginSwitch_->setOn(true);
  tableView()->reloadData();
  if (common.localDeviceAvailableStatus == 1) delegate->showLocalDeviceAvailableAlert();
}

void AccountView::viewDidAppear(bool) {
  // The focus needs the fields in the window, which they are only now.
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  const Common& common = delegate->common();
  tableView()->layoutIfNeeded();
  // With the username "user1" known and no saved password the focus goes to the password; with an
  // empty username, or a saved password, it goes to the username.
  if (!common.savePassword && !common.username.empty())
    passwordTextField_->becomeFirstResponder();
  else
    usernameTextField_->becomeFirstResponder();
}

std::shared_ptr<platform::TableViewCell> AccountView::cellForRow(platform::TableView&, const platform::IndexPath& row) {
  return row.row >= 0 && row.row < kRowCount ? cells_[row.row] : nullptr;
}

void AccountView::registerButtonPressed() {
  if (const auto delegate = appDelegate_.lock()) delegate->showRegistrationView();
}

void AccountView::authenticate() {
  const auto delegate = appDelegate_.lock();
  // A set pendingLogin_ means a login is still running, so a second press sends nothing.
  if (!delegate || pendingLogin_) return;
  platform::Log::write("serverUrl: " + delegate->common().getServerUrl());
  const std::string username = trimmedText(usernameTextField_->text());
  const std::string password = trimmedText(passwordTextField_->text());
  const int remember = autoLoginSwitch_->isOn() ? 1 : 0;
  delegate->setIsConfigurationReady(false);
  // Kept so that the result stores the name that was sent, not what the field holds by then.
  sentUsername_ = username;
  // Registered before the request is handed over, so that the result finds this form waiting.
  pendingLogin_ = StelCallbackBridge::expectLogin(std::static_pointer_cast<AccountView>(shared_from_this()));
  // The strings are captured by value, so c_str() stays valid whenever the request runs.
  delegate->runAccountRequest([username, password, remember] {
    stelLogin(username.c_str(), password.c_str(), remember, &StelCallbackBridge::authenticateResultCallback);
    stelSetConfigurationReadyCallback(&StelCallbackBridge::configurationReadyCallback);
    stelSetLanDeviceActiveCallback(&StelCallbackBridge::lanDeviceActiveCallback);
    stelSetLocalDeviceAvailableCallback(&StelCallbackBridge::localDeviceAvailableCallback);
  });
  waiting_.show(*this, delegate->localized("Please_wait_"));
}

void AccountView::authenticateResult(int status, const std::string& rememberMe) {
  // Cleared before the delegate check and the status, so that a failed login can be tried again.
  pendingLogin_.reset();
  waiting_.hide();
  const auto delegate = appDelegate_.lock();
  if (!delegate) return;
  Common& common = delegate->common();
  if (status != 0) {
    common.isLoggedIn = false;
    delegate->showAlertForLoginStatus(status);
    return;
  }
  common.isLoggedIn = true;
  common.username = sentUsername_;
  // Needs both the switch and a cookie: with the switch on but an empty cookie, savePassword
  // becomes false and the form's next appearance puts the focus on the password.
  const bool remember = autoLoginSwitch_->isOn() && !rememberMe.empty();
  common.savePassword = remember;
  common.rememberMeCookie = remember ? rememberMe : "";
  common.saveSettings();
  delegate->hideAccountView();
  delegate->showMainView();
}
