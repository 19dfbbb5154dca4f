// The "No_cameras" overlay the live pictures and the grid show over their
// whole frame when the account has no camera: white bold text on black,
// centred, at most two lines.
#pragma once

#include <memory>

#include "platform/ui/View.h"

std::shared_ptr<platform::View> makeNoCamerasView(const platform::Rect& frame);
