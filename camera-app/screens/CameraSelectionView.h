// The strip of camera miniatures under the portrait live picture, one tile
// per camera in display order. With three cameras or more the tiles start
// half a screen in, so that the first and the last can be scrolled to the
// middle, and the selected tile is scrolled there; with fewer they sit at
// the left and the strip does not scroll.
//
// Invariant (main thread): a rebuild stops every old tile's timer before
// the tile leaves, so only the tiles on the strip ever refresh.
#pragma once

#include <memory>
#include <vector>

#include "camera-app/screens/CameraMinatureView.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/ScrollView.h"

class CameraSelectionView : public platform::ScrollView {
 public:
  static constexpr double kThumbSize = 130;
  static constexpr double kTop = 240;
  static constexpr double kWidth = 320;

  explicit CameraSelectionView(std::weak_ptr<CameraViewNavigator> navigator);
  ~CameraSelectionView() override;
  std::string kind() const override { return "CameraSelectionView"; }

  // One new tile per camera; the current camera's tile starts selected.
  void reload();
  void setSelected(const std::shared_ptr<CameraObject>& camera);
  const std::vector<std::shared_ptr<CameraMinatureView>>& tiles() const { return tiles_; }
  // The tile of that camera, or null.
  std::shared_ptr<CameraMinatureView> tileFor(uint32_t cameraId) const;
  // Every tile's timer stops (the screen is going).
  void stopUpdates();

 private:
  const std::weak_ptr<CameraViewNavigator> navigator_;
  std::vector<std::shared_ptr<CameraMinatureView>> tiles_;
};
