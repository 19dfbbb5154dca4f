/*
 * Collects received TCP bytes in input_, strips the optional hello, cuts out complete frames and
 * dispatches each one as an allocate request, a send request or raw data. An allocation must exist
 * before a send is accepted, and a lock must be granted before raw frames pass. Datagrams come
 * back through onPeerDatagram(), wrapped or bare depending on the lock. Framed output goes through
 * sendFrame() into output_, which flush() drains at once or when the socket turns writable.
 * Failures on the stream end in close(), which releases the allocation and tells the owner.
 */
#include "client_connection.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace relay {

namespace {

// The fixed hellos of the pseudo-TLS exchange some clients put in front of
// the framing.
const uint8_t kClientHello[] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x80, 0x03,
    0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0x00,
    0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe, 0x00, 0x00, 0x09, 0x00,
    0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x1f, 0x17, 0x0c, 0xa6,
    0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea};
const uint8_t kServerHello[] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01, 0x42, 0x85, 0x45, 0xa7,
    0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f, 0xc6, 0x5a, 0xca,
    0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f, 0x20, 0x0e,
    0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34,
    0x5c, 0x00, 0x04, 0x00};

constexpr size_t kMaxFrame = 0xFFFF;
// Beyond this much unsent output, datagrams from peers are dropped as a
// congested UDP path would.
constexpr size_t kMaxBacklog = 4 * 1024 * 1024;

// Keeps a client-chosen value on one short log line: at most 64 bytes, with spaces, control and
// non-ASCII bytes shown as '?', so "a b" logs as a?b.
std::string printable(const Attribute* attr) {
  if (attr == nullptr) return "(none)";
  std::string text;
  for (size_t i = 0; i < attr->length && i < 64; ++i) {
    char c = static_cast<char>(attr->value[i]);
    text += (c >= 0x21 && c <= 0x7E) ? c : '?';
  }
  return text;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

ClientConnection::ClientConnection(event_base* base, const Options& options, int fd, int id,
                                   std::function<void(ClientConnection*)> onClosed)
    : base_(base),
      options_(options),
      fd_(fd),
      id_(id),
      onClosed_(std::move(onClosed)),
      helloDone_(!options.pseudoTls) {}

ClientConnection::~ClientConnection() {
  if (readEvent_ != nullptr) event_free(readEvent_);
  if (writeEvent_ != nullptr) event_free(writeEvent_);
  if (lockTimer_ != nullptr) event_free(lockTimer_);
  ::close(fd_);
}

// Only reading is armed here. flush() adds the write event when output is left over, since a
// socket with buffer space would otherwise wake the loop constantly.
bool ClientConnection::start() {
  readEvent_ = event_new(base_, fd_, EV_READ | EV_PERSIST, &ClientConnection::onReadable, this);
  writeEvent_ = event_new(base_, fd_, EV_WRITE | EV_PERSIST, &ClientConnection::onWritable, this);
  lockTimer_ = evtimer_new(base_, &ClientConnection::onLockTimer, this);
  return readEvent_ != nullptr && writeEvent_ != nullptr && lockTimer_ != nullptr &&
         event_add(readEvent_, nullptr) == 0;
}

void ClientConnection::onReadable(evutil_socket_t, short, void* arg) {
  ClientConnection* self = static_cast<ClientConnection*>(arg);
  if (!self->closed_) self->readInput();
}

void ClientConnection::onWritable(evutil_socket_t, short, void* arg) {
  ClientConnection* self = static_cast<ClientConnection*>(arg);
  if (!self->closed_) self->flush();
}

void ClientConnection::readInput() {
  uint8_t buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  if (n == 0) {
    close("closed by client");
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close(strerror(errno));
    return;
  }
  input_.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  if (!helloDone_ && !consumeHello()) return;
  consumeFrames();
}

// Compares whatever has arrived with the same number of expected bytes, so a wrong first byte ends
// the connection at once, while a correct partial hello returns false and waits for more. Bytes
// after the hello stay in input_ for consumeFrames().
bool ClientConnection::consumeHello() {
  size_t have = std::min(input_.size(), sizeof(kClientHello));
  if (memcmp(input_.data(), kClientHello, have) != 0) {
    close("pseudo-tls bad client hello");
    return false;
  }
  if (have < sizeof(kClientHello)) return false;
  logLine("conn %d: pseudo-tls client hello", id_);
  input_.erase(0, sizeof(kClientHello));
  helloDone_ = true;
  queueBytes(kServerHello, sizeof(kServerHello));
  return !closed_;
}

// Handles each complete frame and leaves a partial one for the next read. With 00 03 a b c 00
// buffered, the length is 3, pos moves to 5, and the single byte left is too short for a prefix,
// so it stays. Consumed bytes are erased once at the end, which keeps the pointers given to
// handleFrame() valid throughout the loop.
void ClientConnection::consumeFrames() {
  size_t pos = 0;
  while (!closed_ && input_.size() - pos >= 2) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(input_.data()) + pos;
    size_t length = (static_cast<size_t>(p[0]) << 8) | p[1];
    if (input_.size() - pos - 2 < length) break;
    handleFrame(p + 2, length);
    pos += 2 + length;
  }
  if (!closed_) input_.erase(0, pos);
}

void ClientConnection::handleFrame(const uint8_t* data, size_t length) {
  Message message;
  if (length == 0) {
    logLine("conn %d: empty frame ignored", id_);
  } else if (!parseMessage(data, length, &message) || !message.hasRelayCookie()) {
    handleRawFrame(data, length);
  } else if (message.type == kAllocateRequest) {
    handleAllocate(message);
  } else if (message.type == kSendRequest) {
    handleSend(message);
  } else if ((message.type & 0x0110) == 0) {
    // Neither class bit is set, so this is a request and gets an error: 0x0001 passes the test,
    // while 0x0115 keeps 0x0110 and is only logged.
    logLine("conn %d: unsupported request type 0x%04x", id_, message.type);
    sendError(message, 400, "Bad request");
  } else {
    logLine("conn %d: ignored message type 0x%04x", id_, message.type);
  }
}

// A lifetime of zero releases; an absent or non-zero one creates or refreshes. The requested
// number is used only for that test and the log, while the timer and the answer take
// options_.lifetimeSeconds.
void ClientConnection::handleAllocate(const Message& request) {
  const Attribute* lifetimeAttr = request.find(kAttrLifetime);
  uint32_t requested = 0;
  if (lifetimeAttr != nullptr && !readU32(*lifetimeAttr, &requested)) {
    logLine("conn %d: allocate with bad lifetime", id_);
    sendError(request, 400, "Bad request");
    return;
  }
  std::string lifetimeText = lifetimeAttr ? std::to_string(requested) : "absent";
  std::string username = printable(request.find(kAttrUsername));
  if (lifetimeAttr != nullptr && requested == 0) {
    logLine("conn %d: allocate lifetime=0 username=%s", id_, username.c_str());
    releaseAllocation("released");
    MessageWriter response(kAllocateResponse, request.transactionId);
    response.addU32(kAttrMagicCookie, kMagicCookieValue);
    response.addU32(kAttrLifetime, 0);
    std::vector<uint8_t> bytes = response.finish(kMaxFrame);
    sendFrame(bytes.data(), bytes.size());
    return;
  }
  if (allocation_) {
    allocation_->refresh();
    logLine("conn %d: allocate lifetime=%s username=%s refresh relayed %s", id_,
            lifetimeText.c_str(), username.c_str(),
            addressText(allocation_->relayedAddress()).c_str());
  } else {
    // Both callbacks hold a bare this pointer; they rely on the connection owning the allocation
    // and outliving it.
    allocation_ = Allocation::create(
        base_, options_.address, options_.lifetimeSeconds,
        [this](const sockaddr_in& from, const uint8_t* data, size_t length) {
          onPeerDatagram(from, data, length);
        },
        [this]() { releaseAllocation("expired"); });
    if (!allocation_) {
      logLine("conn %d: allocate failed: %s", id_, strerror(errno));
      sendError(request, 500, "Server Error");
      return;
    }
    logLine("conn %d: allocate lifetime=%s username=%s new relayed %s", id_, lifetimeText.c_str(),
            username.c_str(), addressText(allocation_->relayedAddress()).c_str());
  }
  // A test mode: the largest possible frame, 65535 bytes of filler, goes out ahead of the response
  // to a create or refresh.
  if (options_.oversizedFrame) {
    std::vector<uint8_t> junk(kMaxFrame, 0xA5);
    logLine("conn %d: oversized frame len=%zu", id_, junk.size());
    sendFrame(junk.data(), junk.size());
  }
  MessageWriter response(kAllocateResponse, request.transactionId);
  response.addU32(kAttrMagicCookie, kMagicCookieValue);
  response.addIpv4Address(kAttrMappedAddress, allocation_->relayedAddress());
  if (options_.sendLifetime) response.addU32(kAttrLifetime, options_.lifetimeSeconds);
  std::vector<uint8_t> bytes = response.finish(kMaxFrame);
  sendFrame(bytes.data(), bytes.size());
}

void ClientConnection::handleSend(const Message& request) {
  if (!allocation_) {
    logLine("conn %d: send request without allocation", id_);
    sendError(request, 437, "Allocation Mismatch");
    return;
  }
  const Attribute* destination = request.find(kAttrDestinationAddress);
  const Attribute* data = request.find(kAttrData);
  sockaddr_in peer = {};
  if (destination == nullptr || data == nullptr) {
    logLine("conn %d: send request without destination or data", id_);
    sendError(request, 400, "Bad request");
    return;
  }
  if (!readIpv4Address(*destination, &peer)) {
    logLine("conn %d: send request with unsupported destination", id_);
    sendError(request, 440, "Address Family not Supported");
    return;
  }
  uint32_t flags = 0;
  const Attribute* optionsAttr = request.find(kAttrOptions);
  if (optionsAttr != nullptr) readU32(*optionsAttr, &flags);
  logLine("conn %d: send request to %s len=%zu options=%u", id_, addressText(peer).c_str(),
          data->length, flags);
  if (!allocation_->sendTo(peer, data->value, data->length)) {
    logLine("conn %d: sendto %s failed: %s", id_, addressText(peer).c_str(), strerror(errno));
  }
  if ((flags & 1) != 0) {
    requestLock(request, peer);
  } else {
    sendSendResponse(request.transactionId, false);
  }
}

// With no delay the lock is granted on the spot; otherwise the request is parked and answered by
// the timer. Releasing the allocation cancels the timer along with the parked request.
void ClientConnection::requestLock(const Message& request, const sockaddr_in& peer) {
  logLine("conn %d: lock request peer=%s", id_, addressText(peer).c_str());
  if (options_.lockDelayMs == 0) {
    grantLock(request.transactionId, peer);
  } else if (evtimer_pending(lockTimer_, nullptr)) {
    // One lock at a time: later requests are answered without it.
    sendSendResponse(request.transactionId, false);
  } else {
    // The transaction id is copied because the request's memory does not last until the timer
    // fires.
    memcpy(pendingLockId_, request.transactionId, kTransactionIdSize);
    pendingLockPeer_ = peer;
    // For example, 1500 ms becomes 1 second and 500000 microseconds.
    timeval tv = {options_.lockDelayMs / 1000, (options_.lockDelayMs % 1000) * 1000};
    evtimer_add(lockTimer_, &tv);
  }
}

void ClientConnection::onLockTimer(evutil_socket_t, short, void* arg) {
  ClientConnection* self = static_cast<ClientConnection*>(arg);
  if (!self->closed_) self->grantLock(self->pendingLockId_, self->pendingLockPeer_);
}

// A later grant replaces the earlier peer. The response is queued in this same callback, so no
// datagram from the peer can be forwarded bare ahead of it.
void ClientConnection::grantLock(const uint8_t* transactionId, const sockaddr_in& peer) {
  locked_ = true;
  lockedPeer_ = peer;
  logLine("conn %d: lock response peer=%s", id_, addressText(peer).c_str());
  sendSendResponse(transactionId, true);
}

void ClientConnection::sendSendResponse(const uint8_t* transactionId, bool lockGranted) {
  MessageWriter response(kSendResponse, transactionId);
  response.addU32(kAttrMagicCookie, kMagicCookieValue);
  if (lockGranted) response.addU32(kAttrOptions, 1);
  std::vector<uint8_t> bytes = response.finish(kMaxFrame);
  sendFrame(bytes.data(), bytes.size());
}

// The reply type keeps the method: 0x0003 becomes 0x0113 and 0x0004 becomes 0x0114.
void ClientConnection::sendError(const Message& request, int code, const std::string& reason) {
  // Error class bits on the request's method.
  MessageWriter response(static_cast<uint16_t>(request.type | 0x0110), request.transactionId);
  response.addU32(kAttrMagicCookie, kMagicCookieValue);
  response.addErrorCode(code, reason);
  std::vector<uint8_t> bytes = response.finish(kMaxFrame);
  sendFrame(bytes.data(), bytes.size());
}

// locked_ implies a live allocation: a lock is granted only while one exists, and
// releaseAllocation() clears both together. That is why allocation_ is used below without a null
// check.
void ClientConnection::handleRawFrame(const uint8_t* data, size_t length) {
  if (!locked_) {
    logLine("conn %d: raw frame before lock dropped len=%zu", id_, length);
    return;
  }
  if (rawToPeer_++ == 0) {
    logLine("conn %d: first raw frame to peer len=%zu", id_, length);
  }
  if (!allocation_->sendTo(lockedPeer_, data, length)) {
    logLine("conn %d: sendto %s failed: %s", id_, addressText(lockedPeer_).c_str(),
            strerror(errno));
  }
}

// Sorts a datagram by lock state: bare from the locked peer, a data indication from anyone else,
// or dropped before a lock if the option says so. After a lock, other peers still arrive wrapped.
void ClientConnection::onPeerDatagram(const sockaddr_in& from, const uint8_t* data,
                                      size_t length) {
  if (closed_) return;
  // Only datagrams are held back; replies to requests are queued whatever the backlog. The test
  // runs before adding, so the limit can be passed by one frame.
  if (output_.size() - outputOffset_ > kMaxBacklog) {
    logLine("conn %d: client backlog full, dropped len=%zu", id_, length);
    return;
  }
  if (locked_ && sameAddress(from, lockedPeer_)) {
    if (length > kMaxFrame) return;
    if (rawFromPeer_++ == 0) logLine("conn %d: first raw frame from peer len=%zu", id_, length);
    sendFrame(data, length);
    return;
  }
  if (!locked_ && options_.dropBeforeLock) {
    logLine("conn %d: dropped before lock from %s len=%zu", id_, addressText(from).c_str(),
            length);
    return;
  }
  uint8_t id[kTransactionIdSize];
  RAND_bytes(id, sizeof(id));
  MessageWriter indication(kDataIndication, id);
  indication.addU32(kAttrMagicCookie, kMagicCookieValue);
  indication.addIpv4Address(kAttrPeerAddress, from);
  indication.addBytes(kAttrData, data, length);
  std::vector<uint8_t> bytes = indication.finish(kMaxFrame);
  // Wrapping adds a 20-byte header, 8 bytes for the cookie, 12 for the address and 4 before the
  // data, so a 65507-byte datagram needs 65552 with padding and cannot fit in 65535.
  if (bytes.empty()) {
    logLine("conn %d: datagram from %s too large to wrap len=%zu", id_,
            addressText(from).c_str(), length);
    return;
  }
  logLine("conn %d: data indication from %s len=%zu", id_, addressText(from).c_str(), length);
  sendFrame(bytes.data(), bytes.size());
}

// The lock and a pending grant go together with the allocation; otherwise the timer could later
// lock a peer onto a relayed socket that is gone. Reached by a lifetime of 0, by expiry and from
// close().
void ClientConnection::releaseAllocation(const char* why) {
  if (!allocation_) return;
  logLine("conn %d: allocation %s relayed %s", id_, why,
          addressText(allocation_->relayedAddress()).c_str());
  evtimer_del(lockTimer_);
  locked_ = false;
  allocation_.reset();
}

// Prefix and body are queued back to back, so frames never interleave. If sending the prefix
// closes the connection, queueBytes() drops the body.
void ClientConnection::sendFrame(const uint8_t* data, size_t length) {
  if (length > kMaxFrame) return;
  uint8_t header[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  queueBytes(header, sizeof(header));
  queueBytes(data, length);
}

void ClientConnection::queueBytes(const uint8_t* data, size_t length) {
  if (closed_) return;
  output_.append(reinterpret_cast<const char*>(data), length);
  flush();
}

// Sends until the buffer is empty or the socket would block. Sent bytes are tracked by
// outputOffset_ rather than erased each time; with output left over, the front is cut only once
// more than 65536 bytes are behind it, which saves moving a large backlog on each write. The write
// event stays armed only while something is left.
void ClientConnection::flush() {
  while (outputOffset_ < output_.size()) {
    size_t chunk = options_.splitWrites ? 1 : output_.size() - outputOffset_;
    ssize_t n = send(fd_, output_.data() + outputOffset_, chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      close(strerror(errno));
      return;
    }
    outputOffset_ += static_cast<size_t>(n);
    // Split mode: one byte per turn of the loop, so the bytes leave in
    // separate segments.
    if (options_.splitWrites) break;
  }
  if (outputOffset_ == output_.size()) {
    output_.clear();
    outputOffset_ = 0;
  } else if (outputOffset_ > 65536) {
    output_.erase(0, outputOffset_);
    outputOffset_ = 0;
  }
  if (output_.empty()) {
    event_del(writeEvent_);
  } else if (!event_pending(writeEvent_, EV_WRITE, nullptr)) {
    event_add(writeEvent_, nullptr);
  }
}

// Takes effect once; later calls return at the first test. The allocation is released first, and
// the events are off before the owner is told. The descriptor stays open until the destructor.
void ClientConnection::close(const char* why) {
  if (closed_) return;
  releaseAllocation("released");
  logLine("conn %d: %s (raw frames to peer %llu, from peer %llu)", id_, why,
          static_cast<unsigned long long>(rawToPeer_),
          static_cast<unsigned long long>(rawFromPeer_));
  closed_ = true;
  event_del(readEvent_);
  event_del(writeEvent_);
  evtimer_del(lockTimer_);
  onClosed_(this);
}

}  // namespace relay
