#pragma once

#include <memory>
#include <string>

#include "platform/HostInfo.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace uicommon {

// Which application the shared widgets are compiled into: the few places
// where the two behave differently ask this.
enum class UiFlavour { kCamera, kStorage };

// Where the widgets take their fonts and colours from; both applications
// answer with the same ones, so the defaults are those.
class FontColourSource {
 public:
  virtual ~FontColourSource() = default;
  virtual platform::Font fontOfSize(double size) const { return platform::Font::system(size); }
  virtual platform::Font boldFont() const { return platform::Font::boldSystem(17); }
  virtual platform::Color textColor() const { return platform::Color::black(); }
  virtual platform::Color blueColor() const { return platform::Color::blue(); }
};

// The settings the application makes once at start-up, before it makes any
// widget: its flavour, its font-and-colour source, the device it runs on,
// its window (whose orientation is the status bar's) and the folder holding
// the widgets' pictures. Until then: the storage flavour, the default
// source, a phone, portrait and the pictures shipped with the widgets. Main
// thread only.
class UiStyle {
 public:
  struct Settings {
    UiFlavour flavour = UiFlavour::kStorage;
    std::shared_ptr<const FontColourSource> fonts;        // null: the default source
    std::shared_ptr<const platform::HostInfo> device;     // null: a phone
    std::string assetsFolder;                             // empty: the widgets' own
    std::weak_ptr<platform::Window> window;
  };

  static void set(Settings settings);
  static UiFlavour flavour();
  static bool isCamera() { return flavour() == UiFlavour::kCamera; }
  static const FontColourSource& fonts();
  static const platform::HostInfo& device();
  // Whether the device's model name says it is a tablet, as the storage
  // application tests it.
  static bool isTablet();
  static const std::string& assetsFolder();
  // The orientation the interface (and so the status bar) is drawn in.
  static platform::InterfaceOrientation statusBarOrientation();
  // The device's screen in points, as held in portrait.
  static platform::Size screenSize();
};

}  // namespace uicommon
