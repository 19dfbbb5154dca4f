// What the camera application's benchmarks share: the account they log in
// to on the simulated service, what the live screen draws now (read from
// its view tree the way a person's eye would: the image views of the
// pictures in use, the portrait picture, the single landscape picture or
// the grid's tiles) and the end of an application they ran.
#ifndef BENCH_CAMERA_APP_BENCH_SUPPORT_H_
#define BENCH_CAMERA_APP_BENCH_SUPPORT_H_

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>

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

// Whether the shown live screen draws a camera picture in an active view.
inline bool cameraPictureShown(const CameraApp& app) {
  const auto screen = shownCameraView(app);
  if (!screen) return false;
  for (const auto& [id, view] : activePictureViews(*screen)) {
    if (view->image() && !view->isHidden()) return true;
  }
  return false;
}

}  // namespace benchsupport

#endif  // BENCH_CAMERA_APP_BENCH_SUPPORT_H_
