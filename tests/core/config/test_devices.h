// Device classes the configuration tests register in the LAN device
// registries ("nas" and "camera", for both application profiles), standing
// in for the applications' classes that come later. "generic" is never
// registered, as in the applications.
#ifndef TESTS_CORE_CONFIG_TEST_DEVICES_H_
#define TESTS_CORE_CONFIG_TEST_DEVICES_H_

#include <memory>
#include <string>

#include "core/config/LanDevice.h"

namespace testdevices {

class NasDevice : public LanDevice {
 public:
  explicit NasDevice(std::shared_ptr<GatewayClient> gc) : LanDevice(std::move(gc)) {}
  NasDevice(const std::string& cls, std::shared_ptr<GatewayClient> gc, const Json::Value& record)
      : LanDevice(cls, std::move(gc), record) {}
  std::string getDeviceClass() const override { return "nas"; }
};

class CameraDevice : public LanDevice {
 public:
  explicit CameraDevice(std::shared_ptr<GatewayClient> gc) : LanDevice(std::move(gc)) {}
  CameraDevice(const std::string& cls, std::shared_ptr<GatewayClient> gc, const Json::Value& record)
      : LanDevice(cls, std::move(gc), record) {}
  std::string getDeviceClass() const override { return "camera"; }
};

// Registers both classes in both registries (once per process).
inline void registerAll() {
  using GC = std::shared_ptr<GatewayClient>;
  static papa::registra<LanDevice, NasDevice, std::string, 1, GC> nas("nas");
  static papa::registra<LanDevice, CameraDevice, std::string, 1, GC> camera("camera");
  static papa::registra<LanDevice, NasDevice, std::string, 3, std::string, GC, const Json::Value&> nas3("nas");
  static papa::registra<LanDevice, CameraDevice, std::string, 3, std::string, GC, const Json::Value&> camera3(
      "camera");
}

}  // namespace testdevices

#endif  // TESTS_CORE_CONFIG_TEST_DEVICES_H_
