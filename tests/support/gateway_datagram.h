// A simulated gateway's datagram endpoint as the peer of the client's TCP
// over datagrams: UDP on loopback, the gateway's own X25519 key and
// AES-128-CBC records (OpenSSL, independent of the client's code), and a
// network namespace of its own in which the Linux kernel terminates the
// client's TCP streams.
//
// Starting. start() runs the simulated home network (homenet.h) with a
// scenario of its own: one gateway (id 1, options.version) with an endpoint
// and one device (id 10) behind it. attach() instead takes a gateway of a
// HomeNet the test started itself whose scenario entry carries
//   "_datagram": {"keyPresent": true, "deviceType": 2,
//                 "portRangeStart": 40000, "portRangeEnd": 40064,
//                 "keepAliveMs": 10000}
// (every member optional, these are the defaults). Either way the gateway
// makes the namespace "tbgw-<pid>-<n>" with a TUN device, removes stale
// namespaces of that prefix whose process is gone, and deletes its own when
// it ends; stop() (and the destructor) deletes it too, so a killed gateway
// leaves nothing behind. Starting needs root: without it start()/attach()
// return false and output() says why.
//
// The wire, as the gateway speaks it (first byte of each datagram):
//   252  record: 16-byte IV + AES-128-CBC(PKCS#7) of a whole datagram;
//        the key is the first 16 bytes of X25519(gateway secret, client
//        public key). Used in both directions once the gateway is 3.0 or
//        later, has a key (keyPresent) and was given the client's public key
//        (setClientPublicKey); then plain 255 and channel datagrams are
//        dropped. Without an agreed key 252 is dropped and all is plain.
//   253  keep-alive, 7 bytes {253,0,0,0,0,portRangeStart big-endian}, never
//        encrypted: the gateway sends its own every keepAliveMs to the client
//        and answers none.
//   254  close notice, same shape: the gateway tears down (aborts its
//        streams, forgets the client).
//   255  {255, device IPv4 (4 bytes), TCP header + payload}: the gateway
//        puts an IPv4 header (source lanAddress, destination the device
//        address) in front and writes it to the TUN device; what the kernel
//        sends back leaves as {255, source IPv4, TCP segment}. A segment
//        for an address other than loopback or 198.18.0.2 is answered
//        with a reset at once (segmentsRefused) and reaches nothing.
//   1..251 channel datagrams: echoed unchanged (re-sealed when keyed).
// The client is whoever sent the last datagram; the gateway sends nothing
// before it has heard one, nor after a teardown until it hears again.
//
// Addresses. In its TCP segments the client uses DatagramEndpoint::lanAddress
// (198.18.0.1) as its own address; the kernel checks the checksums over that
// pseudo-header. A device is reached at DatagramDevice::address
// ("127.0.0.1", as the service answers it) or at endpoint().deviceHost
// (198.18.0.2), on the port the device program has on loopback; the kernel
// in the namespace accepts the stream and the gateway splices it to the
// device program. "/verify" answers on the verifying port (4848 from 3.5,
// 4080 before) of the same addresses, logged as listener "ice" in the
// gateway's request log. These addresses exist only inside the namespace.
//
// Counters and knobs go through the gateway's control listener; knobs return
// false when refused or unreachable. Impairments act on datagrams of both
// directions (control datagrams included).
#ifndef TESTS_SUPPORT_GATEWAY_DATAGRAM_H_
#define TESTS_SUPPORT_GATEWAY_DATAGRAM_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/homenet.h"

namespace testsupport {

struct DatagramImpairment {
  double lossPercent = 0;   // each datagram dropped with this probability
  int delayMs = 0;          // added to every datagram
  double reorderPercent = 0;  // datagrams held back a further reorderMs
  int reorderMs = 20;         //   so that later ones overtake them
};

struct DatagramGatewayOptions {
  std::string version = "3.5";  // "2.9": plain; from "3.0" records when keyed
  bool keyPresent = true;       // the gateway has a key to publish
  int deviceType = 2;           // what the search reply would answer
  uint16_t portRangeStart = 40000;
  uint16_t portRangeEnd = 40064;
  int keepAliveMs = 10000;      // the gateway's own 253 interval; 0: none
  DatagramImpairment impairment;
};

struct DatagramEndpoint {
  std::string host;             // "127.0.0.1"
  int port = -1;                // the gateway's UDP port
  std::string publicKey;        // 32 raw bytes; empty when keyPresent is false
  uint16_t portRangeStart = 0;
  uint16_t portRangeEnd = 0;
  int deviceType = -1;
  bool encrypts = false;        // 3.0 or later with a key
  std::string lanAddress;       // the client's address in its segments
  std::string deviceHost;       // another address of every device
  int verifyPort = -1;          // 4848 or 4080
  std::string netns;            // the namespace's name
  std::string tunDevice;        // the TUN device in it
  int pid = -1;                 // the gateway process
};

struct DatagramDevice {
  uint32_t id = 0;
  std::string address;          // as the client names it: "127.0.0.1"
  int port = -1;
};

// Options of one SYN the client sent; -1 for an option that was absent.
struct SynSeen {
  int mss = -1;
  int windowScale = -1;
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  std::string destination;      // dotted device address
};

struct DatagramCounters {
  uint64_t datagramsReceived = 0;  // every datagram that arrived, any kind
  uint64_t datagramsSent = 0;
  uint64_t linkHandOffs = 0;       // system calls (or batches) that sent them
  uint64_t recordsOpened = 0;      // 252 records decrypted
  uint64_t recordsDropped = 0;     // 252 of bad length/padding/key, or unkeyed
  uint64_t plainDropped = 0;       // plain 255/channel datagrams while keyed
  uint64_t malformedDropped = 0;   // empty, short or inconsistent datagrams
  uint64_t keepAlivesReceived = 0;
  uint64_t keepAlivesSent = 0;
  uint64_t closeNoticesReceived = 0;
  uint64_t closeNoticesSent = 0;
  uint64_t teardowns = 0;
  uint64_t channelEchoes = 0;
  uint64_t segmentsToKernel = 0;
  uint64_t segmentsFromKernel = 0;
  uint64_t segmentsRefused = 0;  // answered with a reset: for an address out of reach
  uint64_t datagramsLost = 0;      // dropped by the loss impairment
  uint64_t streamsAccepted = 0;    // TCP streams the kernel handed over
  uint64_t streamsOpen = 0;        // device streams spliced now
  // The largest receive window the client advertised (bytes, scaled by the
  // shift of its SYN); 0 before any segment.
  uint64_t maxClientWindow = 0;
  std::vector<SynSeen> syns;       // in arrival order
};

// The counters of a gateway's stats ("counters" of GET /stats, or of one ICE
// session); zeros for what is missing.
DatagramCounters datagramCountersOf(const Json::Value& counters);
// The gateway's "impairment" knob.
Json::Value impairmentJson(const DatagramImpairment& impairment);
// A JSON object read from the text; false for anything else.
bool readJsonObject(const std::string& text, Json::Value* out);

// Hand-made datagrams the gateway can send to the client.
enum class MalformedKind {
  kEmpty,            // a datagram of 0 bytes
  kShortSegment,     // 255 with fewer than 4+20 bytes after it
  kBadDataOffset,    // 255 whose TCP data offset runs past the segment
  kRecordShort,      // 252 + an IV alone (17 bytes)
  kRecordNotBlocks,  // 252 of 32 bytes: length - 1 is not a multiple of 16
  kRecordBadPadding, // 252 with a valid length whose padding is wrong
  kRecordWrongKey,   // 252 sealed with another key
  kUnknownChannel,   // channel 200 (nothing registered there)
};

// A client's TCP stream made by hand over the tunnel's 255 datagrams, for
// tests that play the client: segments checksummed over the client's own
// address (`own`) and the device's; the transport (plain or sealed) is the
// caller's. Addresses in network byte order.
struct HandTcp {
  uint32_t own = 0;
  uint16_t port = 40001;  // the client's port
  uint32_t isn = 1000;
  std::function<void(const std::string& datagram)> send;
  // The next TCP segment from a device and its source; false on time-out.
  std::function<bool(std::string* tcp, uint32_t* source)> receive;

  static uint32_t addressOf(const std::string& dotted);
  static uint16_t be16(const std::string& s, size_t at);
  static uint32_t be32(const std::string& s, size_t at);
  static std::string synOptions();  // MSS 1414, window scale 4
  // The TCP checksum over the pseudo-header of source and destination holds.
  static bool checksumValid(uint32_t source, uint32_t destination, const std::string& tcp);

  std::string segment(uint32_t device, uint16_t devicePort, uint8_t flags, uint32_t seq, uint32_t ack,
                      const std::string& options, const std::string& payload) const;
  std::string framed(uint32_t device, const std::string& tcp) const;
  // SYN, the kernel's SYN-ACK (checked with test assertions), ACK; the next
  // sequence numbers in *seq and *ack.
  void handshake(uint32_t device, uint16_t devicePort, uint32_t* seq, uint32_t* ack) const;
  // A request on a fresh stream; the bytes the server sent until its FIN.
  // *early (when given): data segments that arrived ahead of the next byte
  // expected (left for the server to send again).
  std::string request(uint32_t device, uint16_t devicePort, const std::string& text, size_t* early = nullptr) const;
};

class GatewayDatagram {
 public:
  GatewayDatagram();
  ~GatewayDatagram();
  GatewayDatagram(const GatewayDatagram&) = delete;
  GatewayDatagram& operator=(const GatewayDatagram&) = delete;

  // Standalone: its own home network (one gateway, one device).
  bool start(const DatagramGatewayOptions& options = DatagramGatewayOptions());
  // A gateway with "_datagram" in a home network the test runs.
  bool attach(HomeNet& net, uint32_t gatewayId);
  void stop();
  std::string output() const;   // the home network's output
  HomeNet& homeNet();           // the running network (own or attached)
  uint32_t gatewayId() const;

  DatagramEndpoint endpoint() const;
  std::vector<DatagramDevice> devices() const;

  // The client's 32-byte public key: the gateway agrees its record key.
  bool setClientPublicKey(const std::string& key);

  // Knobs.
  bool setImpairment(const DatagramImpairment& impairment);
  bool setKeepAliveMs(int ms);        // 0 stops the gateway's keep-alives
  bool sendCloseNotice();             // 254 to the client, then teardown
  bool sendMalformed(MalformedKind kind);
  // Sends the bytes as one datagram: as they are, or sealed in a record.
  bool sendDatagram(const std::string& bytes, bool sealed);
  // Device streams: every open one aborted with a reset; refuse: new SYNs
  // (to any port) are answered with a reset.
  bool resetStreams();
  bool setRefuseStreams(bool refuse);
  // Kills the gateway process (SIGKILL): what it leaves behind is for
  // stop() to clean up.
  bool killGateway();

  // Counters.
  DatagramCounters counters() const;  // zeros when unreachable
  bool resetCounters();
  // Polls the counters until `done` holds (generous bound).
  bool waitFor(const std::function<bool(const DatagramCounters&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The kernel's view of the streams in the namespace ("ss -tin").
  std::string kernelSockets() const;

 private:
  struct State;
  bool postKnobs(const std::string& json) const;
  bool readEndpoint();
  std::unique_ptr<State> state_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_GATEWAY_DATAGRAM_H_
