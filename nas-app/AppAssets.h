#pragma once

#include <optional>
#include <string>

#include "Image.h"

// The storage application's own pictures (nas-app/assets): the device
// list's state icons, the share badge and the tool bar's settings button.
// The shared widgets keep theirs (UiStyle's folder).
const std::string& appAssetsFolder();
// The picture `name` from that folder; none when it is missing.
std::optional<platform::Image> appImage(const std::string& name);
