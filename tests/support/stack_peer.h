// An in-process peer for TCP over the datagram tunnel that needs no root:
// the same embedded stack plays the device. Two tunnels face each other
// through the runtime object's loop: the client's (what connections use)
// and the peer's, which owns the device port in the port map. Both name
// the gateway's address (lanAddress) as their own, so each side's
// checksums hold for the other. On the device port the stack listens and
// echoes every byte it receives; it closes a stream after the client
// closed its side.
//
// Everything is made and freed on the loop thread (start, stop); the
// counters may be read from any thread.
#ifndef TESTS_SUPPORT_STACK_PEER_H_
#define TESTS_SUPPORT_STACK_PEER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/datagram_tunnel.h"

struct tcp_pcb;

namespace testsupport {

struct StackPeerSettings {
  std::uint16_t portRangeStart = 40000;
  std::uint16_t portRangeEnd = 40064;
  std::uint16_t devicePort = 8080;
  std::string lanAddress = "198.18.0.1";
  std::string deviceAddress = "198.18.0.2";
};

class StackPeer {
 public:
  explicit StackPeer(const StackPeerSettings& settings = StackPeerSettings());
  ~StackPeer();
  StackPeer(const StackPeer&) = delete;
  StackPeer& operator=(const StackPeer&) = delete;

  // Listens and joins the tunnels; false when the stack refused the port.
  bool start();
  // Closes the tunnels and the listener, aborts the peer's streams.
  void stop();

  // Another client tunnel facing the same peer (same address and range).
  std::shared_ptr<DatagramTestTunnel> openClientTunnel();
  // The path a client tunnel's datagrams take to the peer.
  std::shared_ptr<DatagramPath> pathToPeer() const;
  const std::shared_ptr<DatagramTestTunnel>& client() const { return client_; }
  const StackPeerSettings& settings() const { return settings_; }

  int accepted() const { return accepted_; }
  int open() const { return open_; }
  int mostOpen() const { return mostOpen_; }

 private:
  friend struct StackPeerCallbacks;
  void opened();
  void closed();
  std::shared_ptr<DatagramTestTunnel> makeTunnel();

  const StackPeerSettings settings_;
  std::shared_ptr<DatagramTestTunnel> peer_;
  std::shared_ptr<DatagramTestTunnel> client_;
  // The peer's datagrams go to each; shared with its path, which may
  // outlive this object in tasks still queued.
  using Clients = std::vector<std::weak_ptr<DatagramTestTunnel>>;
  const std::shared_ptr<Clients> clients_ = std::make_shared<Clients>();
  tcp_pcb* listener_ = nullptr;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> mostOpen_{0};
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_STACK_PEER_H_
