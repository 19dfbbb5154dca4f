// The storage application's entry: makes the window for the device kind,
// the shared state with the application's settings and strings, the
// delegate for that kind and the platform application holding it. What
// `main` does on a device; tests and the demo launch the result.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/HostInfo.h"
#include "platform/NotificationCenter.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/state/HostFigures.h"
#include "nas-app/state/LaunchSettings.h"
#include "platform/ui/Window.h"

struct StorageAppLaunch {
  LaunchSettings launch;
  // The application's sandbox (tmp/, Documents/, Library/Preferences/);
  // made when missing, kept across launches.
  std::string sandboxRoot;
  // Preferred languages, most preferred first; empty: the host's.
  std::vector<std::string> preferredLanguages;
  // Free memory and space; none: the host's.
  std::optional<HostFigures> figures;
  // The notification center; null: the shared one.
  std::shared_ptr<platform::NotificationCenter> center;
};

struct StorageApp {
  std::shared_ptr<platform::Application> application;
  std::shared_ptr<CommonDelegate> delegate;
  std::shared_ptr<Common> common;
  std::shared_ptr<platform::Window> window;
};

class StorageAppFactory {
 public:
  static constexpr const char* kDefaultsName = "stelvane";

  // `deviceKind` "iPhone" or "iPad"; none for any other kind or a sandbox
  // that cannot be made. The application is made but not launched.
  static std::optional<StorageApp> create(const std::string& deviceKind, const StorageAppLaunch& launch);
};
