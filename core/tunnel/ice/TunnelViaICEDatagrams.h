// TunnelViaICEDatagrams: the datagram side of an ICE tunnel, whatever path
// carries the datagrams (DatagramPath). The first byte of a datagram says
// what it is: 255 a TCP segment of the embedded stack (4-byte device
// address, then the segment), 253 a keep-alive, 254 a close notice, 252 an
// encrypted record wrapping another datagram, 1..251 a channel's payload.
// Control datagrams are exactly {code, 0, 0, 0, 0, portRangeStart
// big-endian} and never encrypted.
//
// Invariants:
// - Encryption is on exactly when the gateway is 3.0 or later and gave a
//   peer key that was accepted. Then only 252 records and the plain 253/254
//   controls are accepted; without a key every 252 record is dropped.
// - Every length from the network is checked before use; malformed
//   datagrams are dropped silently.
// - A segment is given to the stack only when its destination port is one
//   this tunnel registered, so tunnels with equal LAN addresses and
//   overlapping ranges never exchange segments.
// - Channel ids are the lowest free ones in 1..251.
// - At most kMaxStreams TCP streams (fewer when the port range is smaller)
//   hold a port at once; later ones wait their turn (StreamSlots). The
//   teardown ends the waits.
//
// - Segments the stack sends on the loop thread wait in the outbox until the
//   loop's pass ends and then leave together, in order; any other datagram
//   leaves only after what waits there. What the path does not take stays
//   at the outbox's front for the next try.
//
// Locks (none held while calling a connection, a channel handler or the
// stack): sendMutex_ guards the path, the cipher, the outbox and the send
// buffers; it is taken inside the stack lock (the stack's output) and never
// the other way round. channelsMutex_, connectionsMutex_ and stateMutex_ guard their
// fields only.
#ifndef CORE_TUNNEL_ICE_TUNNELVIAICEDATAGRAMS_H_
#define CORE_TUNNEL_ICE_TUNNELVIAICEDATAGRAMS_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/tunnel/ice/TunnelViaICESpecific.h"
#include "core/tunnel/ice/DatagramOutbox.h"
#include "core/tunnel/ice/DatagramPath.h"
#include "core/tunnel/ice/StreamSlots.h"
#include "core/tunnel/ice/TunnelCipher.h"

class GlobalEnv;

class TunnelViaICEDatagrams : public TunnelViaICESpecific {
 public:
  static constexpr std::uint8_t kRecord = 252;
  static constexpr std::uint8_t kKeepAlive = 253;
  static constexpr std::uint8_t kCloseNotice = 254;
  static constexpr std::uint8_t kSegment = 255;
  static constexpr std::uint8_t kLastChannel = 251;
  static constexpr std::size_t kControlSize = 7;
  // Streams running at once, when the port range is not smaller.
  static constexpr std::size_t kMaxStreams = 32;

  TunnelViaICEDatagrams(std::shared_ptr<Configuration> configuration,
                        std::shared_ptr<GatewayClient> gatewayClient,
                        std::shared_ptr<TunnelEventHandler> eventHandler);
  ~TunnelViaICEDatagrams() override;

  // Set-up, before datagrams flow.
  void setPortRange(std::uint16_t start, std::uint16_t end);
  void setLanAddress(std::uint32_t address);  // network byte order
  void setDeviceType(int type);
  void setSelectedPair(const std::string& text);
  // The gateway's public key: used when the gateway is 3.0 or later and the
  // key is not all zero and agrees to a non-zero secret. False otherwise.
  bool setPeerKey(const std::uint8_t key[32]);
  // This side's public key for the candidate text.
  const std::uint8_t* publicKey() const;
  bool encrypting() const;
  // Datagrams go out through path from now on; null stops sending.
  void setDatagramPath(std::shared_ptr<DatagramPath> path);
  // The path is up: a teardown sends the close notice.
  void setConnected(bool connected);

  // One received datagram (event-loop thread).
  void onDatagram(const std::uint8_t* data, std::size_t length);
  // True when a datagram was handled since the last call.
  bool takeDataSeen();
  // The same without clearing it.
  bool dataSeen() const { return dataSeen_; }

  // Frames and sends one datagram; the path's result, 0 without a path.
  int sendDatagram(const std::uint8_t* data, std::size_t length);
  int sendControl(std::uint8_t code);

  // Stops the verification and posts the teardown: the close notice when
  // connected, every connection closed, every port of this tunnel released,
  // the path dropped.
  void close() override;

  std::uint32_t gcLocalIP() const override;
  int deviceType() const override;
  std::uint16_t nextLocalPort() override;
  int sendIPPacket(const ip4_addr* destination, pbuf* packet) override;
  std::string selectedPair() const override;
  void addConnection(std::shared_ptr<Connection> connection) override;
  void removeConnection(std::shared_ptr<Connection> connection) override;
  std::uint64_t requestStreamSlot(std::function<void(bool)> granted) override;
  void releaseStreamSlot(std::uint64_t ticket) override;
  void postAction(std::function<void()> action) override;
  std::shared_ptr<Connection> createConnection() override;
  std::uint8_t registerChannel(ChannelHandler handler) override;
  void unregisterChannel(std::uint8_t id) override;
  void sendOnChannel(std::uint8_t id, const std::uint8_t* data, unsigned length) override;

  std::size_t connectionCount() const;
  // Streams holding a slot, and streams waiting for one.
  std::size_t streamsRunning() const { return slots_.held(); }
  std::size_t streamsWaiting() const { return slots_.waiting(); }

 private:
  void dispatch(const std::uint8_t* data, std::size_t length, bool fromRecord);
  void onRecord(const std::uint8_t* data, std::size_t length);
  // A segment for the stack; the caller made sure the runtime is there.
  void onTcpSegment(const std::uint8_t* data, std::size_t length);
  // Whether the port map gives port to this tunnel (loop thread).
  bool ownsPort(std::uint16_t port);
  void onChannel(const std::uint8_t* data, std::size_t length);
  // Sends one datagram now, after what waits in the outbox; a negative
  // value when the path cannot take it or what waits.
  int sendLocked(const std::uint8_t* data, std::size_t length);
  // Puts one datagram, sealed when encrypting, at the outbox's back: false
  // when it cannot be sealed.
  bool queueLocked(const std::uint8_t* data, std::size_t length);
  // One segment with its 255 and address, sent now or queued.
  int sendSegmentLocked(std::uint16_t port, const ip4_addr* destination, pbuf* packet, bool queue);
  // True when the outbox is empty, after offering it to the path.
  bool drainLocked();
  // Pure acknowledgements the stack makes while one received datagram is
  // handled wait until the loop's pass ends: the latest of each stream then
  // stands for the run of them (as a receiver that coalesces segments acks).
  int holdAck(std::uint16_t port, const ip4_addr* destination, pbuf* packet);
  void sendHeldAck(std::uint16_t port, bool queue);
  // The end of the loop's pass: held acknowledgements join the outbox,
  // which leaves through the path.
  void flushOutput();
  void postFlush(const std::shared_ptr<GlobalEnv>& env);

 protected:
  // Loop thread: the close notice when connected, every connection closed,
  // every port of this tunnel released, the path dropped.
  void teardown();

 private:

  TunnelCipher* const cipher_;

  mutable std::mutex stateMutex_;
  std::uint16_t portRangeStart_ = 0;
  std::uint16_t portRangeEnd_ = 0;
  std::uint16_t nextPort_ = 0;
  int deviceType_ = -1;
  std::string selectedPair_;
  std::atomic<std::uint32_t> lanAddress_{0};
  std::atomic<bool> encrypting_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> dataSeen_{false};

  std::mutex sendMutex_;
  std::shared_ptr<DatagramPath> path_;
  std::vector<std::uint8_t> sendBuffer_;    // a chained segment made contiguous
  std::vector<std::uint8_t> recordBuffer_;  // an encrypted record being sent
  std::vector<std::uint8_t> plainBuffer_;   // a received record decrypted (loop thread)
  struct HeldAck {
    std::vector<std::uint8_t> datagram;
    bool waiting = false;
  };
  std::map<std::uint16_t, HeldAck> heldAcks_;  // by local port
  DatagramOutbox outbox_;
  bool flushPosted_ = false;
  int refusedPasses_ = 0;  // flushes in a row in which the path took nothing
  std::atomic<bool> dispatching_{false};  // inside onDatagram (loop thread)
  // The port the last received segment was for, found this tunnel's at the
  // port map's ownedVersion_ (loop thread): a stream's segments skip the
  // map's lock while the map is unchanged.
  std::uint16_t ownedPort_ = 0;
  std::uint64_t ownedVersion_ = 0;
  bool owned_ = false;

  mutable std::mutex channelsMutex_;
  std::map<std::uint8_t, ChannelHandler> channels_;

  mutable std::mutex connectionsMutex_;
  std::set<std::shared_ptr<Connection>> connections_;

  // At most kMaxStreams, and no more than the range has ports.
  StreamSlots slots_;
};

#endif  // CORE_TUNNEL_ICE_TUNNELVIAICEDATAGRAMS_H_
