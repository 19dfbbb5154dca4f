// LanDeviceNAS: the record of a storage device (class "nas"). It adds
// nothing to LanDevice but its class name; the configuration makes it
// through LanDeviceRegistry by the class the service gives each device, and
// the LAN discoverer makes it for the storage devices it finds.
#ifndef NAS_CLIENT_LANDEVICENAS_H_
#define NAS_CLIENT_LANDEVICENAS_H_

#include <memory>
#include <string>

#include "core/config/LanDevice.h"

class LanDeviceNAS : public LanDevice {
 public:
  explicit LanDeviceNAS(std::shared_ptr<GatewayClient> gatewayClient);
  ~LanDeviceNAS() override;

  std::string getDeviceClass() const override;
};

// Registers LanDeviceNAS under "nas" in LanDeviceRegistry (once per
// process; an earlier registration of "nas" stays).
void registerLanDeviceNAS();

#endif  // NAS_CLIENT_LANDEVICENAS_H_
