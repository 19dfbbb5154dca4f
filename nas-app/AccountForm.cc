/*
 * Builds the fields and rows of the account forms and lays a waiting view over a form during a
 * request. The password field is the plain text field with two settings added, so a change to
 * makeTextField() reaches both kinds. FormWaiting keeps one waiting view between requests and adds
 * it to the form's view or takes it off again.
 */
#include "nas-app/AccountForm.h"

#include "ui/Color.h"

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
  // The bounds are read at each show, so the view fits the form's present size.
  view->setFrame(form.view()->bounds());
  form.view()->addSubview(view);
  // The view is added as a plain subview, so its appearance step is run here by hand.
  waiting_->viewWillAppear(false);
}

void FormWaiting::hide() {
  // The object is kept for the next show; before the first show() this does nothing.
  if (waiting_ && waiting_->isViewLoaded()) waiting_->view()->removeFromSuperview();
}

bool FormWaiting::isShown() const { return waiting_ && waiting_->isViewLoaded() && waiting_->view()->superview(); }

}  // namespace accountform
