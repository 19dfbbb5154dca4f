// Fuzzes what any host on the local network can send the storage-device
// search: an answer datagram (its LOCATION and the info request it leads
// to) and an "/info" reply body. Nothing is sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/client/SsdpAnswer.h"
#include "core/config/GatewayClient.h"
#include "core/http/HTTPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto request = BrennockLanDeviceDiscoverer::infoRequestFor(text)) {
    if (request->getHost().empty() || request->getPort() != "15700" || request->getPath() != "/info") __builtin_trap();
  }
  SsdpAnswer::Info info = SsdpAnswer::readInfo(text);
  GatewayClient gc;
  gc.setVersion(info.version);
  (void)info.identifies();
  return 0;
}
