// The camera application's fonts and colours, which every screen and cell
// shares and the shared widgets read through UiStyle: grey text, the blue
// of values and buttons, bold 18 as the default bold font. The toolkit has
// one face, so only sizes and weights differ.
#pragma once

#include "ui-common/UiStyle.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

class CameraLook : public uicommon::FontColourSource {
 public:
  static constexpr double kBoldSize = 18;
  static constexpr double kLabelSize = 17;

  // The one instance; it has no state.
  static const CameraLook& shared();

  platform::Font font() const { return fontOfSize(kLabelSize); }
  platform::Font fontOfSize(double size) const override { return platform::Font::system(size); }
  platform::Font boldFont() const override { return boldFontOfSize(kBoldSize); }
  platform::Font boldFontOfSize(double size) const { return platform::Font::boldSystem(size); }
  platform::Color textColor() const override { return grey(); }
  platform::Color lightColor() const { return grey(); }
  platform::Color blueColor() const override { return platform::Color::rgba(17 / 255.f, 170 / 255.f, 1.f); }

 private:
  static platform::Color grey() { return platform::Color::whiteLevel(136 / 255.f); }
};
