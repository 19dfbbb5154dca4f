#include "DemoApp.h"

#include <cstdio>

#include "FileManager.h"
#include "MainLoop.h"
#include "client/stel.h"
#include "nas-app/Common.h"

DemoApp::~DemoApp() { stop(); }

bool DemoApp::start(const std::string& deviceKind, const std::string& serviceRoot, const std::string& workDir,
                    std::map<int, std::string> names, std::string* error) {
  names_ = std::move(names);
  const auto settings = LaunchSettings::forServiceRoot(serviceRoot);
  if (!settings) return (*error = "no service at " + serviceRoot), false;
  sandbox_ = platform::Sandbox::fresh(workDir);
  if (!sandbox_) return (*error = "cannot make a sandbox in " + workDir), false;
  StorageAppLaunch launch;
  launch.launch = *settings;
  launch.sandboxRoot = sandbox_->root();
  launch.preferredLanguages = {"en"};
  auto app = StorageAppFactory::create(deviceKind, launch);
  if (!app) return (*error = "the storage application could not be made"), false;
  app_ = *app;
  observer_ = app_.common->center().observeUnowned(kLanDeviceActiveStateChanged, nullptr,
                                                   [this](const platform::Notification&) { onActiveStateChanged(); });
  observing_ = true;
  if (!app_.application->launch()) return (*error = "the storage application did not launch"), false;
  platform::renderer::Renderer::Options options;
  options.uploadFolder = sandbox_->tmp();
  options.printUrl = false;
  renderer_ = platform::renderer::Renderer::start(app_.window, options);
  if (!renderer_) return (*error = "the renderer could not start"), false;
  return true;
}

void DemoApp::stop() {
  if (observing_) app_.common->center().remove(observer_);
  observing_ = false;
  renderer_.reset();
  if (app_.application && app_.application->state() != platform::Application::State::Terminated)
    app_.application->terminate();
  // Replies already under way end on main (a dropped one would keep its
  // connection and receiver alive); bounded, as the service may be gone.
  platform::MainLoop::current()->runUntil([] { return false; }, 2.0);
  app_ = StorageApp{};
  if (sandbox_) platform::FileManager::remove(sandbox_->root());
  sandbox_.reset();
}

std::optional<int> DemoApp::portOf(int deviceId) const {
  const auto found = ports_.find(deviceId);
  if (found == ports_.end()) return std::nullopt;
  return found->second;
}

// The notification names no device: every state the app holds is read
// again, and only changes are printed.
void DemoApp::onActiveStateChanged() {
  for (const auto& [id, state] : app_.common->ldId2State) {
    const auto known = ports_.find(id);
    const auto named = names_.find(id);
    const std::string name = named != names_.end() ? named->second : "device " + std::to_string(id);
    if (state != 1) {
      if (known != ports_.end()) printf("  %-22s (device %d): down\n", name.c_str(), id);
      if (known != ports_.end()) ports_.erase(known);
      continue;
    }
    if (known != ports_.end()) continue;
    LanDeviceInfo* device = stelGetLanDeviceById(id);
    if (device == nullptr) continue;
    const int port = device->port;
    stelFreeLanDevice(device);
    if (port == 0) continue;
    ports_[id] = port;
    printf("  %-22s (device %d): http://127.0.0.1:%d/\n", name.c_str(), id, port);
  }
  fflush(stdout);
}
