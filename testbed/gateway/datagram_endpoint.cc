/*
 * Bridges a client's datagrams to a kernel TCP stack behind a tun device. Coming in, received()
 * passes each datagram through the impairment to take(), which opens long records in groups;
 * dispatch() sorts by the first byte and toKernel() hands TCP segments to the coalescer, which
 * writes them to the tun. Going out, onTun() and fromKernel() cut kernel packets into datagrams,
 * send() gathers them and sendHeld() seals and sends them, on two threads where it can. Those
 * threads use the key, addresses and link, so the loop calls waitForSender() before it changes the
 * key or sends by itself.
 */
#include "datagram_endpoint.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "loopback_address.h"
#include "net_namespace.h"
#include "tcp_segment.h"

namespace gateway {

namespace {

// These four are the first byte of a datagram, by which dispatch() sorts. Other values but 0 are
// channels, echoed as they came.
const uint8_t kRecord = 252;
const uint8_t kKeepAlive = 253;
const uint8_t kCloseNotice = 254;
const uint8_t kSegment = 255;
const size_t kControlBytes = 7;
const size_t kAddressBytes = 4;
// Bounds the list that a long run collects for counters(). SYNs past it still set the window shift
// of their flow.
const size_t kMaxSynsKept = 1000;
// Datagrams held to be sealed before they leave: a pool round each, and a
// bound on what a long wake-up keeps back from the link.
const size_t kHeldDatagrams = 256;
// Records of at most this many bytes (IV and blocks) are opened as they
// come: a TCP header and its options fit.
const size_t kShortRecord = 96;

// Strings kept for the datagrams to come, with the room they had: made on
// the loop and freed by the threads that send, each datagram cost two
// allocator calls, one of them across threads.
const size_t kSpareDatagrams = 4096;

// Records sealed by one job of the pool: their AES runs side by side.
const size_t kSealedTogether = 8;

// Batches the send thread may hold before the loop waits for it: enough to
// keep it busy while the loop reads the next.
const size_t kQueuedSends = 4;
// Sealing shares its rounds with one more thread: a benchmark's peers
// share a few cores with the client they serve, and three sealing threads
// took enough of them from that chain to slow the ICE tunnel by a third.
unsigned sealingWorkers() { return std::thread::hardware_concurrency() > 1 ? 1u : 0u; }

const std::string kRecordLead(1, static_cast<char>(kRecord));

// Where char is signed, a kind such as 252 would read as a negative number and match no constant,
// so bytes are compared unsigned.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Length and digits are checked first, so stoi() cannot throw and *out is untouched on failure.
// Empty text is valid and gives no bytes.
bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) out->push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return true;
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Null is accepted and leaves *out alone, so a missing setting keeps its default. A caller that
// needs a value starts with one out of range, as applyKnobs() does with -1.
bool readInt(const Json::Value& v, int min, int max, int* out) {
  if (v.isNull()) return true;
  if (!v.isInt() || v.asInt() < min || v.asInt() > max) return false;
  *out = v.asInt();
  return true;
}

}  // namespace

// One object, so that resetCounters() can replace it whole. Only code on the loop touches it,
// which is why plain integers do: pool jobs report through flags, and batches are counted before
// they are posted.
struct DatagramEndpoint::Counters {
  uint64_t datagramsReceived = 0, datagramsSent = 0, recordsOpened = 0, recordsDropped = 0, plainDropped = 0,
           malformedDropped = 0, keepAlivesReceived = 0, keepAlivesSent = 0, closeNoticesReceived = 0,
           closeNoticesSent = 0, teardowns = 0, channelEchoes = 0, segmentsToKernel = 0, segmentsFromKernel = 0,
           segmentsRefused = 0, maxClientWindow = 0;
  Json::Value syns{Json::arrayValue};
};

bool DatagramConfig::read(const Json::Value& v, std::string* error) {
  // The ports are checked as int, so the casts to 16 bits below lose nothing.
  int start = portRangeStart, end = portRangeEnd;
  if (!v.isObject() || (!v["keyPresent"].isNull() && !v["keyPresent"].isBool()) ||
      !readInt(v["deviceType"], -1, 1000, &deviceType) || !readInt(v["portRangeStart"], 1, 65535, &start) ||
      !readInt(v["portRangeEnd"], 1, 65535, &end) || !readInt(v["keepAliveMs"], 0, 3600000, &keepAliveMs)) {
    *error = "gateway: bad \"datagram\" section";
    return false;
  }
  if (v["keyPresent"].isBool()) keyPresent = v["keyPresent"].asBool();
  portRangeStart = static_cast<uint16_t>(start);
  portRangeEnd = static_cast<uint16_t>(end);
  return true;
}

DatagramEndpoint::DatagramEndpoint(event_base* base, const DatagramConfig& config, int tunFd,
                                   std::function<void()> teardown, std::unique_ptr<DatagramLink> link)
    : base_(base),
      config_(config),
      tunFd_(tunFd),
      teardown_(std::move(teardown)),
      impairment_(base),
      link_(std::move(link)),
      coalescer_([this](const VnetHeader& header, const std::string& packet) {
        // Header and packet go out in one writev(), because a tun takes each write as one packet.
        iovec parts[2] = {{const_cast<VnetHeader*>(&header), sizeof header},
                          {const_cast<char*>(packet.data()), packet.size()}};
        if (packet.empty() || writev(tunFd_, parts, 2) < 0) counters_->malformedDropped++;
      }),
      counters_(new Counters),
      pool_(sealingWorkers()),
      sealer_(new SendThread(kQueuedSends)),
      sender_(new SendThread(kQueuedSends)) {
  link_->setSettle([this] { waitForSender(); });
  inet_pton(AF_INET, NetNamespace::kClientAddress, &namespaceClient_);
  inet_pton(AF_INET, NetNamespace::kDeviceAddress, &namespaceDevice_);
  // The client may compute its checksums with an address other than the namespace's. clientOwn_
  // then differs from namespaceClient_, and checksums are converted between the two in both
  // directions.
  clientOwn_ = namespaceClient_;
  if (!config_.clientAddress.empty()) inet_pton(AF_INET, config_.clientAddress.c_str(), &clientOwn_);
}

DatagramEndpoint::~DatagramEndpoint() {
  // What they hold leaves while the link is still there; the sealer posts
  // to the sender.
  sealer_.reset();
  sender_.reset();
  for (event* e : {tunEvent_, keepAlive_, flush_, open_})
    if (e) event_free(e);
}

bool DatagramEndpoint::open(std::string* error) {
  if (!cipher_.valid()) {
    *error = "cannot make a key pair";
    return false;
  }
  if (!link_->open([this](const char* bytes, size_t length) { received(bytes, length); }, error)) return false;
  tunEvent_ = event_new(base_, tunFd_, EV_READ | EV_PERSIST, &DatagramEndpoint::onTun, this);
  keepAlive_ = event_new(base_, -1, EV_PERSIST, &DatagramEndpoint::onKeepAlive, this);
  // flush_ and open_ have neither descriptor nor timeout. They run only when event_active() queues
  // them, which puts their work behind the callbacks already waiting in the loop.
  flush_ = event_new(base_, -1, 0, &DatagramEndpoint::onFlush, this);
  open_ = event_new(base_, -1, 0, &DatagramEndpoint::onOpen, this);
  event_add(tunEvent_, nullptr);
  return setKeepAlive(config_.keepAliveMs);
}

Json::Value DatagramEndpoint::describe() const {
  Json::Value v;
  v["host"] = "127.0.0.1";
  v["port"] = link_->port();
  v["publicKey"] = config_.keyPresent ? hex(cipher_.publicKey()) : "";
  v["portRangeStart"] = config_.portRangeStart;
  v["portRangeEnd"] = config_.portRangeEnd;
  v["deviceType"] = config_.deviceType;
  v["encrypts"] = config_.encryptingVersion && config_.keyPresent;
  v["lanAddress"] = NetNamespace::kClientAddress;
  v["deviceHost"] = NetNamespace::kDeviceAddress;
  v["verifyPort"] = config_.verifyPort;
  v["tunDevice"] = NetNamespace::kTunName;
  v["pid"] = static_cast<int>(getpid());
  return v;
}

Json::Value DatagramEndpoint::counters() const {
  const Counters& c = *counters_;
  Json::Value v;
  v["datagramsReceived"] = Json::UInt64(c.datagramsReceived);
  v["datagramsSent"] = Json::UInt64(c.datagramsSent);
  // The link's own count is not reset, so the figure is what was added since the last
  // resetCounters().
  v["linkHandOffs"] = Json::UInt64(link_->handOffs() - handOffsAtReset_);
  v["recordsOpened"] = Json::UInt64(c.recordsOpened);
  v["recordsDropped"] = Json::UInt64(c.recordsDropped);
  v["plainDropped"] = Json::UInt64(c.plainDropped);
  v["malformedDropped"] = Json::UInt64(c.malformedDropped);
  v["keepAlivesReceived"] = Json::UInt64(c.keepAlivesReceived);
  v["keepAlivesSent"] = Json::UInt64(c.keepAlivesSent);
  v["closeNoticesReceived"] = Json::UInt64(c.closeNoticesReceived);
  v["closeNoticesSent"] = Json::UInt64(c.closeNoticesSent);
  v["teardowns"] = Json::UInt64(c.teardowns);
  v["channelEchoes"] = Json::UInt64(c.channelEchoes);
  v["segmentsToKernel"] = Json::UInt64(c.segmentsToKernel);
  v["segmentsFromKernel"] = Json::UInt64(c.segmentsFromKernel);
  v["segmentsRefused"] = Json::UInt64(c.segmentsRefused);
  v["datagramsLost"] = Json::UInt64(impairment_.lost());
  v["maxClientWindow"] = Json::UInt64(c.maxClientWindow);
  v["syns"] = c.syns;
  return v;
}

void DatagramEndpoint::resetCounters() {
  counters_.reset(new Counters);
  impairment_.resetCount();
  handOffsAtReset_ = link_->handOffs();
}

// Rules both directions: while true, plain segments and channel datagrams coming in are dropped,
// and send() seals what goes out.
bool DatagramEndpoint::keyed() const {
  return config_.encryptingVersion && config_.keyPresent && cipher_.agreed();
}

void DatagramEndpoint::received(const char* bytes, size_t length) {
  // Spans the handling, so that the answers it causes are gathered and sealed in one round.
  Batch batch(this);
  counters_->datagramsReceived++;
  // Any datagram makes a client, even one that the impairment then loses or dispatch() drops.
  hasClient_ = true;
  impairment_.pass(std::string(bytes, length), [this](const std::string& d) { take(d); });
}

void DatagramEndpoint::take(const std::string& datagram) {
  const size_t body = datagram.empty() ? 0 : datagram.size() - 1;
  // A short record (an acknowledgement) is opened at once: held, it would
  // keep the kernel's sender waiting behind the rest of the loop's pass.
  if (body > kShortRecord && body % RecordCipher::kBlock == 0 && bytesOf(datagram)[0] == kRecord && keyed()) {
    // The first record held queues open_, so others read before it runs can join the round; at 256
    // they are opened without waiting. event_pending() keeps open_ from being queued twice.
    opening_.push_back(datagram);
    if (opening_.size() >= kHeldDatagrams)
      openHeld();
    else if (!event_pending(open_, EV_TIMEOUT, nullptr))
      event_active(open_, EV_TIMEOUT, 0);
    return;
  }
  // Records held earlier are handled first, so datagrams keep their order of arrival.
  openHeld();
  dispatch(datagram, false);
}

void DatagramEndpoint::onOpen(evutil_socket_t, short, void* arg) {
  static_cast<DatagramEndpoint*>(arg)->openHeld();
}

void DatagramEndpoint::openHeld() {
  if (opening_.empty()) return;
  Batch batch(this);
  const size_t n = opening_.size();
  // Both result lists get their size before the round, so each job only fills its own slot. The
  // results are then dispatched in order of arrival, whichever job finished first.
  opened_.resize(n);
  openedWhole_.assign(n, 0);
  pool_.run(n, [this](size_t i) { openedWhole_[i] = cipher_.open(opening_[i].substr(1), &opened_[i]); });
  // What the records hold may send (echoes, resets) or hold more records:
  // the list is emptied before any of it is handled.
  std::vector<std::string> records;
  records.swap(opening_);
  for (size_t i = 0; i < n; i++) {
    if (!openedWhole_[i]) {
      counters_->recordsDropped++;
      continue;
    }
    counters_->recordsOpened++;
    dispatch(opened_[i], true);
  }
}

// sealed tells that the datagram came out of a record. With a key in use, segments and channel
// datagrams must have; control datagrams and records never may. Dropping a record inside a record
// also keeps the recursion to one step.
void DatagramEndpoint::dispatch(const std::string& datagram, bool sealed) {
  Counters& c = *counters_;
  if (datagram.empty()) {
    c.malformedDropped++;
    return;
  }
  uint8_t kind = bytesOf(datagram)[0];
  if (kind == kKeepAlive || kind == kCloseNotice) {
    if (datagram.size() != kControlBytes || sealed) {
      c.malformedDropped++;
    } else if (kind == kKeepAlive) {
      c.keepAlivesReceived++;  // answered by nothing
    } else {
      c.closeNoticesReceived++;
      tearDown();
    }
    return;
  }
  if (kind == kRecord) {
    std::string plain;
    size_t body = datagram.size() - 1;
    // A record needs at least two blocks, the IV and one of text. Long ones in whole blocks went
    // through openHeld() already, so it is the short ones that are opened here.
    if (sealed || !keyed() || body % RecordCipher::kBlock != 0 || body < 2 * RecordCipher::kBlock ||
        !cipher_.open(datagram.substr(1), &plain)) {
      c.recordsDropped++;
      return;
    }
    c.recordsOpened++;
    dispatch(plain, true);
    return;
  }
  if (keyed() && !sealed) {
    c.plainDropped++;
    return;
  }
  if (kind == kSegment) {
    toKernel(datagram);
  } else if (kind == 0) {
    c.malformedDropped++;
  } else {
    c.channelEchoes++;
    send(datagram);
  }
}

void DatagramEndpoint::toKernel(const std::string& datagram) {
  const uint8_t* bytes = bytesOf(datagram);
  // The kind and the device's address come first, so the TCP header starts at byte 5.
  const size_t head = 1 + kAddressBytes;
  TcpSegment segment;
  if (datagram.size() < head + TcpSegment::kHeader || !segment.read(bytes + head, datagram.size() - head)) {
    counters_->malformedDropped++;
    return;
  }
  uint32_t device;
  memcpy(&device, bytes + 1, kAddressBytes);
  // Only the namespace's own addresses lead anywhere: its kernel would
  // leave a stream to any other address unanswered.
  if (!isLoopbackAddress(device) && device != namespaceDevice_) {
    refuse(segment, device);
    return;
  }
  std::string tcp(datagram, head);
  // The 20 bytes are the IPv4 header that goes in front of the segment.
  if (tcp.size() + 20 > TcpSegment::kMaxPacket) {
    counters_->malformedDropped++;
    return;
  }
  // The TCP checksum also covers the IP addresses. If the client reckoned with another source than
  // the packet will carry, the kernel would discard the segment unless the sum is converted.
  if (clientOwn_ != namespaceClient_)
    moveTcpChecksum(reinterpret_cast<uint8_t*>(&tcp[0]), clientOwn_, namespaceClient_);
  watchClientSegment(bytes + head, datagram.size() - head, device);
  counters_->segmentsToKernel++;
  coalescer_.add(namespaceClient_, device, std::move(tcp));
  // The coalescer may keep a segment back to join it with later ones. Without this event the last
  // of them would stay there until more traffic came.
  if (coalescer_.holding() && !event_pending(flush_, EV_TIMEOUT, nullptr)) event_active(flush_, EV_TIMEOUT, 0);
}

void DatagramEndpoint::onFlush(evutil_socket_t, short, void* arg) {
  static_cast<DatagramEndpoint*>(arg)->coalescer_.flush();
}

void DatagramEndpoint::refuse(const TcpSegment& segment, uint32_t destination) {
  const std::string reset = resetFor(segment);
  // Some segments get no reset, and those are not counted as refused either.
  if (reset.empty()) return;
  counters_->segmentsRefused++;
  std::string datagram(1, static_cast<char>(kSegment));
  // The reset must seem to come from the address the client tried to reach, both in this field and
  // in the checksum.
  datagram.append(reinterpret_cast<const char*>(&destination), kAddressBytes);
  datagram += reset;
  setTcpChecksum(destination, clientOwn_, reinterpret_cast<uint8_t*>(&datagram[1 + kAddressBytes]), reset.size());
  send(datagram);
}

// Tracks the largest window the client has offered, in bytes. The window of a SYN is never scaled;
// later ones are shifted by the scale in their flow's SYN, so 512 with a shift of 7 counts as
// 65536. A flow whose SYN was not seen counts unscaled.
void DatagramEndpoint::watchClientSegment(const uint8_t* bytes, size_t length, uint32_t device) {
  TcpSegment s;
  if (!s.read(bytes, length)) return;
  Counters& c = *counters_;
  Flow flow(s.sourcePort, device, s.destinationPort);
  uint64_t window = s.window;
  if (s.syn() && !s.ack()) {
    clientShift_[flow] = s.windowScale < 0 ? 0 : s.windowScale;
    if (c.syns.size() < kMaxSynsKept) {
      Json::Value syn;
      syn["mss"] = s.mss;
      syn["windowScale"] = s.windowScale;
      syn["sourcePort"] = s.sourcePort;
      syn["destinationPort"] = s.destinationPort;
      syn["destination"] = dotted(device);
      c.syns.append(syn);
    }
  } else if (!s.syn()) {
    // TCP allows a shift of at most 14, so a larger offer counts as 14.
    auto it = clientShift_.find(flow);
    // The kernel always offers scaling, so the client's own shift holds.
    if (it != clientShift_.end()) window <<= std::min(it->second, 14);
  }
  if (window > c.maxClientWindow) c.maxClientWindow = window;
}

void DatagramEndpoint::onTun(evutil_socket_t fd, short, void* arg) {
  DatagramEndpoint* self = static_cast<DatagramEndpoint*>(arg);
  Batch batch(self);
  uint8_t packet[sizeof(VnetHeader) + TcpSegment::kMaxPacket];
  // Stops after 256 packets to give other events their turn; the persistent event fires again for
  // the rest.
  for (int i = 0; i < 256; i++) {
    ssize_t n = read(fd, packet, sizeof packet);
    // The cast keeps the comparison signed. read()'s -1 would otherwise become a huge unsigned
    // number and pass as a packet.
    if (n < static_cast<ssize_t>(sizeof(VnetHeader))) return;
    VnetHeader header;
    memcpy(&header, packet, sizeof header);
    self->fromKernel(header, packet + sizeof header, static_cast<size_t>(n) - sizeof header);
  }
}

// Turns one kernel packet into datagrams for the client. With segmentation offload the packet can
// be larger than a segment: 3000 payload bytes at a gsoSize of 1400 become pieces of 1400, 1400
// and 200, at sequence +0, +1400 and +2800. A packet without payload still makes one datagram.
void DatagramEndpoint::fromKernel(const VnetHeader& header, const uint8_t* packet, size_t length) {
  uint32_t source, destination;
  const uint8_t* segment;
  size_t segmentLength;
  if (!hasClient_ || !unwrapIpv4(packet, length, &source, &segment, &segmentLength)) return;
  memcpy(&destination, packet + 16, 4);
  const size_t head = 1 + kAddressBytes;
  // The upper four bits count 32-bit words, so 8 means a header of 32 bytes.
  const size_t tcpHeader = static_cast<size_t>(segment[12] >> 4) * 4;
  const bool partial = (header.flags & VnetHeader::kNeedsChecksum) != 0;
  if (tcpHeader < TcpSegment::kHeader || tcpHeader > segmentLength) return;
  const uint8_t* payload = segment + tcpHeader;
  const size_t payloadLength = segmentLength - tcpHeader;
  size_t size = payloadLength;  // payload of each datagram
  if ((header.gsoType & ~VnetHeader::kGsoEcn) == VnetHeader::kGsoTcpV4 && header.gsoSize > 0)
    size = header.gsoSize;
  uint32_t sequence;
  memcpy(&sequence, segment + 4, 4);
  sequence = ntohl(sequence);
  // One datagram per segment, cut as a NIC cuts a TSO packet: sequence
  // numbers advance, FIN and PSH only on the last, CWR only on the first.
  for (size_t offset = 0;; offset += size) {
    const size_t piece = std::min(size, payloadLength - offset);
    std::string datagram = freshDatagram(head + tcpHeader + piece);
    auto* bytes = reinterpret_cast<uint8_t*>(&datagram[0]);
    bytes[0] = kSegment;
    memcpy(bytes + 1, &source, kAddressBytes);
    uint8_t* out = bytes + head;
    memcpy(out, segment, tcpHeader);
    memcpy(out + tcpHeader, payload + offset, piece);
    if (piece < payloadLength) {
      // The unsigned sum wraps past 2^32, as sequence numbers do.
      uint32_t seq = htonl(sequence + static_cast<uint32_t>(offset));
      memcpy(out + 4, &seq, 4);
      if (offset + piece < payloadLength) out[13] &= static_cast<uint8_t>(~0x09);
      if (offset > 0) out[13] &= static_cast<uint8_t>(~0x80);
    }
    Outgoing outgoing{std::move(datagram)};
    // The checksum is made anew if the kernel left it unfinished or the packet was cut; address is
    // then the sender's. If only the client's address differs, the sum is converted, and address
    // is the one the kernel used. The work is just noted here, so that it can run off the loop.
    if (partial || piece < payloadLength) {
      outgoing.fix = Outgoing::kSetChecksum;
      outgoing.address = source;
    } else if (clientOwn_ != destination) {
      outgoing.fix = Outgoing::kMoveChecksum;
      outgoing.address = destination;
    }
    counters_->segmentsFromKernel++;
    send(std::move(outgoing));
    if (offset + piece >= payloadLength) break;
  }
}

// For datagrams to be sealed whenever keyed() holds. Outside a Batch nothing would come to send
// them later, so they leave at once.
void DatagramEndpoint::send(Outgoing outgoing) {
  held_.push_back(std::move(outgoing));
  // Only sealing is worth holding for: a plain datagram leaves at once.
  if (batchDepth_ == 0 || held_.size() >= kHeldDatagrams || !keyed()) sendHeld();
}

// Mute, impairment and a missing client are dealt with in wire(), which the threads do not use.
// With any of these the loop has to send by itself.
bool DatagramEndpoint::sendsLater() const {
  return keyed() && hasClient_ && !muted_ && !impairment_.active();
}

// Has to run before sealing, because the record encrypts the bytes changed here. It writes to its
// own datagram only, so jobs can run side by side.
void DatagramEndpoint::fixChecksum(Outgoing& o) const {
  const size_t head = 1 + kAddressBytes;
  auto* segment = reinterpret_cast<uint8_t*>(&o.datagram[0]) + head;
  if (o.fix == Outgoing::kSetChecksum)
    setTcpChecksum(o.address, clientOwn_, segment, o.datagram.size() - head);
  else if (o.fix == Outgoing::kMoveChecksum)
    moveTcpChecksum(segment, o.address, clientOwn_);
}

bool DatagramEndpoint::finish(Outgoing& o, bool sealing) const {
  fixChecksum(o);
  return !sealing || cipher_.sealInPlace(&o.datagram, kRecordLead);
}

void DatagramEndpoint::seal(std::vector<Outgoing>& outgoing, bool* sealed) {
  const size_t n = outgoing.size();
  // Rounded up: 20 datagrams make three jobs, of 8, 8 and 4. sealed + from gives each job its own
  // stretch of flags.
  pool_.run((n + kSealedTogether - 1) / kSealedTogether, [&](size_t job) {
    const size_t from = job * kSealedTogether, count = std::min(kSealedTogether, n - from);
    std::string* texts[kSealedTogether];
    for (size_t i = 0; i < count; i++) {
      fixChecksum(outgoing[from + i]);
      texts[i] = &outgoing[from + i].datagram;
    }
    cipher_.sealInPlace(texts, count, kRecordLead, sealed + from);
  });
}

std::string DatagramEndpoint::freshDatagram(size_t size) {
  // spare_ is the loop's own and needs no lock, while given_ is filled by the send thread.
  // Swapping the whole list takes the lock once per refill, not once per datagram.
  if (spare_.empty()) {
    std::lock_guard<std::mutex> lock(givenLock_);
    spare_.swap(given_);
  }
  std::string datagram;
  if (!spare_.empty()) {
    datagram = std::move(spare_.back());
    spare_.pop_back();
  }
  // Room for its record too: sealing it then moves it within its string.
  datagram.reserve(kRecordLead.size() + RecordCipher::sealedSize(size));
  // A reused string may still hold old bytes, so the caller has to write all of them, as
  // fromKernel() does.
  datagram.resize(size);
  return datagram;
}

// Runs on the send thread. Strings past the limit stay in the caller's list and are freed with it.
void DatagramEndpoint::giveBack(std::vector<std::string>& datagrams) {
  std::lock_guard<std::mutex> lock(givenLock_);
  for (std::string& d : datagrams) {
    if (given_.size() >= kSpareDatagrams) break;
    given_.push_back(std::move(d));
  }
}

// There are two ways out. If sendsLater() holds, the batch goes to sealer_ and from there to
// sender_, so one batch can be sealed while another is being sent and the loop reads on. Otherwise
// the loop waits for both threads, so that earlier batches leave first, seals with the pool and
// gives each datagram to wire() in order.
void DatagramEndpoint::sendHeld() {
  if (held_.empty()) return;
  if (sendsLater()) {
    // Counted as sent here: a record that cannot be sealed (no key) is
    // never held for the send thread.
    counters_->datagramsSent += held_.size();
    link_->flush();  // what the link holds went before these
    auto batch = std::make_shared<std::vector<Outgoing>>(std::move(held_));
    held_.clear();
    held_.reserve(kHeldDatagrams);
    // The key, the addresses and the link stay as they are until the
    // thread is drained: knobs and sends of the loop's own wait for it.
    sealer_->post([this, batch] {
      std::vector<Outgoing>& outgoing = *batch;
      std::unique_ptr<bool[]> sealed(new bool[outgoing.size()]);
      seal(outgoing, sealed.get());
      // One that cannot be sealed is not sent, as on the loop's own path.
      auto records = std::make_shared<std::vector<std::string>>();
      records->reserve(outgoing.size());
      for (size_t i = 0; i < outgoing.size(); i++)
        if (sealed[i]) records->push_back(std::move(outgoing[i].datagram));
      sender_->post([this, records] {
        link_->handOffNow(*records);
        giveBack(*records);
      });
    });
    return;
  }
  waitForSender();
  const bool sealing = keyed();
  // Each job touches its own datagram only; the cipher's key and the
  // addresses stay as they are while the loop waits for the round.
  sealed_.resize(held_.size());
  pool_.run(held_.size(), [this, sealing](size_t i) { sealed_[i] = finish(held_[i], sealing); });
  for (size_t i = 0; i < held_.size(); i++) {
    const std::string& d = held_[i].datagram;
    if (sealed_[i] && !d.empty()) wire(d);
    if (spare_.size() < kSpareDatagrams) spare_.push_back(std::move(held_[i].datagram));
  }
  held_.clear();
}

// Sends bytes just as they are, never sealing them, for control datagrams and those a knob asks
// for. What is held goes first, so the order is kept.
void DatagramEndpoint::sendWire(const std::string& datagram) {
  sendHeld();
  waitForSender();
  wire(datagram);
}

void DatagramEndpoint::wire(const std::string& datagram) {
  if (!hasClient_ || muted_) return;
  impairment_.pass(datagram, [this](const std::string& d) {
    // Counted inside the callback, so a datagram the impairment loses is not counted as sent.
    counters_->datagramsSent++;
    link_->send(d);
  });
}

DatagramEndpoint::Batch::Batch(DatagramEndpoint* endpoint) : endpoint_(endpoint) {
  endpoint_->batchDepth_++;
  endpoint_->link_->beginBatch();
}

DatagramEndpoint::Batch::~Batch() {
  // Batches nest, as when received() fills the list and openHeld() begins its own, and only the
  // outermost one sends. It does so before endBatch(), so its datagrams still belong to the link's
  // batch.
  if (--endpoint_->batchDepth_ == 0) endpoint_->sendHeld();
  endpoint_->link_->endBatch();
}

std::string DatagramEndpoint::control(uint8_t code) const {
  std::string d(kControlBytes, '\0');
  d[0] = static_cast<char>(code);
  // The port goes high byte first: 40000 is sent as 0x9c, 0x40. The four bytes before it stay
  // zero.
  d[5] = static_cast<char>(config_.portRangeStart >> 8);
  d[6] = static_cast<char>(config_.portRangeStart & 0xff);
  return d;
}

void DatagramEndpoint::onKeepAlive(evutil_socket_t, short, void* arg) {
  DatagramEndpoint* self = static_cast<DatagramEndpoint*>(arg);
  if (!self->hasClient_) return;
  // Counted even if mute or the impairment then keeps it from the link.
  self->counters_->keepAlivesSent++;
  self->sendWire(self->control(kKeepAlive));
}

bool DatagramEndpoint::setKeepAlive(int ms) {
  // Removing the timer first lets 0 switch it off and a new interval replace the old one.
  event_del(keepAlive_);
  if (ms <= 0) return true;
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return event_add(keepAlive_, &tv) == 0;
}

// Forgets the client: until another datagram arrives, wire() drops whatever is still held and no
// keep-alives go out.
void DatagramEndpoint::tearDown() {
  counters_->teardowns++;
  hasClient_ = false;
  clientShift_.clear();
  teardown_();
}

// Sends one broken datagram of the named kind. Kinds that use send() are sealed once a key is in
// use, so the fault sits inside a proper record. Kinds that use sendWire() go raw, because the
// record, or the empty datagram, is itself the fault.
bool DatagramEndpoint::sendMalformed(const std::string& kind, std::string* error) {
  const std::string address("\xc6\x12\x00\x02", 4);
  std::string header(TcpSegment::kHeader, '\0');
  header[12] = static_cast<char>(0xf0);  // 60 header bytes claimed, 20 there
  // The filler lets the kinds that need a key be sent before one is agreed.
  std::string key = cipher_.agreed() ? cipher_.aesKey() : std::string(16, '\x5a');
  std::string wrongKey = key;
  for (char& b : wrongKey) b = static_cast<char>(b ^ 0xff);
  std::string badPadding(16, 'x');
  badPadding[15] = 4;  // claims 4 bytes of padding; the 3 before are not 4
  const std::string record(1, static_cast<char>(kRecord));
  if (kind == "empty") {
    sendWire("");
  } else if (kind == "shortSegment") {
    send(std::string(1, static_cast<char>(kSegment)) + address + std::string(10, '\0'));
  } else if (kind == "badDataOffset") {
    send(std::string(1, static_cast<char>(kSegment)) + address + header);
  } else if (kind == "recordShort") {
    // One block has no room for both an IV and text.
    sendWire(record + std::string(16, '\x11'));
  } else if (kind == "recordNotBlocks") {
    sendWire(record + std::string(31, '\x11'));
  } else if (kind == "recordBadPadding") {
    sendWire(record + RecordCipher::sealBlocks(key, badPadding));
  } else if (kind == "recordWrongKey") {
    // Six bytes of text and ten of value 10 fill one block with correct padding, so only the key
    // is wrong.
    sendWire(record + cipher_.sealUnopenable(wrongKey, std::string("\x01hello") + std::string(10, '\x0a')));
  } else if (kind == "unknownChannel") {
    send(std::string("\xc8unknown channel", 16));
  } else {
    *error = "unknown malformed kind " + kind;
    return false;
  }
  return true;
}

// Takes the knobs in a fixed order, settings and key before sends, so one request can agree a key
// and use it. It stops at the first bad knob, and those applied before it stay in force.
bool DatagramEndpoint::applyKnobs(const Json::Value& k, std::string* error) {
  waitForSender();  // the key and the impairment change under no send
  if (k.isMember("impairment") && !impairment_.set(k["impairment"], error)) return false;
  if (k.isMember("mute")) {
    if (!k["mute"].isBool()) {
      *error = "mute must be true or false";
      return false;
    }
    muted_ = k["mute"].asBool();
  }
  if (k.isMember("keepAliveMs")) {
    int ms = -1;
    if (!readInt(k["keepAliveMs"], 0, 3600000, &ms) || ms < 0 || !setKeepAlive(ms)) {
      *error = "keepAliveMs must be 0..3600000";
      return false;
    }
  }
  if (k.isMember("clientPublicKey")) {
    std::string key;
    if (!k["clientPublicKey"].isString() || !unhex(k["clientPublicKey"].asString(), &key) || !cipher_.agree(key)) {
      *error = "clientPublicKey: 32 bytes in hex that agree a non-zero secret";
      return false;
    }
  }
  bool sends = k.isMember("sendDatagram") || k.isMember("sendMalformed") || k.isMember("sendCloseNotice");
  // wire() would drop these without a word, so the caller is told here.
  if (sends && !hasClient_) {
    *error = "no client has sent a datagram yet";
    return false;
  }
  if (k.isMember("sendDatagram")) {
    const Json::Value& d = k["sendDatagram"];
    std::string bytes;
    if (!d["hex"].isString() || !unhex(d["hex"].asString(), &bytes)) {
      *error = "sendDatagram: {\"hex\", \"sealed\"}";
      return false;
    }
    // Asks for an agreed key only, not for keyed(), so a record can be sent even if the
    // configuration does not encrypt.
    if (d["sealed"].asBool() && !cipher_.agreed()) {
      *error = "no key agreed to seal with";
      return false;
    }
    if (d["sealed"].asBool())
      sendWire(std::string(1, static_cast<char>(kRecord)) + cipher_.seal(bytes));
    else
      sendWire(bytes);
  }
  if (k.isMember("sendMalformed") &&
      (!k["sendMalformed"].isString() || !sendMalformed(k["sendMalformed"].asString(), error)))
    return false;
  if (k.isMember("sendCloseNotice")) {
    counters_->closeNoticesSent++;
    // The notice has to go before tearDown(), after which wire() sends nothing.
    sendWire(control(kCloseNotice));
    tearDown();
  }
  return true;
}

}  // namespace gateway
