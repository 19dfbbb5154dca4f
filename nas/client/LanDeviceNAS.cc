/*
 * Supplies the "nas" device record and its registration, a function static so that repeated calls
 * register only once.
 */
#include "nas/client/LanDeviceNAS.h"

#include <utility>

LanDeviceNAS::LanDeviceNAS(std::shared_ptr<GatewayClient> gatewayClient) : LanDevice(std::move(gatewayClient)) {}

LanDeviceNAS::~LanDeviceNAS() = default;

std::string LanDeviceNAS::getDeviceClass() const { return "nas"; }

void registerLanDeviceNAS() {
  static papa::registra<LanDevice, LanDeviceNAS, std::string, 1, std::shared_ptr<GatewayClient>> registration("nas");
}
