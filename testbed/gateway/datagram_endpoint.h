// The gateway's datagram endpoint: a UDP socket on loopback speaking the
// tunnel's framing by first byte
//   252 record (sealed datagram), 253 keep-alive, 254 close notice,
//   255 {device IPv4, TCP segment}, 1..251 channel datagram (echoed)
// with TCP segments passed to and from the kernel through the TUN device
// of the gateway's namespace. Records are used in both directions exactly
// when the gateway encrypts (3.0 or later with a key) and the client's key
// was given; then only records and the plain 253/254 are taken.
// The client is the sender of the last datagram; nothing is sent before
// one arrived. Every length is checked; a bad datagram is counted, dropped.
#ifndef TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_
#define TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_

#include <event2/event.h>
#include <json/value.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "impairment.h"
#include "record_cipher.h"

namespace gateway {

using testbed::RecordCipher;

// The header the TUN device puts before each packet (struct virtio_net_hdr
// of <linux/virtio_net.h>, which does not compile as C++).
struct VnetHeader {
  static const uint8_t kNeedsChecksum = 1;
  static const uint8_t kGsoTcpV4 = 1;
  static const uint8_t kGsoEcn = 0x80;
  uint8_t flags;
  uint8_t gsoType;
  uint16_t headerLength;
  uint16_t gsoSize;
  uint16_t checksumStart;
  uint16_t checksumOffset;
};
static_assert(sizeof(VnetHeader) == 10, "virtio_net_hdr is 10 bytes");

struct DatagramConfig {
  bool keyPresent = true;
  bool encryptingVersion = true;  // 3.0 or later
  int deviceType = 2;
  uint16_t portRangeStart = 40000;
  uint16_t portRangeEnd = 40064;
  int keepAliveMs = 10000;
  int verifyPort = 4848;

  // The launcher's "datagram" object; false and *error for bad members.
  bool read(const Json::Value& v, std::string* error);
};

class DatagramEndpoint {
 public:
  // tunFd: the TUN device (IPv4 packets behind a VnetHeader). teardown: called
  // when the tunnel is torn down (the streams are to be aborted).
  DatagramEndpoint(event_base* base, const DatagramConfig& config, int tunFd, std::function<void()> teardown);
  ~DatagramEndpoint();
  DatagramEndpoint(const DatagramEndpoint&) = delete;
  DatagramEndpoint& operator=(const DatagramEndpoint&) = delete;

  bool open(std::string* error);
  int port() const { return port_; }
  // What the fixture reads: {"host", "port", "publicKey" (hex), ...}.
  Json::Value describe() const;
  Json::Value counters() const;
  void resetCounters();
  // Members it knows; others are left alone.
  bool applyKnobs(const Json::Value& knobs, std::string* error);

 private:
  struct Counters;
  // Datagrams leave in batches while one wake-up is handled: one system call
  // and one wake-up of the client for many.
  static constexpr size_t kBatch = 64;
  class Batch {
   public:
    explicit Batch(DatagramEndpoint* endpoint);
    ~Batch();

   private:
    DatagramEndpoint* endpoint_;
  };
  void flush();
  bool sameGroup(size_t first, size_t next, size_t bytes) const;
  using Flow = std::tuple<uint16_t, uint32_t, uint16_t>;  // client port, device, device port
  static void onUdp(evutil_socket_t fd, short, void* self);
  static void onTun(evutil_socket_t fd, short, void* self);
  static void onKeepAlive(evutil_socket_t, short, void* self);
  bool keyed() const;
  void dispatch(const std::string& datagram, bool sealed);
  void toKernel(const std::string& datagram);
  void watchClientSegment(const uint8_t* segment, size_t length, uint32_t device);
  void fromKernel(const VnetHeader& header, const uint8_t* packet, size_t length);
  void send(const std::string& datagram);        // sealed when keyed
  void sendWire(const std::string& datagram);    // as it is
  std::string control(uint8_t code) const;
  void tearDown();
  bool sendMalformed(const std::string& kind, std::string* error);
  bool setKeepAlive(int ms);

  event_base* base_;
  DatagramConfig config_;
  int tunFd_;
  std::function<void()> teardown_;
  RecordCipher cipher_;
  Impairment impairment_;
  int fd_ = -1;
  int port_ = 0;
  event* udpEvent_ = nullptr;
  event* tunEvent_ = nullptr;
  event* keepAlive_ = nullptr;
  bool hasClient_ = false;
  sockaddr_in client_{};
  std::unique_ptr<Counters> counters_;
  std::map<Flow, int> clientShift_;  // window scale of each stream's SYN
  bool batching_ = false;
  bool udpSegments_ = true;
  std::vector<std::pair<std::string, sockaddr_in>> outbox_;
  std::vector<char> receiveBuffers_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_
