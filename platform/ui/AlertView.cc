#include "ui/AlertView.h"

#include <utility>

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

void AlertView::tellClicked(int index) {
  if (auto d = delegate_.lock()) d->alertClickedButtonAtIndex(*this, index);
}

void AlertView::tellWillDismiss(int index) {
  if (auto d = delegate_.lock()) d->alertWillDismissWithButtonIndex(*this, index);
}

void AlertView::tellDidDismiss(int index) {
  if (auto d = delegate_.lock()) d->alertDidDismissWithButtonIndex(*this, index);
}

}  // namespace platform
