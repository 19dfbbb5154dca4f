#include "DemoApp.h"

#include <cstdio>
#include <iterator>

#include "DemoSamples.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/UrlConnection.h"
#include "nas/client/stel.h"
#include "nas-app/state/Common.h"
#include "platform/ui/ImagePicker.h"

DemoApp::~DemoApp() { stop(); }

bool DemoApp::start(const std::string& deviceKind, const LaunchSettings& settings, const std::string& workDir,
                    std::map<int, std::string> names, std::string* error) {
  names_ = std::move(names);
  settings_ = settings;
  workDir_ = workDir;
  // The phone's photo library: the folder screen's upload picks from it,
  // and what the person chooses in the page's file input joins it.
  const std::string library = workDir_ + "/library";
  if (!writeLibrary(library, error)) return false;
  platform::ImagePickerController::setLibraryFolder(library);
  if (!launch(deviceKind, error)) return false;
  platform::renderer::Renderer::Options options;
  // Outside the sandbox, which a switch of device replaces.
  options.uploadFolder = workDir_ + "/page-uploads";
  if (!platform::FileManager::makeDirectory(options.uploadFolder))
    return (*error = "cannot make " + options.uploadFolder), false;
  options.printUrl = false;
  options.switchDevice = [this](const std::string& kind) {
    std::string why;
    if (!relaunch(kind == "tablet" ? "iPad" : "iPhone", &why)) fprintf(stderr, "stelvane-demo: %s\n", why.c_str());
  };
  renderer_ = platform::renderer::Renderer::start(app_.window, options);
  if (!renderer_) return (*error = "the renderer could not start"), false;
  return true;
}

bool DemoApp::launch(const std::string& deviceKind, std::string* error) {
  sandbox_ = platform::Sandbox::fresh(workDir_);
  if (!sandbox_) return (*error = "cannot make a sandbox in " + workDir_), false;
  StorageAppLaunch launch;
  launch.launch = settings_;
  launch.sandboxRoot = sandbox_->root();
  launch.preferredLanguages = {"en"};
  auto app = StorageAppFactory::create(deviceKind, launch);
  if (!app) return (*error = "the storage application could not be made"), false;
  app_ = *app;
  deviceKind_ = deviceKind;
  observer_ = app_.common->center().observeUnowned(kLanDeviceActiveStateChanged, nullptr,
                                                   [this](const platform::Notification&) { onActiveStateChanged(); });
  observing_ = true;
  if (!app_.application->launch()) return (*error = "the storage application did not launch"), false;
  return true;
}

bool DemoApp::relaunch(const std::string& deviceKind, std::string* error) {
  if (!renderer_) return (*error = "the demo has not started"), false;
  if (deviceKind == deviceKind_) return true;
  endApp();
  if (!launch(deviceKind, error)) return false;
  renderer_->show(app_.window);
  printf("The storage application (%s) is on the page now; log in again.\n", deviceKind.c_str());
  fflush(stdout);
  return true;
}

void DemoApp::stop() {
  renderer_.reset();
  endApp();
  platform::ImagePickerController::setLibraryFolder("");
}

void DemoApp::endApp() {
  if (observing_) app_.common->center().remove(observer_);
  observing_ = false;
  if (app_.application && app_.application->state() != platform::Application::State::Terminated)
    app_.application->terminate();
  // Replies already under way end on main (a dropped one would keep its
  // connection and receiver alive); bounded, as the service may be gone.
  platform::MainLoop::current()->runUntil([] { return platform::UrlConnection::liveCount() == 0; }, 2.0);
  app_ = StorageApp{};
  ports_.clear();
  if (sandbox_) platform::FileManager::remove(sandbox_->root());
  sandbox_.reset();
}

std::optional<int> DemoApp::portOf(int deviceId) const {
  const auto found = ports_.find(deviceId);
  if (found == ports_.end()) return std::nullopt;
  return found->second;
}

// The notification names no device: every state the app holds is read
// again, and only changes are printed. A logout forgets the states without
// a notification, and a device that comes up again gets a new local port:
// a device the app no longer holds is forgotten here too, and a new port is
// printed like a new device.
void DemoApp::onActiveStateChanged() {
  const auto& states = app_.common->ldId2State;
  for (auto it = ports_.begin(); it != ports_.end();) it = states.count(it->first) ? std::next(it) : ports_.erase(it);
  for (const auto& [id, state] : states) {
    const auto known = ports_.find(id);
    const auto named = names_.find(id);
    const std::string name = named != names_.end() ? named->second : "device " + std::to_string(id);
    if (state != 1) {
      if (known != ports_.end()) printf("  %-22s (device %d): down\n", name.c_str(), id);
      if (known != ports_.end()) ports_.erase(known);
      continue;
    }
    LanDeviceInfo* device = stelGetLanDeviceById(id);
    if (device == nullptr) continue;
    const int port = device->port;
    stelFreeLanDevice(device);
    if (port == 0 || (known != ports_.end() && known->second == port)) continue;
    ports_[id] = port;
    printf("  %-22s (device %d): http://127.0.0.1:%d/\n", name.c_str(), id, port);
  }
  fflush(stdout);
}
