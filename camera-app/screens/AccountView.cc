/*
 * Runs a login as two requests, authenticate and then getCameras, and carries an Attempt through
 * both replies so that a late one can be told from the running one. The settings and the session
 * are stored between the two requests. The list's reply ends the attempt and leaves the screen by
 * way of the navigator, differently for the standalone and the pushed form. The fields are built
 * in viewDidLoad and refilled from the navigator at each showing.
 */
#include "camera-app/screens/AccountView.h"

#include <utility>

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "ui-common/CellTextField.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"

namespace {

// A camera list the service did not give: no reply, not an object, or its
// own failure status.
bool cameraListFailed(const std::optional<platform::Value>& reply) {
  // An object without "status" counts as a list that was given, since an empty optional does not
  // equal "ERROR". The first two tests must stay in front, as the third reads through the reply.
  return !reply || !reply->isObject() || reply->getString("status") == std::optional<std::string>("ERROR");
}

}  // namespace

std::shared_ptr<AccountView> AccountView::create(std::weak_ptr<AccountNavigator> navigator, bool standalone) {
  return std::make_shared<AccountView>(std::move(navigator), standalone);
}

AccountView::AccountView(std::weak_ptr<AccountNavigator> navigator, bool standalone)
    : navigator_(std::move(navigator)), standalone_(standalone) {}

// Builds one of two view trees. Pushed, the table itself is the view and navigationBar_ stays
// null, so later code may touch that bar only when standalone_ is set.
void AccountView::loadView() {
  tableView_ = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 460), platform::TableViewStyle::kGrouped);
  tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  if (!standalone_) {
    setView(tableView_);
    return;
  }
  // The standalone form is the window's root, so it brings its own bar.
  auto page = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 480));
  page->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  navigationBar_ = std::make_shared<platform::NavigationBar>(
      platform::Rect(0, 0, kBarWidth, platform::NavigationBar::kHeight));
  // The bar's height is added to the top and taken from the height, so the table still ends at
  // 480.
  tableView_->setFrame(platform::Rect(0, platform::NavigationBar::kHeight, 320, 480 - platform::NavigationBar::kHeight));
  page->addSubview(tableView_);
  page->addSubview(navigationBar_);
  setView(page);
}

std::shared_ptr<platform::TextField> AccountView::makeTextField(const std::string& placeholderKey) const {
  const CameraLook& look = CameraLook::shared();
  auto field = std::make_shared<platform::TextField>();
  field->setBorderStyle(platform::TextBorderStyle::None);
  field->setTextColor(look.textColor());
  field->setFont(look.fontOfSize(kFieldFontSize));
  field->setBackgroundColor(platform::Color::clear());
  field->setKeyboardType(platform::KeyboardType::Default);
  field->setReturnKeyType(platform::ReturnKeyType::Done);
  field->setPlaceholder(cameraText(placeholderKey));
  return field;
}

void AccountView::viewDidLoad() {
  setTitle(cameraText("Username_password"));
  usernameTextField_ = makeTextField("Username");
  passwordTextField_ = makeTextField("Password");
  passwordTextField_->setSecure(true);
  passwordTextField_->setClearsOnBeginEditing(true);
  savePasswordSwitch_ = std::make_shared<platform::Switch>();

  // Emptied first, because cellForRow finds cells by position and a second load would otherwise
  // append behind the old ones.
  cells_.clear();
  // The order of the cells must match Row: user name 0, password 1, switch 2. numberOfRows
  // promises kRowCount, 3, whatever is in cells_.
  for (const auto& field : {usernameTextField_, passwordTextField_}) {
    auto cell = std::make_shared<uicommon::CellTextField>(kTextFieldCellId);
    cell->setView(field);
    cells_.push_back(cell);
  }
  auto rememberCell = std::make_shared<uicommon::DisplayCell>(kDisplayCellId);
  rememberCell->nameLabel()->setText(cameraText("Remember_me"));
  rememberCell->setView(savePasswordSwitch_);
  cells_.push_back(rememberCell);

  const auto self = std::static_pointer_cast<AccountView>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  tableView_->setScrollEnabled(false);

  // The screen owns its bar, the bar its button and the button this action; a strong pointer here
  // would close that circle and keep the screen alive.
  std::weak_ptr<AccountView> weak = self;
  auto press = [weak] {
    if (const auto screen = weak.lock()) screen->saveButtonPressed();
  };
  if (standalone_) {
    auto item = std::make_shared<platform::NavigationItem>(cameraText("Login"));
    item->setRightBarButtonItem(
        platform::BarButtonItem::withTitle(cameraText("Login"), platform::BarButtonItemStyle::Done, press));
    navigationBar_->setItems({item});
  } else {
    navigationItem().setRightBarButtonItem(
        platform::BarButtonItem::withTitle(cameraText("Save"), platform::BarButtonItemStyle::Done, press));
  }
}

// Hands out the same cell objects each time instead of making new ones, so the fields keep their
// text when the table reloads. A row outside cells_ gives null.
std::shared_ptr<platform::TableViewCell> AccountView::cellForRow(platform::TableView&, const platform::IndexPath& row) {
  return row.section == 0 && row.row >= 0 && row.row < static_cast<int>(cells_.size()) ? cells_[row.row] : nullptr;
}

void AccountView::viewWillAppear(bool) {
  // A login still running from an earlier showing no longer counts.
  endAttempt();
  const auto navigator = navigator_.lock();
  // Each showing replaces what was typed before with the stored name and an empty password. With
  // the navigator gone the name is empty and the switch off.
  usernameTextField_->setText(navigator ? navigator->username() : std::string());
  passwordTextField_->setText("");
  savePasswordSwitch_->setOn(navigator && navigator->savePassword());
  tableView_->reloadData();
}

void AccountView::viewDidAppear(bool) {
  // The focus needs the fields in the window, which they are only now.
  const auto navigator = navigator_.lock();
  tableView_->layoutIfNeeded();
  // The password gets the focus just when the name is already filled in and the password is what
  // is missing; in the pushed form the user name has it in all cases.
  if (standalone_ && navigator && !navigator->savePassword() && !navigator->username().empty())
    passwordTextField_->becomeFirstResponder();
  else
    usernameTextField_->becomeFirstResponder();
}

bool AccountView::isWaiting() const {
  // The superview is the only record of waiting, so there is no flag to keep in step. isViewLoaded
  // is asked before view() is touched.
  return waitingModalView_ && waitingModalView_->isViewLoaded() && waitingModalView_->view()->superview();
}

void AccountView::authenticate() {
  const auto navigator = navigator_.lock();
  // The fields exist only once the view is loaded, and a second press while a login runs is
  // dropped here.
  if (!navigator || pending_ || !isViewLoaded()) return;
  // Set before the request goes out, together with the new number, so that even a reply given
  // during the call below would count as current.
  pending_ = true;
  // Name and switch are copied at the press: the user can change both before the reply, and what
  // gets stored must be what was sent. The password is left out of the copy.
  const Attempt attempt{++attemptNumber_, usernameTextField_->text(), savePasswordSwitch_->isOn()};
  showWaiting(navigator->window());
  std::weak_ptr<AccountView> weak = std::static_pointer_cast<AccountView>(shared_from_this());
  navigator->authenticate(attempt.username, passwordTextField_->text(), attempt.rememberMe,
                          [weak, attempt](std::optional<platform::Value> reply) {
                            if (const auto screen = weak.lock()) screen->authenticateResult(attempt, reply);
                          });
}

void AccountView::authenticateResult(const Attempt& attempt, const std::optional<platform::Value>& reply) {
  // If login 1 was ended by a new showing and login 2 runs, pending_ is true again, but 1 is not 2
  // and the old reply is dropped.
  if (!isCurrent(attempt)) return;
  const auto navigator = navigator_.lock();
  if (!navigator) return endAttempt();
  // Asked before the status is judged, so that a maintenance reply does not end in the alert about
  // a wrong password.
  if (navigator->handleMaintenance(reply)) {
    // The maintenance screen is the root now; nothing may stay over it.
    endAttempt();
    return;
  }
  // Stricter than cameraListFailed: a missing status fails too. No reply at all leads to the same
  // alert as a refused password.
  if (!reply || !reply->isObject() || reply->getString("status") != std::optional<std::string>("OK")) {
    endAttempt();
    navigator->showAlert(cameraText("No_access"), cameraText("Invalid_username_password"), cameraText("OK"));
    return;
  }
  navigator->setUsername(attempt.username);
  navigator->setSavePassword(attempt.rememberMe);
  const std::string cookie = reply->getString("rememberMeCookie").value_or("");
  if (attempt.rememberMe && !cookie.empty())
    navigator->setRememberMeCookie(cookie);
  else
    navigator->forgetRememberMeCookie();
  // Comes after the setters and the cookie choice, because it writes what they have just put in
  // place.
  navigator->saveSettings();
  navigator->setSubscriptionValidToFromString(reply->getString("subscriptionValidTo").value_or(""));
  navigator->setSessionId(reply->getString("sessionId").value_or(""));
  // The attempt is not ended here: pending_ and the waiting view last through the second request,
  // and the same attempt is checked again at its reply.
  std::weak_ptr<AccountView> weak = std::static_pointer_cast<AccountView>(shared_from_this());
  navigator->getCameras([weak, attempt](std::optional<platform::Value> list) {
    if (const auto screen = weak.lock()) screen->getCamerasResult(attempt, list);
  });
}

void AccountView::getCamerasResult(const Attempt& attempt, const std::optional<platform::Value>& reply) {
  if (!isCurrent(attempt)) return;
  // Ended before any move or alert, so the waiting view is off the window by then and a new login
  // can start.
  endAttempt();
  const auto navigator = navigator_.lock();
  if (!navigator) return;
  // The standalone form passes even a failed list on, as the navigator's own handler deals with
  // it; the root is changed back first.
  if (standalone_) {
    navigator->hideAccountView();
    navigator->getCamerasResult(reply);
    return;
  }
  // A failed list must not empty the account the camera screen shows.
  if (cameraListFailed(reply)) {
    navigator->communicationProblem();
    return;
  }
  navigator->reloadWithConfiguration(*reply);
  navigator->popToCameraView(true);
}

// Leaves attemptNumber_ alone: with pending_ false no attempt is current, and the next login
// raises the number. It may be called with no login running, as viewWillAppear does.
void AccountView::endAttempt() {
  pending_ = false;
  if (isWaiting()) waitingModalView_->view()->removeFromSuperview();
}

void AccountView::showWaiting(const std::shared_ptr<platform::Window>& window) {
  // Made once and kept, so later logins put the same view back. Without a window the login still
  // runs, with nothing shown over it.
  if (!waitingModalView_) {
    waitingModalView_ = std::make_shared<uicommon::WaitingModalView>();
    waitingModalView_->setTransparentBackground(true);
    waitingModalView_->setMessage(cameraText("Please_wait_"));
  }
  if (!window) return;
  window->addSubview(waitingModalView_->view());
  // The view was added to the window by hand, so its controller is told by hand as well.
  waitingModalView_->viewWillAppear(false);
}
