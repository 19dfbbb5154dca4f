// The landscape grid: pages of four live grid tiles that the user pages
// through sideways. Only the cameras of the visible page stream: a page
// change stops the cameras left behind and requests the new page's.
//
// Invariant (main thread): exactly the tiles of cameras startIndex ..
// startIndex + 3 are active while the grid is active, none otherwise.
#pragma once

#include <map>
#include <memory>

#include "camera-app/screens/CameraImageView.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

class CameraLandscapeMultipleView : public platform::View, public platform::ScrollViewDelegate {
 public:
  static constexpr int kPerPage = 4;

  static std::shared_ptr<CameraLandscapeMultipleView> create(std::weak_ptr<CameraViewNavigator> navigator,
                                                             const platform::Rect& frame);
  CameraLandscapeMultipleView(std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame);
  ~CameraLandscapeMultipleView() override;
  std::string kind() const override { return "CameraLandscapeMultipleView"; }

  // New tiles for the camera list (the no-cameras overlay when empty).
  void prepareCameraImageViews();
  void setActive(bool active);
  bool active() const { return active_; }
  // The visible page's cameras requested, every other camera stopped.
  void requestImage();
  void stopVideo();
  void setToLast();
  // Back to the first page's index (the scroll position stays).
  void clear() { startIndex_ = 0; }
  void pictureArrived(uint32_t cameraId);
  void stopUpdates();

  void didScroll(platform::ScrollView&) override;
  // Fingers lifted on a tile: every tile shows its name and mode badges.
  void touchesEnded(const platform::TouchSet& touches) override;

  int startIndex() const { return startIndex_; }
  const std::shared_ptr<platform::ScrollView>& camerasView() const { return camerasView_; }
  const std::map<uint32_t, std::shared_ptr<CameraImageView>>& cameraImageViews() const { return tiles_; }
  const std::shared_ptr<platform::View>& noCamerasView() const { return noCamerasView_; }

 private:
  void init();

  const std::weak_ptr<CameraViewNavigator> navigator_;
  std::shared_ptr<platform::ScrollView> camerasView_;
  std::map<uint32_t, std::shared_ptr<CameraImageView>> tiles_;
  std::shared_ptr<platform::View> noCamerasView_;
  int startIndex_ = 0;
  bool active_ = false;
};
