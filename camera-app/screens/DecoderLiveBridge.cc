/*
 * Passes the live screens' requests on to the decoder, dropping those that name no camera.
 */
#include "camera-app/screens/DecoderLiveBridge.h"

#include "camera-app/state/CameraObject.h"

void DecoderLiveBridge::requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape) {
  // The locked pointer keeps the decoder alive until the call returns, even if its owner lets go
  // meanwhile.
  if (auto d = decoder_.lock(); d && camera) d->requestImage(camera, inLandscape);
}

void DecoderLiveBridge::stopVideo(const std::shared_ptr<CameraObject>& camera) {
  if (auto d = decoder_.lock(); d && camera) d->stopVideo(camera);
}

void DecoderLiveBridge::setLandscapeOrientation(bool landscape) {
  // Needs only the decoder, as the orientation belongs to no single camera.
  if (auto d = decoder_.lock()) d->setLandscapeOrientation(landscape);
}

void DecoderLiveBridge::getSingleImage(const std::shared_ptr<CameraObject>& camera) {
  if (auto d = decoder_.lock(); d && camera) d->getSingleImage(camera);
}

void DecoderLiveBridge::getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera) {
  if (auto d = decoder_.lock(); d && camera) d->getMiniatureForCamera(camera);
}
