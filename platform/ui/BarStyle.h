#pragma once

namespace platform {

// The look of toolbars and navigation bars.
enum class BarStyle { Default, Black, BlackTranslucent };

}  // namespace platform
