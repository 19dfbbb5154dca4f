// What the camera application's benchmarks share: the account they log in
// to on the simulated service, the camera client alone through its plain
// functions (what the application is measured against), what the live
// screen draws now (read from its view tree the way a person's eye would:
// the image views of the pictures in use, the portrait picture, the single
// landscape picture or the grid's tiles) and the end of an application
// they ran.
#ifndef BENCH_CAMERA_APP_BENCH_SUPPORT_H_
#define BENCH_CAMERA_APP_BENCH_SUPPORT_H_

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera-app/CameraApp.h"
#include "camera-app/screens/CameraView.h"
#include "camera/kvv.h"
#include "platform/CookieStorage.h"
#include "platform/MainLoop.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "ui-common/UiStyle.h"

namespace benchsupport {

constexpr const char* kCameraUser = "owner@example.org";
constexpr const char* kCameraPassword = "owner-pass";
constexpr const char* kCameraSession = "SESSION-LOGIN";
constexpr const char* kCameraCookie = "REMEMBER-OWNER";

// Gives a camera scenario's account the login above; its session is valid
// for the camera client alone too.
inline void addCameraAccountLogin(Json::Value* scenario) {
  Json::Value login;
  login["username"] = kCameraUser;
  login["password"] = kCameraPassword;
  login["sessionId"] = kCameraSession;
  login["rememberMeCookie"] = kCameraCookie;
  (*scenario)["account"]["login"] = login;
  (*scenario)["account"]["sessions"].append(kCameraSession);
}

// The camera client alone, driven through its plain functions as the
// bridge drives it: made with the account's session, each camera's
// connection check and pictures as its callbacks report them (on the
// event-loop thread), taken down as the bridge's disconnect and release
// do.
class PlainCameraClient {
 public:
  using Clock = std::chrono::steady_clock;
  struct Camera {
    std::optional<Clock::time_point> readyAt;       // its first successful check
    std::optional<Clock::time_point> firstPictureAt;
    int pictures = 0;
  };
  enum class Need { kReady, kPicture };

  explicit PlainCameraClient(const std::string& serviceUrl)
      : handle_(kvv_create(this, serviceUrl.c_str(), kCameraSession)) {
    if (handle_) kvv_setCallbacks(handle_, &onCheck, &onPicture, nullptr, nullptr, nullptr);
  }
  ~PlainCameraClient() {
    if (!handle_) return;
    kvv_disconnect(handle_);
    kvv_terminate(handle_);
    kvv_destroy(handle_);
  }
  PlainCameraClient(const PlainCameraClient&) = delete;
  PlainCameraClient& operator=(const PlainCameraClient&) = delete;

  bool made() const { return handle_ != nullptr; }
  bool startVideo(unsigned cameraId, bool low) { return kvv_startVideo(handle_, cameraId, low); }

  // Whether every camera of `ids` got what is needed before the deadline.
  bool waitForAll(const std::vector<unsigned>& ids, Need need, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
      for (unsigned id : ids) {
        const auto it = cameras_.find(id);
        if (it == cameras_.end() || !(need == Need::kReady ? it->second.readyAt : it->second.firstPictureAt))
          return false;
      }
      return true;
    });
  }
  Camera camera(unsigned cameraId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = cameras_.find(cameraId);
    return it == cameras_.end() ? Camera{} : it->second;
  }
  // The pictures the cameras of `ids` delivered so far.
  int pictures(const std::vector<unsigned>& ids) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (unsigned id : ids) {
      const auto it = cameras_.find(id);
      if (it != cameras_.end()) total += it->second.pictures;
    }
    return total;
  }

 private:
  static void onCheck(void* context, unsigned cameraId, bool ok) {
    auto* self = static_cast<PlainCameraClient*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Camera& camera = self->cameras_[cameraId];
    if (ok && !camera.readyAt) camera.readyAt = Clock::now();
    self->changed_.notify_all();
  }
  static void onPicture(void* context, unsigned cameraId, const char*, unsigned) {
    auto* self = static_cast<PlainCameraClient*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Camera& camera = self->cameras_[cameraId];
    if (!camera.firstPictureAt) camera.firstPictureAt = Clock::now();
    ++camera.pictures;
    self->changed_.notify_all();
  }

  _kvv* const handle_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<unsigned, Camera> cameras_;
};

// Terminates the application, lets its exchanges end, and drops it with
// what it set for the process (the window's screen, the widgets' style,
// the camera client's runtime object, the session cookie).
inline void endCameraApp(CameraApp& app, platform::MainLoop& loop) {
  if (app.application) {
    app.application->terminate();
    loop.runUntil([] { return false; }, 0.5);
  }
  if (app.window) platform::RootViewController::set(app.window, nullptr);
  app = CameraApp{};
  platform::AlertPresentation::setScreen({});
  uicommon::UiStyle::set({});
  kvv_terminate(nullptr);
  platform::CookieStorage::shared().removeAll();
  loop.runPending();
}

// The live screen when it is shown: the navigation controller is the
// window's root and has it on top; null otherwise.
inline std::shared_ptr<CameraView> shownCameraView(const CameraApp& app) {
  const auto& nav = app.delegate ? app.delegate->navigationController() : nullptr;
  if (!nav || !app.window || platform::RootViewController::of(*app.window) != nav) return nullptr;
  return std::dynamic_pointer_cast<CameraView>(nav->topViewController());
}

// The image views of the live screen's active picture views, by camera id:
// the portrait or the single landscape picture (its current camera), or
// the grid's tiles of the visible page.
inline std::map<uint32_t, std::shared_ptr<platform::ImageView>> activePictureViews(const CameraView& screen) {
  std::map<uint32_t, std::shared_ptr<platform::ImageView>> out;
  const auto add = [&](const std::shared_ptr<CameraImageView>& view) {
    if (view && view->active() && view->cameraObject() && view->imageView())
      out[view->cameraObject()->cameraId()] = view->imageView();
  };
  add(screen.portraitView());
  add(screen.singleLandscapeView());
  if (const auto& grid = screen.multipleLandscapeView()) {
    for (const auto& [id, tile] : grid->cameraImageViews()) add(tile);
  }
  return out;
}

// Whether the live screen draws a camera picture in an active view.
inline bool drawsPicture(const CameraView& screen) {
  for (const auto& [id, view] : activePictureViews(screen)) {
    if (view->image() && !view->isHidden()) return true;
  }
  return false;
}

// Whether the shown live screen draws a camera picture.
inline bool cameraPictureShown(const CameraApp& app) {
  const auto screen = shownCameraView(app);
  return screen && drawsPicture(*screen);
}

}  // namespace benchsupport

#endif  // BENCH_CAMERA_APP_BENCH_SUPPORT_H_
