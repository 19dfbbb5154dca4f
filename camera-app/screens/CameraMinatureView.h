// One tile of the miniature strip: the camera's latest miniature, its name
// and small overlays (recording, shared camera, no connection). A tile that
// is not selected fetches a fresh miniature at once and every 60 s; the
// selected tile (the camera shown live) fetches none and shows the live
// pictures its camera hands it. Touching it makes its camera current.
//
// Invariants (main thread): the refresh timer runs from setCameraObject
// until stopUpdates, cleanup or the tile is freed, and holds the tile
// weakly; the camera reaches the tile only through a weak reference.
#pragma once

#include <memory>
#include <optional>

#include "platform/Image.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}

class CameraMinatureView : public platform::View {
 public:
  static constexpr double kRefreshSeconds = 60.0;

  static std::shared_ptr<CameraMinatureView> create(std::weak_ptr<CameraViewNavigator> navigator,
                                                    const platform::Rect& frame);
  CameraMinatureView(std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame);
  ~CameraMinatureView() override;
  std::string kind() const override { return "CameraMinatureView"; }

  void setCameraObject(std::shared_ptr<CameraObject> camera);
  const std::shared_ptr<CameraObject>& cameraObject() const { return camera_; }
  // Nothing ignored.
  void setImage(std::optional<platform::Image> image);
  const std::optional<platform::Image>& image() const { return lastImage_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

  // Asks the bridge for the camera's miniature.
  void getImage();
  // The refresh timer's tick: a tile with a camera, not selected, asks.
  void refreshImage();
  void updateViewStatus();
  void stopUpdates();
  // The camera is going: no timer, no observer, no camera.
  void cleanup();

  void touchesBegan(const platform::TouchSet& touches) override;

  const std::shared_ptr<platform::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<platform::Label>& label() const { return label_; }
  const std::shared_ptr<platform::ImageView>& recordingIndicatorView() const { return recordingIndicatorView_; }
  const std::shared_ptr<platform::View>& noConnectionView() const { return noConnectionView_; }
  const std::shared_ptr<platform::ImageView>& noConnectionFinalView() const { return noConnectionFinalView_; }
  const std::shared_ptr<platform::ImageView>& shareView() const { return shareView_; }
  bool refreshing() const;

 private:
  void init();
  void showRecording(bool recording);
  std::shared_ptr<CameraViewNavigator> navigator() const { return navigator_.lock(); }

  const std::weak_ptr<CameraViewNavigator> navigator_;
  std::shared_ptr<CameraObject> camera_;
  std::shared_ptr<platform::ImageView> imageView_;
  double imgWidth_ = 0;
  double margin_ = 0;
  std::optional<platform::Image> lastImage_;
  std::shared_ptr<platform::Label> label_;
  std::shared_ptr<platform::ImageView> selectedBackground_;
  std::shared_ptr<platform::ImageView> recordingIndicatorView_;
  std::shared_ptr<platform::View> noConnectionView_;
  std::shared_ptr<platform::ActivityIndicator> noConnectionConnectingView_;
  std::shared_ptr<platform::ImageView> noConnectionFinalView_;
  std::shared_ptr<platform::ImageView> shareView_;
  std::shared_ptr<platform::Timer> timer_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::vector<platform::NotificationCenter::Token> tokens_;
  bool selected_ = false;
};
