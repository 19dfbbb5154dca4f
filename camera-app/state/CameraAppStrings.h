// The camera application's table of texts shown to the user, by key
// ("Logging_in_" -> "Logging in..."). Screens and cells ask cameraText, so
// no screen holds a text of its own and tests compare with the same
// lookup. A key the table lacks reads as the key itself.
#pragma once

#include <memory>
#include <string>

#include "platform/Localization.h"

// The table the application ships with (English).
std::shared_ptr<const platform::Localization> cameraAppStrings();
// The text of `key` in that table.
std::string cameraText(const std::string& key);
