// Reading and writing the relay's STUN messages, independent of the ICE
// library's STUN code so that client and relay are checked against each
// other rather than against one shared reading of the format.
//
// A message is a 20-byte header (type, attribute length, 16-byte transaction
// id) followed by attributes (type, length, value, padding to 4 bytes). The
// reader accepts either padding convention (length field holding the real or
// the padded length) because it always skips to the next multiple of 4. The
// writer stores the real length and pads with zero bytes.
#ifndef TESTBED_RELAY_MESSAGE_H_
#define TESTBED_RELAY_MESSAGE_H_

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relay {

// Message types seen or written by the relay.
constexpr uint16_t kAllocateRequest = 0x0003;
constexpr uint16_t kAllocateResponse = 0x0103;
constexpr uint16_t kSendRequest = 0x0004;
constexpr uint16_t kSendResponse = 0x0104;
constexpr uint16_t kDataIndication = 0x0115;

// Attribute types.
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrUsername = 0x0006;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrLifetime = 0x000D;
constexpr uint16_t kAttrMagicCookie = 0x000F;
constexpr uint16_t kAttrDestinationAddress = 0x0011;
constexpr uint16_t kAttrPeerAddress = 0x0012;
constexpr uint16_t kAttrData = 0x0013;
constexpr uint16_t kAttrOptions = 0x8001;

constexpr uint32_t kMagicCookieValue = 0x72C64BC6;
constexpr size_t kHeaderSize = 20;
constexpr size_t kTransactionIdSize = 16;

struct Attribute {
  uint16_t type;
  const uint8_t* value;  // points into the parsed frame
  size_t length;
};

// A message whose header length and attribute walk agree exactly with the
// frame it came from; values point into that frame.
struct Message {
  uint16_t type = 0;
  uint8_t transactionId[kTransactionIdSize] = {};
  std::vector<Attribute> attributes;

  const Attribute* find(uint16_t attrType) const;
  // True when MAGIC-COOKIE is present with the relay's value.
  bool hasRelayCookie() const;
};

// Parses one whole frame; false when it is not a well-formed message.
bool parseMessage(const uint8_t* data, size_t length, Message* out);

// Reads a plain address attribute (IPv4 only); false for any other form.
bool readIpv4Address(const Attribute& attr, sockaddr_in* out);

// Reads a 4-byte big-endian value; false when the length is not 4.
bool readU32(const Attribute& attr, uint32_t* out);

// Builds a message in a growing buffer; finish() fixes the length field.
class MessageWriter {
 public:
  MessageWriter(uint16_t type, const uint8_t* transactionId);
  void addBytes(uint16_t attrType, const void* value, size_t length);
  void addU32(uint16_t attrType, uint32_t value);
  void addIpv4Address(uint16_t attrType, const sockaddr_in& addr);
  void addErrorCode(int code, const std::string& reason);
  // The finished message, or an empty buffer when it exceeds maxSize.
  std::vector<uint8_t> finish(size_t maxSize) const;

 private:
  std::vector<uint8_t> buffer_;
};

std::string addressText(const sockaddr_in& addr);

}  // namespace relay

#endif  // TESTBED_RELAY_MESSAGE_H_
