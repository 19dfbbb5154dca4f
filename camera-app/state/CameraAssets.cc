/*
 * Gives the pictures' folder, taken from the macro CAMERA_APP_ASSETS.
 */
#include "camera-app/state/CameraAssets.h"

const std::string& cameraAssetsFolder() {
  static const std::string folder = CAMERA_APP_ASSETS;
  return folder;
}
