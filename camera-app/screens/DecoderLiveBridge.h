// The live screens' bridge over the application's MJPEGDecoder. It holds
// the decoder weakly: once the application dropped it (suspension), every
// call does nothing.
#pragma once

#include <memory>

#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera-app/screens/LiveBridge.h"

class DecoderLiveBridge : public LiveBridge {
 public:
  explicit DecoderLiveBridge(std::weak_ptr<MJPEGDecoder> decoder) : decoder_(std::move(decoder)) {}

  void requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape) override;
  void stopVideo(const std::shared_ptr<CameraObject>& camera) override;
  void setLandscapeOrientation(bool landscape) override;
  void getSingleImage(const std::shared_ptr<CameraObject>& camera) override;
  void getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera) override;

 private:
  std::weak_ptr<MJPEGDecoder> decoder_;
};
