/*
 * Keeps a list of observers and calls those that match a posted notification, on the main thread.
 * A post from main delivers before it returns; one from another thread is queued on the main loop
 * and delivered later. Delivery picks the matching entries under mutex_ and calls them after
 * releasing it, so an observer may itself observe, remove or post.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace platform {

// One registration. The list and any delivery in progress share it, so it can leave the list while
// a delivery still holds it.
struct NotificationCenter::Entry {
  Token token = 0;
  std::string name;
  // Null matches a notification from any sender; otherwise the pointers must be equal.
  const void* sender = nullptr;
  // Tells an entry made without an owner from one whose owner is gone; the weak pointer is expired
  // in both cases.
  bool owned = false;
  std::weak_ptr<const void> owner;
  Observer observer;
  // Lets a delivery that has already picked this entry see that it was removed since.
  std::atomic<bool> removed{false};
};

std::shared_ptr<NotificationCenter> NotificationCenter::shared() {
  static const std::shared_ptr<NotificationCenter> center = create();
  return center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::create() {
  return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

NotificationCenter::Token NotificationCenter::observe(const std::string& name, const void* sender,
                                                      std::weak_ptr<const void> owner, Observer observer) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->sender = sender;
  entry->owned = true;
  entry->owner = std::move(owner);
  entry->observer = std::move(observer);
  return add(std::move(entry));
}

NotificationCenter::Token NotificationCenter::observeUnowned(const std::string& name, const void* sender,
                                                             Observer observer) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->sender = sender;
  entry->observer = std::move(observer);
  return add(std::move(entry));
}

NotificationCenter::Token NotificationCenter::add(std::shared_ptr<Entry> entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry->token = nextToken_++;
  entries_.push_back(std::move(entry));
  // `entry` was moved from above, so the token is read back through the list, still under the
  // lock.
  return entries_.back()->token;
}

void NotificationCenter::remove(Token token) {
  // Declared before the lock, so it is destroyed after the unlock: what the observer captured may
  // call back into the center as it is freed.
  std::shared_ptr<Entry> removed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  (*it)->removed.store(true);
  removed = std::move(*it);
  entries_.erase(it);
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
  Notification notification{name, sender, std::move(userInfo)};
  if (MainLoop::isMainThread()) {
    deliver(notification);
    return;
  }
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  // Weak, so a queued notification does not keep the center alive; if the center is gone by then,
  // nothing is delivered.
  std::weak_ptr<NotificationCenter> self = weak_from_this();
  if (!loop || !loop->post([self, notification] {
        if (auto center = self.lock()) center->deliver(notification);
      })) {
    Log::write("notification " + name + " dropped: no main loop to deliver it");
  }
}

void NotificationCenter::deliver(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> matching;
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      const auto& entry = *it;
      // Entries with dead owners are swept out whatever their name, so any delivery clears them.
      // They move to `ended` and are freed only after the lock is released.
      if (entry->owned && entry->owner.expired()) {
        entry->removed.store(true);
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
        continue;
      }
      if (entry->name == notification.name && (!entry->sender || entry->sender == notification.sender)) {
        matching.push_back(entry);
      }
      ++it;
    }
  }
  for (const auto& entry : matching) {
    // An earlier observer in this same delivery may have removed this one.
    if (entry->removed.load()) continue;
    std::shared_ptr<const void> owner;
    if (entry->owned) {
      // The owner may have died since the sweep; holding it here keeps it alive through the call.
      owner = entry->owner.lock();
      if (!owner) continue;
    }
    entry->observer(notification);
  }
}

}  // namespace platform
