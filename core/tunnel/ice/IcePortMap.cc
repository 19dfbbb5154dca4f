#include "core/tunnel/ice/IcePortMap.h"

#include <iterator>
#include <utility>

IcePortMap& IcePortMap::instance() {
  // Never destroyed: the stack's output may look a port up from a loop
  // thread that ends during exit.
  static IcePortMap* map = new IcePortMap;
  return *map;
}

void IcePortMap::registerPort(std::uint16_t port, std::shared_ptr<TunnelViaICESpecific> tunnel) {
  std::lock_guard<std::mutex> lock(mutex_);
  ports_[port] = std::move(tunnel);
  changedLocked();
}

std::shared_ptr<TunnelViaICESpecific> IcePortMap::findTunnel(std::uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? nullptr : it->second;
}

void IcePortMap::unregisterTunnel(const std::shared_ptr<TunnelViaICESpecific>& tunnel) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = ports_.begin(); it != ports_.end();) {
    it = it->second == tunnel ? ports_.erase(it) : std::next(it);
  }
  changedLocked();
}

void IcePortMap::clear() {
  std::map<std::uint16_t, std::shared_ptr<TunnelViaICESpecific>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.swap(ports_);
    changedLocked();
  }
  // Released outside the lock: a last reference ends a tunnel, which may
  // call into the map.
}
