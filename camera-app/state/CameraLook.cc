/*
 * Holds the single look object, built on first use.
 */
#include "camera-app/state/CameraLook.h"

const CameraLook& CameraLook::shared() {
  static const CameraLook look;
  return look;
}
