/*
 * Converts between raw STUN frames and typed values, in both directions. parseMessage checks the
 * header and walks the attributes, which stay views into the caller's bytes until find, readU32 or
 * readIpv4Address looks at them, so the frame must outlive the Message. MessageWriter starts with
 * a header whose length is zero, appends padded attributes, and fills in the length on the copy
 * that finish returns. Numbers are built by shifts, whatever the host's byte order, while ports
 * and addresses are copied raw because sockaddr_in already holds them in network order.
 */
#include "message.h"

#include <arpa/inet.h>

#include <cstring>

namespace relay {

namespace {

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v & 0xFF));
}

void putU32(std::vector<uint8_t>* out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v >> 16));
  putU16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

}  // namespace

// The first match wins when a type repeats. The pointer leads into the attributes vector, so it is
// good only until that vector changes.
const Attribute* Message::find(uint16_t attrType) const {
  for (const Attribute& a : attributes) {
    if (a.type == attrType) return &a;
  }
  return nullptr;
}

bool Message::hasRelayCookie() const {
  const Attribute* a = find(kAttrMagicCookie);
  uint32_t v = 0;
  return a != nullptr && readU32(*a, &v) && v == kMagicCookieValue;
}

// After a failure out may already hold the type and the attributes read so far; use it only when
// this returns true.
bool parseMessage(const uint8_t* data, size_t length, Message* out) {
  if (length < kHeaderSize) return false;
  uint16_t type = getU16(data);
  if ((type & 0xC000) != 0) return false;
  size_t bodyLength = getU16(data + 2);
  // The frame must hold exactly one message: in a 28-byte frame the length field has to read 8.
  if (bodyLength + kHeaderSize != length || bodyLength % 4 != 0) return false;
  out->type = type;
  memcpy(out->transactionId, data + 4, kTransactionIdSize);
  out->attributes.clear();
  size_t pos = kHeaderSize;
  while (pos < length) {
    if (length - pos < 4) return false;
    uint16_t attrType = getU16(data + pos);
    size_t attrLength = getU16(data + pos + 2);
    // The check above leaves at least 4 bytes, so the subtraction cannot wrap. Testing the padded
    // length keeps pos from passing the end: with 8 bytes left, a value of 4 fits and one of 5
    // does not.
    if (padded(attrLength) > length - pos - 4) return false;
    out->attributes.push_back(Attribute{attrType, data + pos + 4, attrLength});
    pos += 4 + padded(attrLength);
  }
  return true;
}

bool readIpv4Address(const Attribute& attr, sockaddr_in* out) {
  // The length is tested first so that value[1], the address family (1 is IPv4), can be read.
  if (attr.length != 8 || attr.value[1] != 1) return false;
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  memcpy(&out->sin_port, attr.value + 2, 2);
  memcpy(&out->sin_addr, attr.value + 4, 4);
  return true;
}

bool readU32(const Attribute& attr, uint32_t* out) {
  if (attr.length != 4) return false;
  *out = (static_cast<uint32_t>(getU16(attr.value)) << 16) | getU16(attr.value + 2);
  return true;
}

MessageWriter::MessageWriter(uint16_t type, const uint8_t* transactionId) {
  putU16(&buffer_, type);
  putU16(&buffer_, 0);
  buffer_.insert(buffer_.end(), transactionId, transactionId + kTransactionIdSize);
}

void MessageWriter::addBytes(uint16_t attrType, const void* value, size_t length) {
  putU16(&buffer_, attrType);
  // A clamped length is not sent: the whole value is still appended, which makes the body too long
  // for finish.
  putU16(&buffer_, static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length));
  const uint8_t* p = static_cast<const uint8_t*>(value);
  buffer_.insert(buffer_.end(), p, p + length);
  buffer_.resize(buffer_.size() + padded(length) - length, 0);
}

void MessageWriter::addU32(uint16_t attrType, uint32_t value) {
  std::vector<uint8_t> v;
  putU32(&v, value);
  addBytes(attrType, v.data(), v.size());
}

void MessageWriter::addIpv4Address(uint16_t attrType, const sockaddr_in& addr) {
  uint8_t v[8] = {0, 1};
  memcpy(v + 2, &addr.sin_port, 2);
  memcpy(v + 4, &addr.sin_addr, 4);
  addBytes(attrType, v, sizeof(v));
}

void MessageWriter::addErrorCode(int code, const std::string& reason) {
  // The code is split into hundreds and remainder, so 438 is stored as 4 and 38.
  std::vector<uint8_t> v = {0, 0, static_cast<uint8_t>(code / 100),
                            static_cast<uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  addBytes(kAttrErrorCode, v.data(), v.size());
}

// The constructor has already written the 20 header bytes, so taking kHeaderSize off the size
// cannot wrap. buffer_ itself keeps its zero length field.
std::vector<uint8_t> MessageWriter::finish(size_t maxSize) const {
  // An attribute longer than 0xFFFF cannot be expressed; neither can a body
  // longer than the length field.
  if (buffer_.size() > maxSize || buffer_.size() - kHeaderSize > 0xFFFF) return {};
  std::vector<uint8_t> out = buffer_;
  size_t body = out.size() - kHeaderSize;
  out[2] = static_cast<uint8_t>(body >> 8);
  out[3] = static_cast<uint8_t>(body & 0xFF);
  return out;
}

std::string addressText(const sockaddr_in& addr) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace relay
