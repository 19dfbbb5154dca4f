// The client's datagram tunnel over a plain UDP socket pair on loopback, for
// tests and benchmarks: TunnelViaICEDatagrams with a UdpDatagramPath in
// place of the ICE agent's selected pair. Received datagrams are read on the
// runtime object's loop and handed to the tunnel.
#ifndef TESTS_SUPPORT_DATAGRAM_TUNNEL_H_
#define TESTS_SUPPORT_DATAGRAM_TUNNEL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tunnel/ice/DatagramPath.h"
#include "core/tunnel/ice/TunnelViaICEDatagrams.h"

struct event;

namespace testsupport {

// A connected UDP socket on 127.0.0.1 whose datagrams reach receiver on the
// loop thread. close() (or the destructor) stops the reading.
class UdpDatagramPath : public DatagramPath {
 public:
  using Receiver = std::function<void(const std::uint8_t*, std::size_t)>;

  // Null when the socket cannot be made.
  static std::shared_ptr<UdpDatagramPath> open(const std::string& host, int port, Receiver receiver);
  ~UdpDatagramPath() override;
  int send(const std::uint8_t* data, std::size_t length) override;
  // One sendmmsg(2) per 64 datagrams.
  std::size_t sendBatch(const OutgoingDatagram* datagrams, std::size_t count) override;
  int localPort() const { return localPort_; }
  void close();
  std::uint64_t datagramsSent() const { return sent_; }
  std::uint64_t datagramsReceived() const { return received_; }

 private:
  UdpDatagramPath() = default;
  // Up to kReadBatch datagrams are read per wake-up, in one recvmmsg(2).
  static void onReadable(int fd, short what, void* arg);

  static constexpr std::size_t kReadBatch = 64;
  static constexpr std::size_t kLargestDatagram = 65536;

  int fd_ = -1;
  int localPort_ = -1;
  event* read_ = nullptr;
  Receiver receiver_;
  std::unique_ptr<std::uint8_t[]> buffers_;  // kReadBatch of kLargestDatagram
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> received_{0};  // counted after the tunnel had it
};

// A datagram tunnel with nothing of the HTTP side: send gives no session.
class DatagramTestTunnel : public TunnelViaICEDatagrams {
 public:
  using TunnelViaICEDatagrams::TunnelViaICEDatagrams;
  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest>, std::shared_ptr<HTTPCallback>) override {
    return nullptr;
  }
  void sessionFinished(std::shared_ptr<HTTPSession>) override {}
  std::string name() const override { return "TunnelViaICE"; }
  std::string reportingName() const override { return "P2P"; }
};

struct DatagramTunnelSettings {
  std::string version = "3.5";
  std::string peerKey;  // 32 raw bytes; empty: none
  std::uint16_t portRangeStart = 40000;
  std::uint16_t portRangeEnd = 40064;
  int deviceType = 2;
  std::string lanAddress = "198.18.0.1";
};

// A tunnel whose datagrams go to host:port, connected and keyed as settings
// say. Null when the socket cannot be made.
std::shared_ptr<DatagramTestTunnel> openDatagramTunnel(const std::string& host, int port,
                                                       const DatagramTunnelSettings& settings,
                                                       std::shared_ptr<UdpDatagramPath>* path = nullptr);

class GatewayDatagram;

// A tunnel to a running simulated gateway's endpoint, set as its endpoint()
// says; when the tunnel seals, the gateway is given its public key. version
// is the gateway's. Null when the socket cannot be made or the key refused.
std::shared_ptr<DatagramTestTunnel> openTunnelToGateway(GatewayDatagram& gateway, const std::string& version,
                                                        std::shared_ptr<UdpDatagramPath>* path = nullptr);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_DATAGRAM_TUNNEL_H_
