/*
 * Keeps the process-wide installed screen in a function-local static, as a weak pointer that does
 * not prolong its life.
 */
#include "platform/ui/DocumentScreen.h"

namespace platform {

namespace {
std::weak_ptr<DocumentScreen>& current() {
  static std::weak_ptr<DocumentScreen> screen;
  return screen;
}
}  // namespace

void DocumentScreen::install(std::weak_ptr<DocumentScreen> screen) { current() = std::move(screen); }

void DocumentScreen::uninstall(const DocumentScreen* screen) {
  // A screen that has been replaced leaves its successor installed.
  if (current().lock().get() == screen) current().reset();
}

std::shared_ptr<DocumentScreen> DocumentScreen::installed() { return current().lock(); }

}  // namespace platform
