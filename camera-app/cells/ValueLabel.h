// The value shown at the right of a settings row: right-aligned, in the
// application's blue, on a clear background, kHeight high.
#pragma once

#include <memory>

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace valuelabel {

constexpr double kHeight = 27;

std::shared_ptr<platform::Label> make(double width, const platform::Font& font);

}  // namespace valuelabel
