// A phone window on the manual clock with the camera application's look
// set for the shared widgets, and a driver acting as the user on it.
#ifndef TESTS_CAMERA_APP_SCREENS_CAMERA_WINDOW_H_
#define TESTS_CAMERA_APP_SCREENS_CAMERA_WINDOW_H_

#include <gtest/gtest.h>

#include <memory>

#include "platform/MainLoop.h"
#include "camera-app/state/CameraLook.h"
#include "platform/testing/UiDriver.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace testsupport {

class CameraWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uicommon::UiStyle::set({uicommon::UiFlavour::kCamera,
                            std::shared_ptr<const CameraLook>(&CameraLook::shared(), [](const CameraLook*) {}),
                            nullptr, "", window_});
    platform::AlertPresentation::setScreen(window_);
  }
  void TearDown() override {
    while (const auto alert = platform::AlertPresentation::visible()) alert->dismissWithClickedButtonIndex(0, false);
    platform::AlertPresentation::setScreen({});
    uicommon::UiStyle::set({});
  }

  // Makes `screen` the window's root and lets it settle.
  template <typename Screen>
  std::shared_ptr<Screen> showRoot(std::shared_ptr<Screen> screen) {
    platform::RootViewController::set(window_, screen);
    ui_.advance(0.5);
    return screen;
  }

  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::shared_ptr<platform::Window> window_ = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  platform::UiDriver ui_{window_};
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_SCREENS_CAMERA_WINDOW_H_
