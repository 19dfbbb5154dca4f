// IcePortMap: which ICE tunnel owns each local TCP port of the embedded
// stack, so that a segment the stack sends (TunnelViaICESpecific::
// lwipOutput) and one a tunnel receives find their tunnel. A connection over
// a tunnel registers the port it binds; a tunnel that closes forgets all of
// its ports.
//
// Invariants:
// - One map per process, for the runtime object that runs: the core's stop
//   hook empties it when that object's loop stops (the stack is aborted
//   then), so a runtime object starts with no ports and the tunnels of one
//   that ended are not kept alive by it.
// - A port names at most one tunnel; registering it again replaces it.
// - Any thread may call it; one lock guards the map.
// - version() moves on with every change, before the lock is released: a
//   caller that read it before a lookup may keep the answer while it reads
//   the same value again (the receive path asks once, not per segment).
#ifndef CORE_TUNNEL_ICE_ICEPORTMAP_H_
#define CORE_TUNNEL_ICE_ICEPORTMAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class TunnelViaICESpecific;

class IcePortMap {
 public:
  static IcePortMap& instance();

  void registerPort(std::uint16_t port, std::shared_ptr<TunnelViaICESpecific> tunnel);
  // Null when no tunnel owns port.
  std::shared_ptr<TunnelViaICESpecific> findTunnel(std::uint16_t port) const;
  // Forgets every port of tunnel; other tunnels keep theirs.
  void unregisterTunnel(const std::shared_ptr<TunnelViaICESpecific>& tunnel);
  void clear();
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  void changedLocked() { version_.fetch_add(1, std::memory_order_release); }

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> version_{0};
  std::map<std::uint16_t, std::shared_ptr<TunnelViaICESpecific>> ports_;
};

#endif  // CORE_TUNNEL_ICE_ICEPORTMAP_H_
