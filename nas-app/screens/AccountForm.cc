/*
 * Makes the parts the account screens are put together from and carries a login's answer into the
 * application. A screen builds its fields and cells with the helpers and passes the cells to
 * setRows, after which the table asks the form for its rows. FormWaiting covers the form during a
 * request; loginFinished takes it off, writes the result to Common and tells the Navigator what to
 * show next.
 */
#include "nas-app/screens/AccountForm.h"

#include <utility>

#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "platform/ui/Color.h"

namespace accountform {

std::shared_ptr<platform::TextField> makeTextField(const Common& common, const std::string& placeholderKey) {
  auto field = std::make_shared<platform::TextField>();
  field->setBorderStyle(platform::TextBorderStyle::None);
  field->setTextColor(common.textColor());
  field->setFont(common.fontOfSize(20));
  field->setBackgroundColor(platform::Color::clear());
  field->setKeyboardType(platform::KeyboardType::Default);
  field->setReturnKeyType(platform::ReturnKeyType::Done);
  field->setPlaceholder(common.localized(placeholderKey));
  return field;
}

std::shared_ptr<platform::TextField> makePasswordField(const Common& common, const std::string& placeholderKey) {
  auto field = makeTextField(common, placeholderKey);
  field->setSecure(true);
  field->setClearsOnBeginEditing(true);
  return field;
}

std::shared_ptr<uicommon::CellTextField> makeTextFieldCell(const std::shared_ptr<platform::TextField>& field) {
  auto cell = std::make_shared<uicommon::CellTextField>(kTextFieldCellId);
  cell->setView(field);
  return cell;
}

std::shared_ptr<platform::Switch> makeSwitch() { return std::make_shared<platform::Switch>(); }

std::shared_ptr<uicommon::DisplayCell> makeSwitchCell(const Common& common, const std::string& nameKey,
                                                      const std::shared_ptr<platform::Switch>& control) {
  auto cell = std::make_shared<uicommon::DisplayCell>(kSwitchCellId);
  cell->nameLabel()->setText(common.localized(nameKey));
  cell->setView(control);
  return cell;
}

void FormWaiting::show(platform::ViewController& form, const std::string& message) {
  if (!waiting_) waiting_ = std::make_shared<uicommon::WaitingModalView>();
  waiting_->setMessage(message);
  const auto view = waiting_->view();
  // Takes the form's size as it is now, at every show, since the same waiting view is used again.
  view->setFrame(form.view()->bounds());
  form.view()->addSubview(view);
  // Called by hand, because the view is added as a plain subview and no container presents its
  // controller.
  waiting_->viewWillAppear(false);
}

void FormWaiting::hide() {
  // Asks isViewLoaded first, so that hiding before any show does not load a view just to remove
  // it.
  if (waiting_ && waiting_->isViewLoaded()) waiting_->view()->removeFromSuperview();
}

bool FormWaiting::isShown() const { return waiting_ && waiting_->isViewLoaded() && waiting_->view()->superview(); }

}  // namespace accountform

// Takes a reference but keeps shared ownership, so `common` must already be held by a shared_ptr;
// otherwise shared_from_this throws.
AccountFormView::AccountFormView(std::weak_ptr<Navigator> navigator, Common& common)
    : navigator_(std::move(navigator)), common_(common.shared_from_this()) {}

std::shared_ptr<platform::TableView> AccountFormView::tableView() {
  // The unchecked cast holds because loadView sets a TableView; an override must do the same.
  return std::static_pointer_cast<platform::TableView>(view());
}

void AccountFormView::loadView() {
  auto table =
      std::make_shared<platform::TableView>(platform::Rect{{0, 0}, {320, 460}}, platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

std::shared_ptr<platform::TableViewCell> AccountFormView::cellForRow(platform::TableView&,
                                                                     const platform::IndexPath& row) {
  // The cells are kept by the form and handed out by position, so a typed text or a switch stays
  // with its row. A row out of range gives null.
  return row.row >= 0 && row.row < static_cast<int>(cells_.size()) ? cells_[row.row] : nullptr;
}

void AccountFormView::setRows(std::vector<std::shared_ptr<platform::TableViewCell>> cells) {
  cells_ = std::move(cells);
  // Needs a form already owned by a shared_ptr, so a constructor cannot call this.
  const auto self = std::static_pointer_cast<AccountFormView>(shared_from_this());
  const auto table = tableView();
  table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  table->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
}

void AccountFormView::loginFinished(int status, const std::string& username, const std::string& cookie) {
  // Comes before the delegate check, so the waiting view goes even when the application is gone;
  // the answer is then dropped and Common stays as it was.
  waiting_.hide();
  const auto delegate = navigator();
  if (!delegate) return;
  Common& common = this->common();
  if (status != 0) {
    common.isLoggedIn = false;
    delegate->showAlertForLoginStatus(status);
    return;
  }
  common.isLoggedIn = true;
  common.username = username;
  // The cookie also carries the choice to be remembered: an empty one turns savePassword off and
  // replaces any cookie kept before.
  common.savePassword = !cookie.empty();
  common.rememberMeCookie = cookie;
  // Saved before the screens change, so the main view is shown with the login already stored in
  // Common.
  common.saveSettings();
  delegate->hideAccountView();
  delegate->showMainView();
}
