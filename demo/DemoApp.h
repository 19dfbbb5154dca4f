// DemoApp: the storage application running inside the demo's process (one
// storage client per process) on a fresh sandbox, pointed at the simulated
// service for both its service and its terms site, and shown in a browser
// through the renderer on 127.0.0.1. It prints each device's local URL
// each time the application reports the device up (after a logout and a
// login the local servers listen on new ports). The page's chrome switches
// between the iPhone and the iPad: the running application ends and one
// of the other kind starts on a fresh sandbox, shown on the same page.
// The phone's photo library is a folder of sample pictures and a movie;
// the browser is the application files open in (the renderer's).
//
// Invariants: made, used and destroyed on the main thread of the current
// loop; stop() terminates the application (which stops the client and
// removes its cache) and the renderer before the sandbox goes; one
// application (one storage client) runs at a time.
#ifndef DEMO_DEMOAPP_H_
#define DEMO_DEMOAPP_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Sandbox.h"
#include "nas-app/StorageApp.h"
#include "platform/renderer/Renderer.h"

class DemoApp {
 public:
  DemoApp() = default;
  ~DemoApp();
  DemoApp(const DemoApp&) = delete;
  DemoApp& operator=(const DemoApp&) = delete;

  // Launches the app as `deviceKind` on a fresh sandbox under `workDir`
  // against the service `settings` name and starts the renderer; `names`
  // labels the printed URLs.
  bool start(const std::string& deviceKind, const LaunchSettings& settings, const std::string& workDir,
             std::map<int, std::string> names, std::string* error);
  void stop();
  // Ends the running application and starts one as `deviceKind` in its
  // place, on the same page; false with the reason when it cannot.
  bool relaunch(const std::string& deviceKind, std::string* error);
  const std::string& deviceKind() const { return deviceKind_; }

  // The page's address with its token.
  std::string pageUrl() const { return renderer_ ? renderer_->url() : ""; }
  // The local port of a device the app reported up; none otherwise.
  std::optional<int> portOf(int deviceId) const;
  const StorageApp& app() const { return app_; }
  // Null before start.
  platform::renderer::Renderer* renderer() const { return renderer_.get(); }

 private:
  void onActiveStateChanged();
  // Launches the app as `deviceKind` on a fresh sandbox.
  bool launch(const std::string& deviceKind, std::string* error);
  // Terminates the app and removes its sandbox; the renderer stays.
  void endApp();

  LaunchSettings settings_;
  std::string workDir_, deviceKind_;
  std::optional<platform::Sandbox> sandbox_;
  StorageApp app_;
  std::unique_ptr<platform::renderer::Renderer> renderer_;
  platform::NotificationCenter::Token observer_{};
  bool observing_ = false;
  std::map<int, std::string> names_;
  std::map<int, int> ports_;  // devices up, by id
};

#endif  // DEMO_DEMOAPP_H_
