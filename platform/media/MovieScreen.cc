/*
 * Keeps the installed screen in one function-local weak pointer that install, uninstall and
 * installed share, so a destroyed screen reads as null.
 */
#include "platform/media/MovieScreen.h"

namespace platform {

namespace {
std::weak_ptr<MovieScreen>& current() {
  static std::weak_ptr<MovieScreen> screen;
  return screen;
}
}  // namespace

void MovieScreen::install(std::weak_ptr<MovieScreen> screen) { current() = std::move(screen); }

void MovieScreen::uninstall(const MovieScreen* screen) {
  if (current().lock().get() == screen) current().reset();
}

std::shared_ptr<MovieScreen> MovieScreen::installed() { return current().lock(); }

}  // namespace platform
