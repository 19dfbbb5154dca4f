#include "camera-app/screens/CameraScreenPlaceholder.h"

#include "camera-app/state/CameraObject.h"

std::shared_ptr<CameraScreenPlaceholder> CameraScreenPlaceholder::create(const std::shared_ptr<CameraObject>& camera) {
  auto screen = std::make_shared<CameraScreenPlaceholder>();
  screen->changeCameraObject(camera);
  return screen;
}

void CameraScreenPlaceholder::changeCameraObject(const std::shared_ptr<CameraObject>& camera) {
  setTitle(camera ? camera->cameraname() : std::string());
}

void CameraScreenPlaceholder::pictureArrived(const std::shared_ptr<CameraObject>& camera) {
  if (camera) ++pictures_;
}
