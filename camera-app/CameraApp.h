// The camera application's entry: makes the phone's window, the defaults in
// the sandbox, the camera look and pictures for the shared widgets, the
// delegate and the platform application holding it. What `main` does on a
// device; tests, the demo and the benchmark launch the result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "camera-app/KorvistaAppDelegate.h"
#include "platform/ui/Window.h"

struct CameraAppLaunch {
  // "http://<host>[:port]/app".
  std::string serviceBaseUrl;
  // The application's sandbox; made when missing, kept across launches.
  std::string sandboxRoot;
  // Preferred languages, most preferred first; empty: the host's.
  std::vector<std::string> preferredLanguages;
  // The notification center; null: the shared one.
  std::shared_ptr<platform::NotificationCenter> center;
  // The camera screen and the bridge (see KorvistaAppDelegate::Settings);
  // the live view and MJPEGDecoder where null.
  KorvistaAppDelegate::CameraScreenFactory makeCameraScreen;
  KorvistaAppDelegate::BridgeFactory makeBridge;
};

struct CameraApp {
  std::shared_ptr<platform::Application> application;
  std::shared_ptr<KorvistaAppDelegate> delegate;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::Window> window;
};

class CameraAppFactory {
 public:
  static constexpr const char* kDefaultsName = "korvista";

  // None for a sandbox that cannot be made. The application is made but
  // not launched; the shared widgets' style and the alerts' screen are
  // this application's from now on.
  static std::optional<CameraApp> create(const CameraAppLaunch& launch);
};
