#pragma once

#include <memory>
#include <vector>

#include "platform/LocalNotification.h"
#include "platform/Timer.h"

namespace platform {

class Application;

// The application's local notifications: presented at once or scheduled
// for their fire date on the main loop's clock, then handed to the
// application (Application::deliverLocalNotification), which calls the
// delegate when active and shows them otherwise. Main thread.
class LocalNotifications {
 public:
  explicit LocalNotifications(std::weak_ptr<Application> application);
  ~LocalNotifications();
  LocalNotifications(const LocalNotifications&) = delete;
  LocalNotifications& operator=(const LocalNotifications&) = delete;

  void present(const LocalNotification& notification);
  // Without a fire date, or one already past: presented at the next pass.
  void schedule(const LocalNotification& notification);
  void cancelAll();
  std::vector<LocalNotification> scheduled() const;

 private:
  struct Pending {
    LocalNotification notification;
    std::shared_ptr<Timer> timer;
  };
  const std::weak_ptr<Application> application_;
  // Owner of the timers: they end with this object.
  const std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace platform
