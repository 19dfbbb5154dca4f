// The gateway's datagram endpoint: speaks the tunnel's framing by first byte
//   252 record (sealed datagram), 253 keep-alive, 254 close notice,
//   255 {device IPv4, TCP segment}, 1..251 channel datagram (echoed)
// with TCP segments passed to and from the kernel through the TUN device
// of the gateway's namespace (runs of the client's data segments joined on
// the way in, segment_coalescer.h). A segment for an address other than loopback
// or the namespace's device address is answered with a reset at once and
// never reaches the kernel. Records are used in both directions exactly
// when the gateway encrypts (3.0 or later with a key) and the client's key
// was given; then only records and the plain 253/254 are taken.
// over a link (datagram_link.h: its own UDP socket on loopback, or an ICE
// session's selected pair). Nothing is sent before a datagram arrived.
// Every length is checked; a bad datagram is counted, dropped. The records
// of one wake-up are sealed and opened on a small pool (work_pool.h) and
// leave or are handled in the order they came. Sealed records are finished
// and sealed on a thread of their own and handed to the link on another
// (send_thread.h), while the loop goes on; anything else leaves only after
// what those threads still have, and so does a link's change of peer.
#ifndef TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_
#define TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_

#include <event2/event.h>
#include <json/value.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "datagram_link.h"
#include "impairment.h"
#include "record_cipher.h"
#include "segment_coalescer.h"
#include "tcp_segment.h"
#include "send_thread.h"
#include "vnet_header.h"
#include "work_pool.h"

namespace gateway {

using testbed::RecordCipher;

struct DatagramConfig {
  bool keyPresent = true;
  bool encryptingVersion = true;  // 3.0 or later
  int deviceType = 2;
  uint16_t portRangeStart = 40000;
  uint16_t portRangeEnd = 40064;
  int keepAliveMs = 10000;
  int verifyPort = 4848;
  // The address the client's segments name as its own; empty: the
  // namespace's client address. Another one (an ICE client takes the
  // gateway's host address) is swapped in the checksums both ways.
  std::string clientAddress;

  // The launcher's "datagram" object; false and *error for bad members.
  bool read(const Json::Value& v, std::string* error);
};

class DatagramEndpoint {
 public:
  // tunFd: the TUN device (IPv4 packets behind a VnetHeader). teardown: called
  // when the tunnel is torn down (the streams are to be aborted).
  DatagramEndpoint(event_base* base, const DatagramConfig& config, int tunFd, std::function<void()> teardown,
                   std::unique_ptr<DatagramLink> link);
  ~DatagramEndpoint();
  DatagramEndpoint(const DatagramEndpoint&) = delete;
  DatagramEndpoint& operator=(const DatagramEndpoint&) = delete;

  bool open(std::string* error);
  int port() const { return link_->port(); }
  const std::string& publicKey() const { return cipher_.publicKey(); }
  // The client's 32-byte public key; false when no secret can be agreed.
  bool agreeClientKey(const std::string& key) { return cipher_.agree(key); }
  // Records are used both ways.
  bool keyed() const;
  // What the fixture reads: {"host", "port", "publicKey" (hex), ...}.
  Json::Value describe() const;
  Json::Value counters() const;
  void resetCounters();
  // Members it knows; others are left alone.
  bool applyKnobs(const Json::Value& knobs, std::string* error);
  // The link has a peer before anything was heard from it (an ICE pair was
  // selected): keep-alives go out from now on, as a client that has nothing
  // to send yet must still hear the gateway.
  void peerReached() { hasClient_ = true; }

 private:
  struct Counters;
  // A datagram on its way out: its TCP checksum is finished (set for the
  // payload of a cut segment, or moved to the client's own address) and it
  // is sealed when keyed, both on the pool, then it leaves in order.
  struct Outgoing {
    enum Fix : uint8_t { kAsIs, kSetChecksum, kMoveChecksum };
    std::string datagram;
    Fix fix = kAsIs;
    uint32_t address = 0;  // the source (set) or the destination (move)
  };
  // Datagrams leave in batches while one wake-up is handled: one system call
  // and one wake-up of the client for many; what is held to be sealed
  // leaves when the outermost batch ends.
  class Batch {
   public:
    explicit Batch(DatagramEndpoint* endpoint);
    ~Batch();

   private:
    DatagramEndpoint* endpoint_;
  };
  using Flow = std::tuple<uint16_t, uint32_t, uint16_t>;  // client port, device, device port
  void received(const char* bytes, size_t length);
  // A datagram past the impairment: a record is held to be opened on the
  // pool with the others of this wake-up; anything else is handled after
  // what is held, so the order stays.
  void take(const std::string& datagram);
  void openHeld();
  static void onOpen(evutil_socket_t, short, void* self);
  static void onTun(evutil_socket_t fd, short, void* self);
  static void onKeepAlive(evutil_socket_t, short, void* self);
  static void onFlush(evutil_socket_t, short, void* self);
  void dispatch(const std::string& datagram, bool sealed);
  void toKernel(const std::string& datagram);
  void watchClientSegment(const uint8_t* segment, size_t length, uint32_t device);
  // Answers a segment for an address out of reach with a reset.
  void refuse(const TcpSegment& segment, uint32_t destination);
  void fromKernel(const VnetHeader& header, const uint8_t* packet, size_t length);
  void send(const std::string& datagram) { send(Outgoing{datagram}); }  // sealed when keyed
  void send(Outgoing outgoing);
  // Finishes and seals what is held, on the pool, and sends it in order.
  void sendHeld();
  // Whether what is held may leave through the send thread.
  bool sendsLater() const;
  // Sets the checksum an outgoing datagram needs. Any thread.
  void fixChecksum(Outgoing& outgoing) const;
  // That and, when sealing, makes it its record; false when it cannot be
  // sealed. Any thread.
  bool finish(Outgoing& outgoing, bool sealing) const;
  // All finished and sealed on the pool, sealed[i] whether each was.
  void seal(std::vector<Outgoing>& outgoing, bool* sealed);
  // A datagram of `size` bytes to fill, in a string kept from one that left
  // when there is one. Loop thread.
  std::string freshDatagram(size_t size);
  // Strings of datagrams that left, to be kept for new ones. Any thread.
  void giveBack(std::vector<std::string>& datagrams);
  // What the sealing and send threads have not sent yet leaves before
  // anything else.
  void waitForSender() {
    if (sealer_) sealer_->drain();
    if (sender_) sender_->drain();
  }
  void sendWire(const std::string& datagram);    // as it is, after what is held
  void wire(const std::string& datagram);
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
  std::unique_ptr<DatagramLink> link_;
  event* tunEvent_ = nullptr;
  event* keepAlive_ = nullptr;
  // Segments held to be joined leave once the wake-up that brought them
  // has been handled.
  event* flush_ = nullptr;
  // Records held to be opened are opened once the wake-up that brought
  // them has been handled.
  event* open_ = nullptr;
  SegmentCoalescer coalescer_;
  bool hasClient_ = false;
  bool muted_ = false;  // sends nothing, still hears
  uint32_t namespaceClient_ = 0;  // network byte order
  uint32_t clientOwn_ = 0;        // what the client's checksums use
  uint32_t namespaceDevice_ = 0;  // network byte order
  std::unique_ptr<Counters> counters_;
  std::map<Flow, int> clientShift_;  // window scale of each stream's SYN
  uint64_t handOffsAtReset_ = 0;      // the link's count when counters were reset
  int batchDepth_ = 0;                // batches nest: the outermost end sends
  std::vector<Outgoing> held_;
  std::vector<char> sealed_;          // whether each of held_ is whole
  std::vector<std::string> spare_;    // strings to fill, loop thread only
  std::mutex givenLock_;
  std::vector<std::string> given_;    // strings given back, under givenLock_
  std::vector<std::string> opening_;  // records to open, as they arrived
  std::vector<std::string> opened_;   // their plaintexts, by index
  std::vector<char> openedWhole_;     // whether each opened
  WorkPool pool_;
  // After the pool, which the sealer's jobs use. A batch is sealed while
  // the one before it is handed to the link: each stage alone took most of
  // a core.
  std::unique_ptr<SendThread> sealer_;
  std::unique_ptr<SendThread> sender_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_DATAGRAM_ENDPOINT_H_
