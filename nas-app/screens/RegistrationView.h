// The registration form: first name, last name, e-mail, password, its
// confirmation and "Accept_terms" (choosing that row opens the terms). It
// checks the fields in that order and stops at the first failure, marking
// the field and alerting; a registration the service accepts is followed
// by a login with the name the service gave and exactly the (trimmed)
// password that was registered, without remembering it.
//
// Invariants (main thread): failedFields() has one flag per text field; a
// marked field's row shows Common's lightRedColor, the others the form's
// normal row colour. The waiting view shows from the registration until
// its login's result (or the registration's failure).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "nas-app/screens/AccountForm.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "platform/ui/Color.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class Navigator;

class RegistrationView : public AccountFormView, public StelRegistrationReceiver {
 public:
  enum Row { kFirstnameRow, kLastnameRow, kEmailRow, kPasswordRow, kConfirmRow, kTermsRow };
  static constexpr int kTextFieldCount = 5;
  static constexpr const char* kEmailExpression = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}";

  // Made and registered as the receiver of the registration's results.
  static std::shared_ptr<RegistrationView> create(std::weak_ptr<Navigator> navigator, Common& common);
  explicit RegistrationView(std::weak_ptr<Navigator> navigator, Common& common);

  std::string kind() const override { return "RegistrationView"; }

  void registerUser();
  void saveButtonPressed() { registerUser(); }
  // The trimmed text, or none after marking the field and alerting
  // `errorKey` (empty) or "Register_email_invalid" (asEmail, not an address).
  std::optional<std::string> validateTextField(const platform::TextField& field, int index, const std::string& errorKey,
                                               bool asEmail);
  bool compareConfirm(const platform::TextField& confirm, const std::string& password);
  void markTextFieldAtIndex(int index, bool on);
  static bool isValidEmail(const std::string& text);
  void registerResult(int status, const std::string& username) override;
  void handleRegisterResult(int status);
  void authenticateResult(int status, const std::string& rememberMe) override;

  const std::shared_ptr<platform::TextField>& textField(int index) const { return fields_[index]; }
  const std::shared_ptr<platform::Switch>& acceptTermsSwitch() const { return acceptTermsSwitch_; }
  const std::array<bool, kTextFieldCount>& failedFields() const { return failedFields_; }
  const std::optional<platform::Color>& bgColor() const { return bgColor_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void willDisplayCell(platform::TableView&, platform::TableViewCell& cell, const platform::IndexPath& row) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath& row) override { return row.row == kTermsRow; }
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

 private:
  void alertFailure(const std::string& messageKey);

  std::array<std::shared_ptr<platform::TextField>, kTextFieldCount> fields_;
  std::shared_ptr<platform::Switch> acceptTermsSwitch_;
  std::array<bool, kTextFieldCount> failedFields_{};
  std::optional<platform::Color> bgColor_;
  std::shared_ptr<StelCallbackBridge::PendingLogin> pendingLogin_;
  std::string registeredPassword_;
  std::string sentEmail_;
  std::string loginName_;
  bool registering_ = false;
};
