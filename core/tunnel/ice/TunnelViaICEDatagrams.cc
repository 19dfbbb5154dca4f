/*
 * Moves TCP segments and channel payloads between a datagram path and the embedded stack or the
 * channel handlers. Incoming data enters at onDatagram; dispatch routes it by its first byte, and
 * the content of a decrypted record passes through dispatch a second time. Outgoing segments enter
 * at sendIPPacket: on the loop thread they gather in outbox_ for flushOutput, on other threads
 * they go out through sendLocked, which drains outbox_ first. The functions ending in Locked, and
 * holdAck and sendHeldAck, need sendMutex_ held by the caller. close posts teardown to the loop.
 */
#include "core/tunnel/ice/TunnelViaICEDatagrams.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/lwip/LWIP.h"
#include "core/lwip/LwipGlue.h"
#include "lwip/pbuf.h"
#include "core/net/Connection.h"
#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/tunnel/ice/IcePortMap.h"

namespace {

constexpr std::size_t kAddress = 4;
constexpr std::size_t kTcpHeader = 20;
constexpr std::size_t kBlock = 16;
// The IV and one block after the 252.
constexpr std::size_t kShortestRecord = 1 + 2 * kBlock;
// Datagrams one pass may queue: more than a full window of segments.
constexpr std::size_t kOutboxLimit = 512;
// Passes in a row that retry a path that took nothing.
constexpr int kRefusedPasses = 8;

// Turns the exception for a missing runtime into null, so callers only test a pointer; the
// shared_ptr they get keeps the runtime alive while they use it.
std::shared_ptr<GlobalEnv> runtime() {
  try {
    return GlobalEnv::getInstance();
  } catch (const GlobalEnvNotPresentException&) {
    return nullptr;
  }
}

void countReceived(std::size_t length) {
  if (auto env = runtime()) env->addBytesReceived(length);
}

void countSent(std::size_t length) {
  if (auto env = runtime()) env->addBytesSent(length);
}

}  // namespace

// cipher_ is null when the key pair could not be made; setPeerKey and publicKey test for that, and
// encrypting_ then stays false. Grants of stream slots run through postAction, which holds a
// reference to the tunnel until they are done.
TunnelViaICEDatagrams::TunnelViaICEDatagrams(std::shared_ptr<Configuration> configuration,
                                             std::shared_ptr<GatewayClient> gatewayClient,
                                             std::shared_ptr<TunnelEventHandler> eventHandler)
    : TunnelViaICESpecific(std::move(configuration), std::move(gatewayClient),
                           std::move(eventHandler)),
      cipher_(tunnel_cipher_new()),
      slots_(kMaxStreams, [this](std::function<void()> grant) { postAction(std::move(grant)); }) {}

TunnelViaICEDatagrams::~TunnelViaICEDatagrams() { tunnel_cipher_free(cipher_); }

void TunnelViaICEDatagrams::setPortRange(std::uint16_t start, std::uint16_t end) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    portRangeStart_ = start;
    portRangeEnd_ = end < start ? start : end;
    nextPort_ = start;
  }
  // The range's end is not handed out (nextLocalPort).
  const std::size_t ports = end > start ? static_cast<std::size_t>(end - start) : 1;
  slots_.setLimit(std::min(kMaxStreams, ports));
}

void TunnelViaICEDatagrams::setLanAddress(std::uint32_t address) { lanAddress_ = address; }

void TunnelViaICEDatagrams::setDeviceType(int type) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  deviceType_ = type;
}

void TunnelViaICEDatagrams::setSelectedPair(const std::string& text) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  selectedPair_ = text;
}

bool TunnelViaICEDatagrams::setPeerKey(const std::uint8_t key[32]) {
  std::shared_ptr<GatewayClient> gateway = getGatewayClient();
  if (cipher_ == nullptr || !gateway || !gateway->atLeastVersion3) return false;
  std::uint8_t any = 0;
  for (int i = 0; i < 32; ++i) any |= key[i];
  if (any == 0) return false;
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (tunnel_cipher_set_peer_key(cipher_, key) != 0) return false;
  // Set only after the cipher accepted the key: the receiving side reads this flag without
  // sendMutex_ and must not see it true before the key is in place.
  encrypting_ = true;
  return true;
}

const std::uint8_t* TunnelViaICEDatagrams::publicKey() const {
  return cipher_ == nullptr ? nullptr : tunnel_cipher_public_key(cipher_);
}

bool TunnelViaICEDatagrams::encrypting() const { return encrypting_; }

void TunnelViaICEDatagrams::setDatagramPath(std::shared_ptr<DatagramPath> path) {
  // Declared outside the locked block, so if this is the last reference, the old path is destroyed
  // after sendMutex_ is released.
  std::shared_ptr<DatagramPath> old;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    old = std::move(path_);
    path_ = std::move(path);
    // Dropping the path discards what was queued. Replacing it with another path keeps the queue,
    // which then leaves through the new one.
    if (!path_) outbox_.clear();
  }
}

void TunnelViaICEDatagrams::setConnected(bool connected) { connected_ = connected; }

// The exchange reads and clears in one step, so a datagram marked by another thread in between is
// not lost.
bool TunnelViaICEDatagrams::takeDataSeen() { return dataSeen_.exchange(false); }

void TunnelViaICEDatagrams::onDatagram(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0) return;
  // While this is set, sendIPPacket on the loop thread holds back pure acknowledgements, which the
  // stack makes in response to the segment being handled.
  dispatching_ = true;
  dispatch(data, length, false);
  dispatching_ = false;
}

void TunnelViaICEDatagrams::dispatch(const std::uint8_t* data, std::size_t length,
                                     bool fromRecord) {
  const std::uint8_t kind = data[0];
  if (kind == kRecord) {
    if (!fromRecord) onRecord(data, length);  // records never nest
    return;
  }
  // Tested before the encryption check below, so keep-alives are answered whether they arrive
  // plain or inside a record.
  if (kind == kKeepAlive) {
    dataSeen_ = true;
    sendControl(kKeepAlive);
    return;
  }
  if (kind == kCloseNotice) return;  // no channel has this id
  // With a key agreed, data travels only inside records.
  if (encrypting_ && !fromRecord) return;
  if (kind == kSegment) {
    // Without a runtime the stack is gone: nothing to give the segment to.
    std::shared_ptr<GlobalEnv> env = runtime();
    if (!env) return;
    // Counts the datagram as dispatched, with its type byte and address; for an encrypted one that
    // is the decrypted length, not the record's.
    env->addBytesReceived(length);
    dataSeen_ = true;
    onTcpSegment(data + 1, length - 1);
    return;
  }
  onChannel(data, length);
}

void TunnelViaICEDatagrams::onRecord(const std::uint8_t* data, std::size_t length) {
  // Valid lengths are 1 + 16n with n of at least 2: 33 and 49 pass, 48 does not.
  if (!encrypting_ || length < kShortestRecord || (length - 1) % kBlock != 0) return;
  if (plainBuffer_.size() < length) plainBuffer_.resize(length);
  std::size_t plainLength = 0;
  const std::uint8_t* plain = tunnel_cipher_crypt(cipher_, TUNNEL_CIPHER_DECRYPT, data + 1,
                                                  length - 1, plainBuffer_.data(),
                                                  plainBuffer_.size(), &plainLength);
  // An empty plaintext has no type byte, and dispatch reads data[0] without a length check.
  if (plain == nullptr || plainLength == 0) return;
  // plain points into plainBuffer_. Since dispatch drops a record found inside a record, this call
  // does not decrypt over the bytes it is still reading.
  dispatch(plain, plainLength, true);
}

void TunnelViaICEDatagrams::onTcpSegment(const std::uint8_t* data, std::size_t length) {
  const std::uint32_t lan = lanAddress_;
  if (lan == 0 || length < kAddress + kTcpHeader) return;
  const std::uint8_t* segment = data + kAddress;
  const std::size_t segmentLength = length - kAddress;
  // The upper four bits of byte 12 give the TCP header length in 32-bit words: 0x50 means 20
  // bytes, 0x80 means 32. A length below 20 or beyond the segment is rejected.
  const std::size_t headerLength = static_cast<std::size_t>(segment[12] >> 4) * 4;
  if (headerLength < kTcpHeader || headerLength > segmentLength) return;
  // The destination port in network order: bytes 0x13 0x88 give 5000.
  const std::uint16_t port = static_cast<std::uint16_t>((segment[2] << 8) | segment[3]);
  if (!ownsPort(port)) return;
  ip4_addr_t source;
  ip4_addr_t destination;
  std::memcpy(&source.addr, data, kAddress);
  destination.addr = lan;
  pbuf* packet = tunnelPacketToPbuf(&destination, &source, segment, static_cast<int>(segmentLength));
  if (packet != nullptr) LWIP::instance()->input(packet);
}

bool TunnelViaICEDatagrams::ownsPort(std::uint16_t port) {
  IcePortMap& map = IcePortMap::instance();
  // Read before the lookup on purpose. If the map changes between the two calls, the stored
  // version is already out of date and the next segment looks the port up again.
  const std::uint64_t version = map.version();
  // Only a positive answer is reused; a port that was not ours is looked up again for each
  // segment.
  if (!owned_ || port != ownedPort_ || version != ownedVersion_) {
    owned_ = map.findTunnel(port).get() == this;
    ownedPort_ = port;
    ownedVersion_ = version;
  }
  return owned_;
}

void TunnelViaICEDatagrams::onChannel(const std::uint8_t* data, std::size_t length) {
  countReceived(length);
  ChannelHandler handler;
  {
    std::lock_guard<std::mutex> lock(channelsMutex_);
    auto it = channels_.find(data[0]);
    if (it == channels_.end()) return;
    // The copy lets the handler run without channelsMutex_, so it can itself register or
    // unregister channels. Id 0 also ends up in this function and finds no entry, because
    // registerChannel starts at 1.
    handler = it->second;
  }
  dataSeen_ = true;
  callGuarded([&] { handler(data[0], data + 1, static_cast<unsigned>(length - 1)); },
              "channel handler");
}

int TunnelViaICEDatagrams::sendDatagram(const std::uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return sendLocked(data, length);
}

int TunnelViaICEDatagrams::sendLocked(const std::uint8_t* data, std::size_t length) {
  if (!path_) return 0;
  // Sending past a queue that is not empty would reorder datagrams, so the new one is refused with
  // -1 instead.
  if (!drainLocked()) return -1;
  if (!encrypting_) return path_->send(data, length);
  // For 40 bytes the record is 1 + 64 = 65 bytes: the type byte, the IV and 48 bytes of
  // ciphertext.
  const std::size_t size = 1 + tunnel_cipher_encrypted_size(length);
  if (recordBuffer_.size() < size) recordBuffer_.resize(size);
  recordBuffer_[0] = kRecord;
  std::size_t encrypted = 0;
  if (tunnel_cipher_crypt(cipher_, TUNNEL_CIPHER_ENCRYPT, data, length, recordBuffer_.data() + 1,
                          recordBuffer_.size() - 1, &encrypted) == nullptr) {
    return -1;
  }
  // The length comes from encrypted, not from recordBuffer_.size(): the buffer only grows and may
  // be longer than this record.
  return path_->send(recordBuffer_.data(), 1 + encrypted);
}

// Seals straight into space reserved in the outbox, without a buffer in between. commit is reached
// only when sealing succeeded.
bool TunnelViaICEDatagrams::queueLocked(const std::uint8_t* data, std::size_t length) {
  if (!encrypting_) {
    outbox_.add(data, length);
    return true;
  }
  const std::size_t size = 1 + tunnel_cipher_encrypted_size(length);
  std::uint8_t* record = outbox_.reserve(size);
  record[0] = kRecord;
  std::size_t encrypted = 0;
  if (tunnel_cipher_crypt(cipher_, TUNNEL_CIPHER_ENCRYPT, data, length, record + 1, size - 1, &encrypted) ==
      nullptr) {
    return false;
  }
  outbox_.commit(1 + encrypted);
  return true;
}

// Without a path nothing is offered, so the result is true only if the outbox was already empty.
bool TunnelViaICEDatagrams::drainLocked() {
  if (!outbox_.empty() && path_) outbox_.sendTo(*path_);
  return outbox_.empty();
}

int TunnelViaICEDatagrams::sendControl(std::uint8_t code) {
  // stateMutex_ is released before sendMutex_ is taken, so the two are not nested. A start port of
  // 5000 (0x1388) ends the datagram with 0x13, 0x88.
  std::uint16_t start;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    start = portRangeStart_;
  }
  const std::uint8_t control[kControlSize] = {code, 0, 0, 0, 0, static_cast<std::uint8_t>(start >> 8),
                                              static_cast<std::uint8_t>(start & 0xFF)};
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!path_) return 0;
  return drainLocked() ? path_->send(control, sizeof(control)) : -1;
}

int TunnelViaICEDatagrams::sendIPPacket(const ip4_addr* destination, pbuf* packet) {
  if (packet == nullptr || destination == nullptr) return ERR_ARG;
  // On the loop thread the segments of a pass leave together at its end.
  std::shared_ptr<GlobalEnv> env = runtime();
  const bool queue = env && env->isLoopThread();
  int result;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Without a path the segment is dropped but reported as sent.
    if (!path_) return ERR_OK;
    std::uint8_t head[kTcpHeader];
    // The header is copied out because it may be spread over several pbufs of the chain.
    if (packet->tot_len < kTcpHeader || pbuf_copy_partial(packet, head, kTcpHeader, 0) != kTcpHeader) return ERR_ARG;
    const std::uint16_t port = static_cast<std::uint16_t>((head[0] << 8) | head[1]);
    // Flags of exactly ACK and a header as long as the whole packet, so no payload. Byte 12 of
    // 0x80 with tot_len 32 qualifies; a FIN with ACK (0x11) does not.
    const bool pureAck = head[13] == 0x10 && static_cast<std::size_t>(head[12] >> 4) * 4 == packet->tot_len;
    if (pureAck && queue && dispatching_) {
      result = holdAck(port, destination, packet);
    } else {
      result = sendSegmentLocked(port, destination, packet, queue);
    }
    // One flush is posted however many segments a pass makes; flushOutput clears the flag. The
    // post itself happens after the unlock, since flushOutput takes the same mutex.
    if (queue && !flushPosted_) post = flushPosted_ = true;
  }
  if (post) postFlush(env);
  return result;
}

int TunnelViaICEDatagrams::sendSegmentLocked(std::uint16_t port, const ip4_addr* destination, pbuf* packet,
                                             bool queue) {
  // What is held for this stream leaves first: the stream's order holds.
  sendHeldAck(port, queue);
  // A long pass piles up no more than a window's worth; while the path takes
  // none of it, the segment is refused and the stack keeps it.
  if (queue && outbox_.size() >= kOutboxLimit) {
    outbox_.sendTo(*path_);
    if (outbox_.size() >= kOutboxLimit) return ERR_IF;
  }
  const std::size_t total = 1 + kAddress + packet->tot_len;
  if (queue && !encrypting_) {
    std::uint8_t* bytes = outbox_.reserve(total);
    bytes[0] = kSegment;
    std::memcpy(bytes + 1, &destination->addr, kAddress);
    pbuf_copy_partial(packet, bytes + 1 + kAddress, packet->tot_len, 0);
    outbox_.commit(total);
    return ERR_OK;
  }
  // The datagram in one piece: in front of the segment when it is one pbuf
  // with room, else copied.
  std::uint8_t* bytes;
  // pbuf_add_header moves payload back by 5 bytes and returns 0 on success. It is not tried on a
  // chain, so inPlace is true exactly when there is a header to take off again.
  const bool inPlace = packet->next == nullptr && pbuf_add_header(packet, 1 + kAddress) == 0;
  if (inPlace) {
    bytes = static_cast<std::uint8_t*>(packet->payload);
  } else {
    if (sendBuffer_.size() < total) sendBuffer_.resize(total);
    bytes = sendBuffer_.data();
    pbuf_copy_partial(packet, bytes + 1 + kAddress, packet->tot_len, 0);
  }
  bytes[0] = kSegment;
  std::memcpy(bytes + 1, &destination->addr, kAddress);
  // queue is true here only with encryption on, as the plain queued case returned above;
  // queueLocked then seals the bytes into the outbox.
  const int sent = queue ? (queueLocked(bytes, total) ? 0 : -1) : sendLocked(bytes, total);
  // The stack keeps the pbuf for retransmission, so payload must point at the TCP header again on
  // success and on failure.
  if (inPlace) pbuf_remove_header(packet, 1 + kAddress);
  // A datagram the path cannot take now is reported to the stack, which
  // keeps the segment and sends it again.
  return sent < 0 ? ERR_IF : ERR_OK;
}

int TunnelViaICEDatagrams::holdAck(std::uint16_t port, const ip4_addr* destination, pbuf* packet) {
  HeldAck& held = heldAcks_[port];
  // The acknowledgement number is at byte 8 of the TCP header, which is byte 13 of the datagram.
  const std::size_t ackAt = 1 + kAddress + 8;
  // A later acknowledgement replaces an earlier one only when it acknowledges
  // more: repeated ones (duplicate acknowledgements, which tell the sender of
  // a loss) all leave.
  std::uint8_t ack[4];
  pbuf_copy_partial(packet, ack, 4, 8);
  // With 1000, 2000, 2000 arriving in turn, the first 2000 overwrites 1000; the second finds an
  // equal number, so the held one is queued and the new one takes its place. Both 2000s leave.
  if (held.waiting && std::memcmp(held.datagram.data() + ackAt, ack, 4) == 0) sendHeldAck(port, true);
  held.datagram.resize(1 + kAddress + packet->tot_len);  // its capacity stays for the next one
  held.datagram[0] = kSegment;
  std::memcpy(held.datagram.data() + 1, &destination->addr, kAddress);
  pbuf_copy_partial(packet, held.datagram.data() + 1 + kAddress, packet->tot_len, 0);
  held.waiting = true;
  return ERR_OK;
}

// The result of sending is not passed on. Acknowledgements are cumulative, so a later one covers
// one that was lost here.
void TunnelViaICEDatagrams::sendHeldAck(std::uint16_t port, bool queue) {
  auto held = heldAcks_.find(port);
  if (held == heldAcks_.end() || !held->second.waiting) return;
  held->second.waiting = false;
  const std::vector<std::uint8_t>& datagram = held->second.datagram;
  if (queue) {
    queueLocked(datagram.data(), datagram.size());
  } else {
    sendLocked(datagram.data(), datagram.size());
  }
}

void TunnelViaICEDatagrams::flushOutput() {
  std::shared_ptr<GlobalEnv> env = runtime();
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    flushPosted_ = false;
    // sendHeldAck neither adds nor removes map entries, so calling it inside this loop keeps the
    // iterator valid.
    for (auto& held : heldAcks_) sendHeldAck(held.first, true);
    if (!path_) {
      outbox_.clear();
      return;
    }
    // What the path did not take goes on in the next pass. After a few
    // passes in which it took nothing, it waits for the next datagram made
    // (the stack's retransmissions make them), so a path that keeps
    // refusing does not spin the loop.
    refusedPasses_ = outbox_.sendTo(*path_) > 0 ? 0 : refusedPasses_ + 1;
    // Passes 1 to 8 without progress post another flush; the ninth stops and resets the count.
    // flushPosted_ is then false, so the next segment queued posts a flush again.
    if (outbox_.empty() || refusedPasses_ > kRefusedPasses || !env) {
      refusedPasses_ = 0;
      return;
    }
    flushPosted_ = true;
  }
  postFlush(env);
}

void TunnelViaICEDatagrams::postFlush(const std::shared_ptr<GlobalEnv>& env) {
  // A weak reference: a pending flush does not keep a released tunnel alive, unlike the actions of
  // postAction.
  std::weak_ptr<Tunnel> weak = shared_from_this();
  env->execute([weak] {
    if (auto self = std::static_pointer_cast<TunnelViaICEDatagrams>(weak.lock())) self->flushOutput();
  });
}

void TunnelViaICEDatagrams::close() {
  Tunnel::close();
  std::shared_ptr<TunnelViaICEDatagrams> self =
      std::static_pointer_cast<TunnelViaICEDatagrams>(shared_from_this());
  postAction([self] { self->teardown(); });
}

void TunnelViaICEDatagrams::teardown() {
  // The notice needs the path, so it goes out before setDatagramPath(nullptr) below. The exchange
  // lets a second teardown skip it.
  if (connected_.exchange(false)) sendControl(kCloseNotice);
  slots_.close();
  std::set<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // Closing works on a copy with the lock released: a connection that calls removeConnection
    // while closing would otherwise wait for connectionsMutex_ forever or alter the set under the
    // loop.
    connections = connections_;
  }
  for (const auto& connection : connections) {
    callGuarded([&] { connection->close(); }, "tunnel teardown");
  }
  IcePortMap::instance().unregisterTunnel(std::static_pointer_cast<TunnelViaICESpecific>(shared_from_this()));
  setDatagramPath(nullptr);
}

std::uint32_t TunnelViaICEDatagrams::gcLocalIP() const { return lanAddress_; }

int TunnelViaICEDatagrams::deviceType() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return deviceType_;
}

std::uint16_t TunnelViaICEDatagrams::nextLocalPort() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::uint16_t port = nextPort_;
  // The range's end is not handed out: start, ..., end - 1, start, ...
  const unsigned next = static_cast<unsigned>(port) + 1;
  nextPort_ = next >= portRangeEnd_ ? portRangeStart_ : static_cast<std::uint16_t>(next);
  return port;
}

std::string TunnelViaICEDatagrams::selectedPair() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return selectedPair_;
}

void TunnelViaICEDatagrams::addConnection(std::shared_ptr<Connection> connection) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.insert(std::move(connection));
}

void TunnelViaICEDatagrams::removeConnection(std::shared_ptr<Connection> connection) {
  std::shared_ptr<Connection> removed;  // released outside the lock
  // Locals are destroyed in reverse order: the lock, declared after removed, is released first.
  // unregisterChannel relies on the same order.
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  removed = *it;
  connections_.erase(it);
}

std::uint64_t TunnelViaICEDatagrams::requestStreamSlot(std::function<void(bool)> granted) {
  return slots_.request(std::move(granted));
}

void TunnelViaICEDatagrams::releaseStreamSlot(std::uint64_t ticket) { slots_.release(ticket); }

std::size_t TunnelViaICEDatagrams::connectionCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_.size();
}

void TunnelViaICEDatagrams::postAction(std::function<void()> action) {
  std::shared_ptr<GlobalEnv> env = runtime();
  if (!env) return;
  // The strong reference keeps the tunnel alive until the action has run, so actions may use this.
  // Without a runtime the action is dropped.
  std::shared_ptr<Tunnel> self = shared_from_this();
  env->execute([self, action] { action(); });
}

std::shared_ptr<Connection> TunnelViaICEDatagrams::createConnection() {
  return ConnectionFactory::instance().Create("ConnectionTCPOverUDP", shared_from_this());
}

std::uint8_t TunnelViaICEDatagrams::registerChannel(ChannelHandler handler) {
  std::lock_guard<std::mutex> lock(channelsMutex_);
  // Takes the first gap: with 1 and 3 in use the result is 2. An id becomes available again once
  // unregistered, and 0 means that all 251 are taken.
  for (unsigned id = 1; id <= kLastChannel; ++id) {
    auto key = static_cast<std::uint8_t>(id);
    if (channels_.count(key) == 0) {
      channels_[key] = std::move(handler);
      return key;
    }
  }
  return 0;
}

// onChannel calls a copy of the handler outside the lock, so a call that began on another thread
// can still be running after this returns.
void TunnelViaICEDatagrams::unregisterChannel(std::uint8_t id) {
  ChannelHandler removed;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(channelsMutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  removed = std::move(it->second);
  channels_.erase(it);
}

void TunnelViaICEDatagrams::sendOnChannel(std::uint8_t id, const std::uint8_t* data,
                                          unsigned length) {
  // The range check keeps a payload from going out under a reserved first byte, 252 to 255. An
  // empty payload is allowed and sends the id alone.
  if (id == 0 || id > kLastChannel || (data == nullptr && length > 0)) return;
  std::vector<std::uint8_t> datagram(1 + static_cast<std::size_t>(length));
  datagram[0] = id;
  if (length > 0) std::memcpy(datagram.data() + 1, data, length);
  // Counted before sending and whatever the path answers, with the id byte: 100 bytes of payload
  // count as 101.
  countSent(datagram.size());
  sendDatagram(datagram.data(), datagram.size());
}
