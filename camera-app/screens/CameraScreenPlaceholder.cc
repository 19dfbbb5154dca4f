/*
 * Shows the current camera's name and latest picture on a plain page, taking both from the camera
 * object whenever the screen is told of a change or a new picture.
 */
#include "camera-app/screens/CameraScreenPlaceholder.h"

#include "camera-app/state/CameraObject.h"

std::shared_ptr<CameraScreenPlaceholder> CameraScreenPlaceholder::create(const std::shared_ptr<CameraObject>& camera) {
  auto screen = std::make_shared<CameraScreenPlaceholder>();
  screen->changeCameraObject(camera);
  return screen;
}

void CameraScreenPlaceholder::viewDidLoad() {
  // The 4:3 picture across the phone's width, under the bar.
  pictureView_ = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 320, 240));
  pictureView_->setContentMode(platform::ContentMode::AspectFit);
  view()->addSubview(pictureView_);
}

void CameraScreenPlaceholder::changeCameraObject(const std::shared_ptr<CameraObject>& camera) {
  // Held weakly, so the page does not keep a camera alive. pictureView_ is still null when create
  // calls this.
  camera_ = camera;
  setTitle(camera ? camera->cameraname() : std::string());
  if (pictureView_) pictureView_->setImage(camera ? camera->lastImage() : std::nullopt);
}

void CameraScreenPlaceholder::pictureArrived(const std::shared_ptr<CameraObject>& camera) {
  if (!camera) return;
  // Counts pictures of other cameras too; only the current camera's picture is drawn.
  ++pictures_;
  if (pictureView_ && camera == camera_.lock()) pictureView_->setImage(camera->lastImage());
}
