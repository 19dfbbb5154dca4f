#pragma once

#include <optional>
#include <string>

#include "platform/Image.h"

// The storage application's own pictures (nas-app/state/assets): the device
// list's state icons, the share badge, the tool bar's settings button, the
// face of the about panel's button, the folder rows' icons and the tablet's
// detail background (the last two drawn by scripts/storage-pictures).
// The shared widgets keep theirs (UiStyle's folder).
const std::string& appAssetsFolder();
// The picture `name` from that folder; none when it is missing. Each
// picture is read from the disk once and then kept for the process (the
// device list sets its rows' icons at every state report, on main). Any
// thread.
std::optional<platform::Image> appImage(const std::string& name);
