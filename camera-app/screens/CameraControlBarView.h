// The live view's toolbar: record, stop and the events list, enabled by the
// current camera's state (recording allowed and the camera ready; events
// when any camera plays events back, never while recording).
//
// Invariant (main thread): its observers hold it weakly and stopUpdates
// removes them, so a toolbar of a screen that went hears nothing.
#pragma once

#include <memory>
#include <vector>

#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"

class CameraControlBarView : public platform::Toolbar {
 public:
  static constexpr double kItemWidth = 53;

  static std::shared_ptr<CameraControlBarView> create(std::weak_ptr<CameraViewNavigator> navigator);
  explicit CameraControlBarView(std::weak_ptr<CameraViewNavigator> navigator);
  ~CameraControlBarView() override;
  std::string kind() const override { return "CameraControlBarView"; }

  void updateBar();
  void record();
  void stop();
  void play();
  void stopUpdates();

  const std::shared_ptr<platform::BarButtonItem>& recordButtonItem() const { return record_; }
  const std::shared_ptr<platform::BarButtonItem>& stopButtonItem() const { return stop_; }
  const std::shared_ptr<platform::BarButtonItem>& playButtonItem() const { return play_; }

 private:
  void init();

  const std::weak_ptr<CameraViewNavigator> navigator_;
  std::shared_ptr<platform::BarButtonItem> record_, stop_, play_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::vector<platform::NotificationCenter::Token> tokens_;
};
