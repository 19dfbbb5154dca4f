/*
 * Runs the registration form: builds its rows, checks the input, sends the registration and, if
 * that succeeds, logs the new user in. registerUser validates field by field and hands the request
 * to the navigator; the reply reaches registerResult, which reports a failure or starts the login
 * whose reply arrives in authenticateResult. registering_ and pendingLogin_ guard these two
 * phases, so another tap on Register meanwhile starts nothing. The password is kept in a member
 * between them because its field is cleared before the login is sent.
 */
#include "nas-app/screens/RegistrationView.h"

#include "platform/Regex.h"
#include "nas/client/stel.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"

namespace {

// What the service's refusals mean for the form: the message and the field
// to mark (-1: none).
struct RegisterFailure {
  const char* messageKey;
  int field;
};

// Some statuses share an outcome (3 and 5, 4 and 6), and an unknown one gets the general message
// with no field marked. Status 0 means success and is handled by registerResult before it gets
// here.
RegisterFailure failureFor(int status) {
  switch (status) {
    case 1:
      return {"Register_failed_msg", -1};
    case 2:
      return {"Register_error_msg", -1};
    case 3:
      return {"Register_email_invalid", RegistrationView::kEmailRow};
    case 4:
      return {"Register_email_taken", RegistrationView::kEmailRow};
    case 5:
      return {"Register_email_invalid", RegistrationView::kEmailRow};
    case 6:
      return {"Register_email_taken", RegistrationView::kEmailRow};
    case 7:
      return {"Register_password_invalid", RegistrationView::kPasswordRow};
    case 8:
      return {"Register_firstname_invalid", RegistrationView::kFirstnameRow};
    case 9:
      return {"Register_lastname_invalid", RegistrationView::kLastnameRow};
    default:
      return {"Register_unexpected_error_msg", -1};
  }
}

}  // namespace

std::shared_ptr<RegistrationView> RegistrationView::create(std::weak_ptr<Navigator> navigator, Common& common) {
  auto view = std::make_shared<RegistrationView>(std::move(navigator), common);
  // The client's callbacks are plain functions without a context argument, so the bridge has to
  // know which view the replies belong to.
  StelCallbackBridge::setRegistrationView(view);
  return view;
}

RegistrationView::RegistrationView(std::weak_ptr<Navigator> navigator, Common& common)
    : AccountFormView(std::move(navigator), common) {}

void RegistrationView::viewDidLoad() {
  const auto delegate = navigator();
  if (!delegate) return;
  const Common& common = this->common();
  fields_[kFirstnameRow] = accountform::makeTextField(common, "Firstname");
  fields_[kLastnameRow] = accountform::makeTextField(common, "Lastname");
  fields_[kEmailRow] = accountform::makeTextField(common, "Email");
  fields_[kEmailRow]->setKeyboardType(platform::KeyboardType::Email);
  fields_[kPasswordRow] = accountform::makePasswordField(common, "Password");
  fields_[kConfirmRow] = accountform::makePasswordField(common, "Confirm_password");
  std::vector<std::shared_ptr<platform::TableViewCell>> rows;
  // The rows follow the order of fields_, so a field's index is also its row number.
  // willDisplayCell relies on this when it looks up failedFields_.
  for (const auto& field : fields_) rows.push_back(accountform::makeTextFieldCell(field));
  acceptTermsSwitch_ = accountform::makeSwitch();
  auto termsCell = accountform::makeSwitchCell(common, "Accept_terms", acceptTermsSwitch_);
  termsCell->nameLabel()->setFont(common.boldFontOfSize(16));
  rows.push_back(termsCell);
  setRows(std::move(rows));

  setTitle(common.localized("Register"));
  navigationItem().setRightBarButtonItem(
      barButton(common, "Register", platform::BarButtonItemStyle::Done, &RegistrationView::saveButtonPressed));
}

void RegistrationView::viewWillAppear(bool) {
  const auto delegate = navigator();
  if (!delegate) return;
  fields_[kFirstnameRow]->setText("");
  fields_[kPasswordRow]->setText("");
  acceptTermsSwitch_->setOn(false);
  tableView()->reloadData();
  if (common().localDeviceAvailableStatus == 1) delegate->showLocalDeviceAvailableAlert();
}

void RegistrationView::viewDidAppear(bool) {
  tableView()->layoutIfNeeded();
  fields_[kFirstnameRow]->becomeFirstResponder();
}

void RegistrationView::willDisplayCell(platform::TableView&, platform::TableViewCell& cell,
                                       const platform::IndexPath& row) {
  // Remembers the normal colour from the first cell displayed, before any cell has been tinted, so
  // that a corrected field can get it back.
  if (!bgColor_) bgColor_ = cell.backgroundColor();
  // The terms row has no entry in failedFields_ and is never tinted.
  if (row.row >= kTextFieldCount) return;
  const auto delegate = navigator();
  if (failedFields_[row.row] && delegate)
    cell.setBackgroundColor(common().lightRedColor());
  else
    cell.setBackgroundColor(*bgColor_);
}

void RegistrationView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  table.deselectRow(row, false);
  if (row.row != kTermsRow) return;
  if (const auto delegate = navigator()) delegate->showTermsView();
}

void RegistrationView::alertFailure(const std::string& messageKey) {
  if (const auto delegate = navigator())
    delegate->alertWithTitle(common().localized("Register_failed_title"), common().localized(messageKey));
}

bool RegistrationView::isValidEmail(const std::string& text) {
  // Compiled once, on first use. Should the expression fail to compile, every address counts as
  // invalid.
  static const auto expression = platform::Regex::compile(kEmailExpression);
  return expression && expression->matchesWhole(text);
}

void RegistrationView::markTextFieldAtIndex(int index, bool on) {
  if (index < 0 || index >= kTextFieldCount) return;
  failedFields_[index] = on;
  // The reload makes willDisplayCell repaint the rows. Before the view is loaded only the flag is
  // stored.
  if (isViewLoaded()) tableView()->reloadData();
}

// Returns the trimmed text, or nothing after marking the field and showing an alert. An empty
// email reports errorKey, a malformed one "Register_email_invalid". Success clears a mark left by
// an earlier attempt.
std::optional<std::string> RegistrationView::validateTextField(const platform::TextField& field, int index,
                                                               const std::string& errorKey, bool asEmail) {
  const std::string text = trimmedText(field.text());
  if (text.empty() || (asEmail && !isValidEmail(text))) {
    markTextFieldAtIndex(index, true);
    alertFailure(text.empty() ? errorKey : "Register_email_invalid");
    return std::nullopt;
  }
  markTextFieldAtIndex(index, false);
  return text;
}

bool RegistrationView::compareConfirm(const platform::TextField& confirm, const std::string& password) {
  // The password passed in was trimmed by validateTextField, so the confirmation is trimmed too
  // before they are compared.
  const std::string text = trimmedText(confirm.text());
  if (!text.empty() && text == password) {
    markTextFieldAtIndex(kConfirmRow, false);
    return true;
  }
  markTextFieldAtIndex(kConfirmRow, true);
  alertFailure("Password_not_match");
  return false;
}

void RegistrationView::registerUser() {
  const auto delegate = navigator();
  if (!delegate || registering_ || pendingLogin_) return;
  // The checks stop at the first failure, so one tap raises one alert, and the marks of later
  // fields stay as they were.
  const auto firstname = validateTextField(*fields_[kFirstnameRow], kFirstnameRow, "Register_firstname_empty", false);
  if (!firstname) return;
  const auto lastname = validateTextField(*fields_[kLastnameRow], kLastnameRow, "Register_lastname_empty", false);
  if (!lastname) return;
  const auto email = validateTextField(*fields_[kEmailRow], kEmailRow, "Register_email_empty", true);
  if (!email) return;
  const auto password = validateTextField(*fields_[kPasswordRow], kPasswordRow, "Password_empty", false);
  if (!password) return;
  if (!compareConfirm(*fields_[kConfirmRow], *password)) return;
  if (!acceptTermsSwitch_->isOn()) {
    alertFailure("Terms_not_checked");
    return;
  }
  // Set before the request goes out, because registerResult drops a reply that arrives while this
  // is false.
  registering_ = true;
  registeredPassword_ = *password;
  sentEmail_ = *email;
  // The task may run later, once the client is set up, so it carries its own copies of the strings
  // and needs neither the fields nor the view.
  const std::string first = *firstname, last = *lastname, mail = *email, pass = *password;
  delegate->runAccountRequest([first, last, mail, pass] {
    stelRegisterUser(first.c_str(), last.c_str(), mail.c_str(), pass.c_str(),
                     &StelCallbackBridge::registerResultCallback);
  });
  waiting_.show(*this, common().localized("Please_wait_"));
}

void RegistrationView::registerResult(int status, const std::string& username) {
  // Drops a reply nobody is waiting for, such as a second one for the same request.
  if (!registering_) return;
  registering_ = false;
  const auto delegate = navigator();
  if (!delegate) return;
  if (status != 0) {
    waiting_.hide();
    handleRegisterResult(status);
    return;
  }
  // Only the fields are emptied; registeredPassword_ still holds the password for the login below.
  // The waiting view stays up, as the login follows directly.
  fields_[kPasswordRow]->setText("");
  fields_[kConfirmRow]->setText("");
  delegate->setIsConfigurationReady(false);
  // If the service returns no user name, the email address that was sent serves as the login name.
  loginName_ = username.empty() ? sentEmail_ : username;
  const std::string name = loginName_, password = registeredPassword_;
  // Held until authenticateResult resets it; while it is set, registerUser refuses to start.
  pendingLogin_ =
      StelCallbackBridge::expectRegisterLogin(std::static_pointer_cast<RegistrationView>(shared_from_this()));
  delegate->runAccountRequest([name, password] {
    stelLogin(name.c_str(), password.c_str(), 0, &StelCallbackBridge::registerLoginResultCallback);
    stelSetConfigurationReadyCallback(&StelCallbackBridge::configurationReadyCallback);
    stelSetLanDeviceActiveCallback(&StelCallbackBridge::lanDeviceActiveCallback);
    stelSetLocalDeviceAvailableCallback(&StelCallbackBridge::localDeviceAvailableCallback);
  });
}

void RegistrationView::handleRegisterResult(int status) {
  const RegisterFailure failure = failureFor(status);
  // The password was refused, so both entries are emptied and have to be typed again.
  if (status == 7) {
    fields_[kPasswordRow]->setText("");
    fields_[kConfirmRow]->setText("");
  }
  // Failures that belong to no single field carry -1 and only raise the alert.
  if (failure.field >= 0) markTextFieldAtIndex(failure.field, true);
  alertFailure(failure.messageKey);
}

void RegistrationView::authenticateResult(int status, const std::string&) {
  // Released first, so the form accepts a new attempt by the time the login's outcome is handled.
  pendingLogin_.reset();
  loginFinished(status, loginName_, "");
}
