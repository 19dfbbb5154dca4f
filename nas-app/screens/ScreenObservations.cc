/*
 * Keeps one token per notification name for a single center at a time; both observe overloads end
 * in the second, which does the registering.
 */
#include "nas-app/screens/ScreenObservations.h"

#include <utility>

void ScreenObservations::observe(platform::NotificationCenter& center, const std::string& name,
                                 std::weak_ptr<const void> owner, std::function<void()> action) {
  // The wrapper takes the user info and so selects the other overload; without that parameter this
  // one would call itself.
  observe(center, name, std::move(owner), [action = std::move(action)](const platform::UserInfo&) { action(); });
}

void ScreenObservations::observe(platform::NotificationCenter& center, const std::string& name,
                                 std::weak_ptr<const void> owner,
                                 std::function<void(const platform::UserInfo&)> action) {
  // removeAll works through center_, so another center's tokens must go before it is replaced.
  if (center_.lock().get() != &center) removeAll();
  center_ = center.shared_from_this();
  if (auto old = tokens_.find(name); old != tokens_.end()) center.remove(old->second);
  tokens_[name] = center.observe(name, nullptr, std::move(owner),
                                 [action = std::move(action)](const platform::Notification& n) { action(n.userInfo); });
}

void ScreenObservations::removeAll() {
  if (auto center = center_.lock()) {
    for (const auto& entry : tokens_) center->remove(entry.second);
  }
  tokens_.clear();
}
