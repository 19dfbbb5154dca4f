/*
 * Gives the frame and the rotation for showing a landscape picture over a portrait window.
 */
#include "camera-app/screens/QuarterTurn.h"

#include <cmath>

namespace quarterturn {

platform::Rect landscapeFrame() {
  const double longSide = 480, shortSide = 320;
  // Half the difference of the sides centres it: (320 - 480) / 2 = -80 and (480 - 320) / 2 = 80.
  return platform::Rect((shortSide - longSide) / 2, (longSide - shortSide) / 2, longSide, shortSide);
}

platform::AffineTransform turnFor(platform::InterfaceOrientation orientation) {
  if (orientation == platform::InterfaceOrientation::LandscapeRight) return platform::AffineTransform::rotation(M_PI / 2);
  if (orientation == platform::InterfaceOrientation::LandscapeLeft) return platform::AffineTransform::rotation(-M_PI / 2);
  return platform::AffineTransform::identity();
}

}  // namespace quarterturn
