// What the settings, schedule and usage screens may ask of the application:
// the account's cameras, stopping a camera's video while the settings show,
// the navigator the pushed login screen reports to, the usage counters,
// going back one screen and a one-button alert. The delegate implements it;
// the screens see no more of the delegate than this.
//
// Invariants: main thread only. Screens hold it weakly; a navigator gone
// (the application ended) is simply not asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camera-app/screens/AccountNavigator.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/state/UsageCounters.h"

class SettingsNavigator {
 public:
  virtual ~SettingsNavigator() = default;

  // The cameras of the current camera list, in the list's order.
  virtual std::vector<std::shared_ptr<CameraObject>> camerasOrdered() const = 0;
  // The bridge stops the camera's live video (or still pictures).
  virtual void stopVideo(unsigned cameraId) = 0;
  // What the login screen pushed from the settings reports to.
  virtual std::weak_ptr<AccountNavigator> accountNavigator() = 0;
  // The session's and the total counters; null before launch.
  virtual std::shared_ptr<UsageCounters> usageCounters() = 0;
  // The application's version, shown under the settings list.
  virtual std::string versionString() const = 0;
  // The system's browser opens the address (a link of the about footer).
  virtual void openURL(const std::string& url) = 0;
  // The navigation controller goes back one screen.
  virtual void popViewController(bool animated) = 0;
  // A modal alert with one button.
  virtual void showAlert(const std::string& title, const std::string& message, const std::string& button) = 0;
};
