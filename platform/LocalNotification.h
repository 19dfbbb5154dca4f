#pragma once

#include <optional>
#include <string>

#include "platform/NotificationCenter.h"

namespace platform {

// A notification the application shows the user itself: a message, the
// title of its action, the badge it sets, and when (on the main loop's
// wall clock; none: at once).
struct LocalNotification {
  std::string alertBody;
  std::string alertAction;
  int badgeNumber = 0;
  std::optional<double> fireDate;
  UserInfo userInfo;
};

}  // namespace platform
