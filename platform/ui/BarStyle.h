#pragma once

namespace platform {

// The look of toolbars and navigation bars.
enum class BarStyle { Default, Black, BlackTranslucent };

// "default", "black", "translucent": how the renderer names the look.
inline const char* toString(BarStyle style) {
  switch (style) {
    case BarStyle::Black: return "black";
    case BarStyle::BlackTranslucent: return "translucent";
    case BarStyle::Default: break;
  }
  return "default";
}

}  // namespace platform
