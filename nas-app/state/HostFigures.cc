/*
 * Supplies the two figures as closures that either ask the host afresh at each call or return
 * preset values.
 */
#include "nas-app/state/HostFigures.h"

#include "platform/HostInfo.h"

HostFigures HostFigures::fromHost(std::shared_ptr<const platform::HostInfo> host) {
  if (!host) host = std::make_shared<const platform::HostInfo>();
  HostFigures figures;
  // Each closure holds its own share of host, so the figures stay usable after the caller lets go
  // of it.
  figures.freeMemory = [host] { return host->freeMemory(); };
  figures.freeSpace = [host](const std::string& path) -> std::optional<uint64_t> {
    auto space = host->space(path);
    if (!space) return std::nullopt;
    return space->available;
  };
  return figures;
}

HostFigures HostFigures::fixed(std::optional<uint64_t> freeMemory, std::optional<uint64_t> freeSpace) {
  HostFigures figures;
  figures.freeMemory = [freeMemory] { return freeMemory; };
  figures.freeSpace = [freeSpace](const std::string&) { return freeSpace; };
  return figures;
}
