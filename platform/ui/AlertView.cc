/*
 * Adds a message, an optional text field and a weakly held delegate to the shared alert behaviour.
 * The base class decides when each tell hook runs, and the hooks here pass the event on with the
 * alert itself. The overlay picks up the field through inputView when the alert becomes visible.
 */
#include "platform/ui/AlertView.h"

#include <utility>

#include "platform/ui/TextField.h"

namespace platform {

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             const std::optional<std::string>& cancel,
                                             const std::vector<std::string>& others) {
  return std::shared_ptr<AlertView>(new AlertView(std::move(title), std::move(message), std::move(delegate),
                                                  AlertButtons::forAlert(cancel, others)));
}

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     AlertButtons buttons)
    : AlertPresentation(std::move(buttons), std::move(title)),
      message_(std::move(message)),
      delegate_(std::move(delegate)) {}

void AlertView::setStyle(Style style) {
  style_ = style;
  if (style == Style::kDefault) {
    field_.reset();
    return;
  }
  // Switching between the two input styles keeps the same field object and changes only its secure
  // flag.
  if (!field_) field_ = std::make_shared<TextField>();
  field_->setSecure(style == Style::kSecureTextInput);
}

std::shared_ptr<View> AlertView::inputView() const { return field_; }

void AlertView::tellClicked(int index) {
  // The lock holds the delegate for the whole call, even if its last other owner lets go
  // meanwhile; an expired delegate is skipped.
  if (auto d = delegate_.lock()) d->alertClickedButtonAtIndex(*this, index);
}

void AlertView::tellWillDismiss(int index) {
  if (auto d = delegate_.lock()) d->alertWillDismissWithButtonIndex(*this, index);
}

void AlertView::tellDidDismiss(int index) {
  if (auto d = delegate_.lock()) d->alertDidDismissWithButtonIndex(*this, index);
}

}  // namespace platform
