/*
 * Runs the stack of shown alerts and moves the top one's overlay on and off the screen window.
 * show and dismissWithClickedButtonIndex change the stack; becameVisible and becameHidden follow
 * with the views. The tell hooks may call back into this class, so the state is arranged to hold
 * up when they do.
 */
#include "platform/ui/AlertPresentation.h"

#include <algorithm>

#include "platform/ui/AlertOverlay.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

std::vector<std::shared_ptr<AlertPresentation>>& stack() {
  static std::vector<std::shared_ptr<AlertPresentation>> alerts;
  return alerts;
}

std::weak_ptr<Window>& screen() {
  static std::weak_ptr<Window> window;
  return window;
}

}  // namespace

void AlertPresentation::setScreen(std::weak_ptr<Window> window) { screen() = std::move(window); }

void AlertPresentation::becameVisible() {
  auto window = screen().lock();
  if (!window) return;
  // Built anew each time, so a title or button changed while the alert was hidden appears when it
  // returns.
  overlay_ = AlertOverlay::create(shared_from_this(), window->bounds(), message());
  window->addSubview(overlay_);
  if (auto input = inputView()) input->becomeFirstResponder();
}

void AlertPresentation::becameHidden() {
  if (auto input = inputView()) input->resignFirstResponder();
  if (overlay_) overlay_->removeFromSuperview();
  overlay_.reset();
}

AlertPresentation::AlertPresentation(AlertButtons buttons, std::string title)
    : buttons_(std::move(buttons)), title_(std::move(title)) {}

std::shared_ptr<AlertPresentation> AlertPresentation::visible() {
  return stack().empty() ? nullptr : stack().back();
}

const std::vector<std::shared_ptr<AlertPresentation>>& AlertPresentation::shown() { return stack(); }

bool AlertPresentation::isShown() const {
  return std::any_of(stack().begin(), stack().end(), [this](const auto& a) { return a.get() == this; });
}

bool AlertPresentation::isVisible() const { return !stack().empty() && stack().back().get() == this; }

void AlertPresentation::show() {
  if (isShown()) return;
  // Must come before the push, after which visible() would already name the new alert.
  if (auto below = visible()) below->becameHidden();
  stack().push_back(shared_from_this());
  becameVisible();
}

void AlertPresentation::tapButton(int index) {
  if (!isVisible() || !isButtonDrawn(index)) return;
  dismissByUser(index);
}

void AlertPresentation::dismissByUser(int index) {
  if (!isVisible()) return;
  auto keep = shared_from_this();  // the delegate may drop its last reference
  tellClicked(index);
  // Does nothing if the delegate already dismissed the alert during its clicked call.
  dismissWithClickedButtonIndex(index, true);
}

void AlertPresentation::dismissWithClickedButtonIndex(int index, bool /*animated*/) {
  // A delegate that dismisses from its own will-call is ignored: the pair is
  // told once.
  if (dismissing_ || !isShown()) return;
  auto keep = shared_from_this();
  dismissing_ = true;
  tellWillDismiss(index);
  auto& alerts = stack();
  // Looked up only after the will-call, which may have shown or dismissed other alerts. This alert
  // is still on the stack, because dismissing_ blocks its own removal meanwhile.
  auto it = std::find(alerts.begin(), alerts.end(), keep);
  const bool wasTop = (it + 1 == alerts.end());
  alerts.erase(it);
  // An alert lower in the stack has no overlay on screen, so removing it leaves the visible one
  // untouched.
  if (wasTop) {
    becameHidden();
    if (auto next = visible()) next->becameVisible();
  }
  // Cleared before the did-call, so the delegate can show this alert again from there and dismiss
  // it anew.
  dismissing_ = false;
  tellDidDismiss(index);
}

}  // namespace platform
