// A landscape picture shown over the portrait window when the device is
// turned: a 480 by 320 rectangle centred on the 320 by 480 window, which a
// quarter turn about its centre makes fill the screen, and the turn that
// stands it upright for the orientation the interface takes.
#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

namespace quarterturn {

// (-80, 80, 480, 320): centred on the portrait window.
platform::Rect landscapeFrame();
// A quarter clockwise for landscape right, anticlockwise for landscape left
// (as the window turns its root), none for the portrait orientations.
platform::AffineTransform turnFor(platform::InterfaceOrientation orientation);

}  // namespace quarterturn
