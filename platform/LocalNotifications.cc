/*
 * Hands local notifications to the application, at once or from a one-shot timer. A scheduled one
 * sits in pending_ until its timer fires and passes it to present(), or until cancelAll() ends it
 * unshown. Once the application is gone, present() does nothing.
 */
#include "platform/LocalNotifications.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/MainLoop.h"

namespace platform {

LocalNotifications::LocalNotifications(std::weak_ptr<Application> application)
    : application_(std::move(application)) {}

LocalNotifications::~LocalNotifications() { cancelAll(); }

void LocalNotifications::present(const LocalNotification& notification) {
  if (auto app = application_.lock()) app->deliverLocalNotification(notification);
}

void LocalNotifications::schedule(const LocalNotification& notification) {
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  double delay = 0;
  // A fire date 5 seconds ahead gives 5; a past one gives 0, not a negative delay.
  if (loop && notification.fireDate) delay = std::max(0.0, *notification.fireDate - loop->clock().wallTime());
  auto pending = std::make_shared<Pending>();
  pending->notification = notification;
  // Pending holds the timer and the timer holds this callback, so a strong pointer here would make
  // a cycle.
  std::weak_ptr<Pending> weak = pending;
  pending->timer = Timer::schedule(delay, false, lifetime_, [this, weak] {
    auto fired = weak.lock();
    if (!fired) return;
    // Taken out first, so scheduled() no longer lists it while the application handles it.
    pending_.erase(std::remove(pending_.begin(), pending_.end(), fired), pending_.end());
    present(fired->notification);
  });
  pending_.push_back(std::move(pending));
}

void LocalNotifications::cancelAll() {
  for (auto& pending : pending_) pending->timer->invalidate();
  pending_.clear();
}

std::vector<LocalNotification> LocalNotifications::scheduled() const {
  std::vector<LocalNotification> result;
  for (const auto& pending : pending_) result.push_back(pending->notification);
  return result;
}

}  // namespace platform
