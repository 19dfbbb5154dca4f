#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"

// The notifications one screen observes on a center (Common's), by name.
// Observing a name again replaces the earlier observation, so a screen told
// it appears twice is still called once per post; removeAll (or the end of
// this object) ends every one. The owner is held weakly: once it ends its
// actions are never run. Main thread.
class ScreenObservations {
 public:
  ScreenObservations() = default;
  ~ScreenObservations() { removeAll(); }
  ScreenObservations(const ScreenObservations&) = delete;
  ScreenObservations& operator=(const ScreenObservations&) = delete;

  void observe(platform::NotificationCenter& center, const std::string& name, std::weak_ptr<const void> owner,
               std::function<void()> action);
  // The same, for an action that reads the notification's user info.
  void observe(platform::NotificationCenter& center, const std::string& name, std::weak_ptr<const void> owner,
               std::function<void(const platform::UserInfo&)> action);
  void removeAll();

 private:
  std::weak_ptr<platform::NotificationCenter> center_;
  std::map<std::string, platform::NotificationCenter::Token> tokens_;
};
