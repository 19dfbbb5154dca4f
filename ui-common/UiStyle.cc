/*
 * Keeps the one set of settings that the shared widgets read for flavour, fonts, device, pictures
 * and window. UiStyle::set overwrites all of it, and the getters read it afresh on each call. Some
 * getters return references into this state, so they should not be held across another set.
 */
#include "UiStyle.h"

#include <utility>

#include "ui-common/UiCommonAssets.h"

namespace uicommon {
namespace {

struct Current {
  UiFlavour flavour = UiFlavour::kStorage;
  std::shared_ptr<const FontColourSource> fonts = std::make_shared<FontColourSource>();
  std::shared_ptr<const platform::HostInfo> device = std::make_shared<platform::HostInfo>();
  std::string assetsFolder = widgetsAssetsFolder();
  std::weak_ptr<platform::Window> window;
};

// Built on first use, so the defaults are there even if set has not been called.
Current& current() {
  static Current c;
  return c;
}

}  // namespace

void UiStyle::set(Settings settings) {
  Current& c = current();
  c.flavour = settings.flavour;
  // Null is replaced here because fonts() and device() dereference their pointers without a check.
  c.fonts = settings.fonts ? std::move(settings.fonts) : std::make_shared<FontColourSource>();
  c.device = settings.device ? std::move(settings.device) : std::make_shared<platform::HostInfo>();
  c.assetsFolder =
      settings.assetsFolder.empty() ? std::string(widgetsAssetsFolder()) : std::move(settings.assetsFolder);
  c.window = std::move(settings.window);
}

UiFlavour UiStyle::flavour() { return current().flavour; }
const FontColourSource& UiStyle::fonts() { return *current().fonts; }
const platform::HostInfo& UiStyle::device() { return *current().device; }
bool UiStyle::isTablet() { return device().model().find("iPad") != std::string::npos; }
const std::string& UiStyle::assetsFolder() { return current().assetsFolder; }

platform::InterfaceOrientation UiStyle::statusBarOrientation() {
  // Portrait also answers when the window has been destroyed, since it is held weakly.
  auto window = current().window.lock();
  return window ? window->orientation() : platform::InterfaceOrientation::Portrait;
}

platform::Size UiStyle::screenSize() {
  const auto size = device().screenSize();
  return {static_cast<double>(size.width), static_cast<double>(size.height)};
}

}  // namespace uicommon
