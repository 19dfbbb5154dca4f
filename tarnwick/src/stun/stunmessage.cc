/*
 * Reads, builds and checks STUN messages directly in a byte buffer, without a parsed copy.
 * Attribute readers go through stun_message_find, which walks the attributes and hands back a
 * pointer that the typed finders decode; writers go through stun_message_append, which reserves
 * space at the end and advances the header's length field. That field is the shared state:
 * stun_message_init zeroes it, so it has to run before the appends on a new message. The message's
 * agent, when set, decides attribute padding and the type codes on the wire. The length validators
 * work on raw bytes and need no message object.
 */
#include "tarnwick/stun/stunmessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "tarnwick/stun/debug.h"
#include "tarnwick/stun/stunagent.h"

namespace {

inline uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
inline size_t pad4(size_t len) { return (len + 3) & ~size_t{3}; }

// A message without an agent is treated as padded.
bool has_padding(const StunMessage* msg) {
  return msg->agent == nullptr ||
         !(msg->agent->usage_flags & STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES);
}

// OC2007 peers send REALM and NONCE under each other's type codes.
uint16_t wire_type(const StunMessage* msg, StunAttribute type) {
  if (msg->agent != nullptr && msg->agent->compatibility == STUN_COMPATIBILITY_OC2007) {
    if (type == STUN_ATTRIBUTE_REALM) return STUN_ATTRIBUTE_NONCE;
    if (type == STUN_ATTRIBUTE_NONCE) return STUN_ATTRIBUTE_REALM;
  }
  return static_cast<uint16_t>(type);
}

// Bytes of the message that may be read: bounded by the buffer and by the
// message's own length field.
size_t readable_length(const StunMessage* msg) {
  // Zero for a missing or undersized buffer keeps stun_message_find out of its loop, so the
  // attribute is reported as absent.
  if (msg->buffer == nullptr || msg->buffer_len < STUN_MESSAGE_HEADER_LENGTH) return 0;
  size_t len = STUN_MESSAGE_HEADER_LENGTH + read16(msg->buffer + STUN_MESSAGE_LENGTH_POS);
  return len < msg->buffer_len ? len : msg->buffer_len;
}

const char* error_reason(int code) {
  switch (code) {
    case STUN_ERROR_TRY_ALTERNATE: return "Try alternate server";
    case STUN_ERROR_BAD_REQUEST: return "Bad request";
    case STUN_ERROR_UNAUTHORIZED: return "Unauthorized";
    case STUN_ERROR_UNKNOWN_ATTRIBUTE: return "Unknown Attribute";
    case STUN_ERROR_ALLOCATION_MISMATCH: return "Allocation Mismatch";
    case STUN_ERROR_STALE_NONCE: return "Stale Nonce";
    case STUN_ERROR_ACT_DST_ALREADY: return "Active Destination Already Set";
    case STUN_ERROR_UNSUPPORTED_FAMILY: return "Address Family not Supported";
    case STUN_ERROR_UNSUPPORTED_TRANSPORT: return "Unsupported Transport Protocol";
    case STUN_ERROR_INVALID_IP: return "Invalid IP Address";
    case STUN_ERROR_INVALID_PORT: return "Invalid Port";
    case STUN_ERROR_OP_TCP_ONLY: return "Operation for TCP Only";
    case STUN_ERROR_CONN_ALREADY: return "Connection Already Exists";
    case STUN_ERROR_ALLOCATION_QUOTA_REACHED: return "Allocation Quota Reached";
    case STUN_ERROR_ROLE_CONFLICT: return "Role conflict";
    case STUN_ERROR_SERVER_ERROR: return "Server Error";
    case STUN_ERROR_SERVER_CAPACITY: return "Insufficient Capacity";
    case STUN_ERROR_INSUFFICIENT_CAPACITY: return "Insufficient Capacity";
    // Unlisted codes still get a text, so stun_message_append_error can take its length without a
    // null check.
    default: return "Unknown error";
  }
}

// XORs port and address of a socket address in place with the cookie (or
// the caller's value) and, for IPv6, the rest of the transaction id.
StunMessageReturn xor_address(const StunMessage* msg, struct sockaddr_storage* addr,
                              socklen_t addrlen, uint32_t magic_cookie) {
  // The cookie in network byte order, for the bytewise XOR of an IPv6 address.
  uint8_t cookie[4];
  write32(cookie, magic_cookie);
  switch (addr->ss_family) {
    case AF_INET: {
      if (addrlen < sizeof(struct sockaddr_in)) return STUN_MESSAGE_RETURN_INVALID;
      struct sockaddr_in* ip4 = reinterpret_cast<struct sockaddr_in*>(addr);
      // The port takes the upper half of the cookie. With 0x2112A442, port 3478 (0x0D96) becomes
      // 0x2C84. Both operands are in network order, so the field needs no conversion first.
      ip4->sin_port ^= htons(static_cast<uint16_t>(magic_cookie >> 16));
      ip4->sin_addr.s_addr ^= htonl(magic_cookie);
      return STUN_MESSAGE_RETURN_SUCCESS;
    }
    case AF_INET6: {
      if (addrlen < sizeof(struct sockaddr_in6)) return STUN_MESSAGE_RETURN_INVALID;
      struct sockaddr_in6* ip6 = reinterpret_cast<struct sockaddr_in6*>(addr);
      ip6->sin6_port ^= htons(static_cast<uint16_t>(magic_cookie >> 16));
      uint8_t* a = ip6->sin6_addr.s6_addr;
      for (int i = 0; i < 4; i++) a[i] ^= cookie[i];
      // Starts at index 4 because the first four bytes of the transaction id are the cookie's
      // place, and the loop above has already used the cookie given by the caller.
      for (int i = 4; i < 16; i++) a[i] ^= msg->buffer[STUN_MESSAGE_TRANS_ID_POS + i];
      return STUN_MESSAGE_RETURN_SUCCESS;
    }
    default:
      return STUN_MESSAGE_RETURN_UNSUPPORTED_ADDRESS;
  }
}

}  // namespace

// An old TURN data indication (0x0115) reads as 0x0017: method 7, indication.
static uint16_t message_type(const StunMessage* msg) {
  uint16_t t = read16(msg->buffer);
  return t == 0x0115 ? 0x0017 : t;
}

// The class is split over bits 8 and 4 of the type; they become bits 1 and 0 of the result. Type
// 0x0101 gives 2 and 0x0111 gives 3.
StunClass stun_message_get_class(const StunMessage* msg) {
  uint16_t t = message_type(msg);
  return static_cast<StunClass>(((t >> 7) & 2) | ((t >> 4) & 1));
}

// Closes the gaps that the two class bits leave in the type: bits 9 to 13 move down by two, bits 5
// to 7 by one, and the low four stay. Type 0x0020 is therefore method 0x10.
StunMethod stun_message_get_method(const StunMessage* msg) {
  uint16_t t = message_type(msg);
  return static_cast<StunMethod>(((t & 0x3E00) >> 2) | ((t & 0x00E0) >> 1) | (t & 0x000F));
}

void stun_message_id(const StunMessage* msg, StunTransactionId id) {
  memcpy(id, msg->buffer + STUN_MESSAGE_TRANS_ID_POS, STUN_MESSAGE_TRANS_ID_LEN);
}

bool stun_message_has_cookie(const StunMessage* msg) {
  return read32(msg->buffer + STUN_MESSAGE_TRANS_ID_POS) == STUN_MAGIC_COOKIE;
}

uint16_t stun_message_length(const StunMessage* msg) {
  return static_cast<uint16_t>(STUN_MESSAGE_HEADER_LENGTH +
                               read16(msg->buffer + STUN_MESSAGE_LENGTH_POS));
}

// Spreads the method bits around the class bits, the inverse of the two getters above: method 3
// with class 2 gives 0x0103. The id is copied as it is, so its first four bytes decide whether
// stun_message_has_cookie holds, and with it how stun_message_append writes lengths.
bool stun_message_init(StunMessage* msg, StunClass c, StunMethod m, const StunTransactionId id) {
  if (msg->buffer == nullptr || msg->buffer_len < STUN_MESSAGE_HEADER_LENGTH) return false;
  unsigned int method = m;
  unsigned int cls = c;
  uint16_t type = static_cast<uint16_t>(((method & 0x0F80) << 2) | ((method & 0x0070) << 1) |
                                        (method & 0x000F) | ((cls & 2) << 7) | ((cls & 1) << 4));
  write16(msg->buffer, type);
  write16(msg->buffer + STUN_MESSAGE_LENGTH_POS, 0);
  memcpy(msg->buffer + STUN_MESSAGE_TRANS_ID_POS, id, STUN_MESSAGE_TRANS_ID_LEN);
  return true;
}

void stun_message_clear_key(StunMessage* msg) {
  msg->has_key = false;
  msg->key_len = 0;
  msg->long_term_valid = false;
}

// A null key clears the stored one and counts as success, while an oversized key clears it and
// fails. A non-null key of length 0 is still a key: has_key becomes true.
bool stun_message_set_key(StunMessage* msg, const uint8_t* key, size_t key_len) {
  if (key == nullptr || key_len > STUN_MAX_KEY_LENGTH) {
    msg->has_key = false;
    msg->key_len = 0;
    return key == nullptr;
  }
  if (key_len > 0) memcpy(msg->key, key, key_len);
  msg->key_len = key_len;
  msg->has_key = true;
  return true;
}

// Returns a pointer into the message buffer, not a copy, so it lasts only as long as the buffer
// does. The first match wins, and palen is written only on a match. An absent attribute and a
// malformed one met on the way both give null.
const void* stun_message_find(const StunMessage* msg, StunAttribute type, uint16_t* palen) {
  size_t length = readable_length(msg);
  uint16_t wanted = wire_type(msg, type);
  bool padding = has_padding(msg);
  size_t offset = STUN_MESSAGE_ATTRIBUTES_POS;
  // The first test keeps the unsigned subtraction in the second from wrapping when length is below
  // four. Padding may carry offset past the end, which also stops the loop here.
  while (length >= STUN_ATTRIBUTE_HEADER_LENGTH &&
         offset <= length - STUN_ATTRIBUTE_HEADER_LENGTH) {
    const uint8_t* attr = msg->buffer + offset;
    uint16_t atype = read16(attr);
    uint16_t alen = read16(attr + 2);
    // Checks the unpadded length, so a last attribute whose padding is cut off can still be found.
    if (alen > length - offset - STUN_ATTRIBUTE_HEADER_LENGTH) return nullptr;
    // Has to come before the stops below, or MESSAGE-INTEGRITY and FINGERPRINT themselves could
    // not be found.
    if (atype == wanted) {
      if (palen != nullptr) *palen = alen;
      return attr + STUN_ATTRIBUTE_VALUE_POS;
    }
    // Nothing after MESSAGE-INTEGRITY but FINGERPRINT is protected.
    if (atype == STUN_ATTRIBUTE_MESSAGE_INTEGRITY && type != STUN_ATTRIBUTE_FINGERPRINT) {
      return nullptr;
    }
    if (atype == STUN_ATTRIBUTE_FINGERPRINT) return nullptr;
    // With padding, a 5-byte value advances the offset by 4 + 8 = 12; without it, by 9.
    offset += STUN_ATTRIBUTE_HEADER_LENGTH + (padding ? pad4(alen) : alen);
  }
  return nullptr;
}

bool stun_message_has_attribute(const StunMessage* msg, StunAttribute type) {
  return stun_message_find(msg, type, nullptr) != nullptr;
}

// A flag carries its meaning by being present, so one that has a value is invalid rather than
// found.
StunMessageReturn stun_message_find_flag(const StunMessage* msg, StunAttribute type) {
  uint16_t len;
  if (stun_message_find(msg, type, &len) == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  return len == 0 ? STUN_MESSAGE_RETURN_SUCCESS : STUN_MESSAGE_RETURN_INVALID;
}

// pval is written only on success. A value of another size is reported as invalid, which lets
// callers tell it from an absent attribute.
StunMessageReturn stun_message_find32(const StunMessage* msg, StunAttribute type,
                                      uint32_t* pval) {
  uint16_t len;
  const uint8_t* p = static_cast<const uint8_t*>(stun_message_find(msg, type, &len));
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  if (len != 4) return STUN_MESSAGE_RETURN_INVALID;
  *pval = read32(p);
  return STUN_MESSAGE_RETURN_SUCCESS;
}

// The more significant word comes first, matching stun_message_append64.
StunMessageReturn stun_message_find64(const StunMessage* msg, StunAttribute type,
                                      uint64_t* pval) {
  uint16_t len;
  const uint8_t* p = static_cast<const uint8_t*>(stun_message_find(msg, type, &len));
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  if (len != 8) return STUN_MESSAGE_RETURN_INVALID;
  *pval = (uint64_t{read32(p)} << 32) | read32(p + 4);
  return STUN_MESSAGE_RETURN_SUCCESS;
}

// The buffer needs one byte more than the value for the terminator: 8 bytes of text need buflen 9.
// Nothing is truncated; a value that does not fit is invalid. In a message without the cookie,
// padding counted by stun_message_append comes back as trailing spaces.
StunMessageReturn stun_message_find_string(const StunMessage* msg, StunAttribute type,
                                           char* buf, size_t buflen) {
  uint16_t len;
  const void* p = stun_message_find(msg, type, &len);
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  if (len >= buflen) return STUN_MESSAGE_RETURN_INVALID;
  memcpy(buf, p, len);
  buf[len] = '\0';
  return STUN_MESSAGE_RETURN_SUCCESS;
}

// On entry addrlen holds the room at addr, on success the size of the address written. The value
// is a byte that is not examined, a family byte, a 2-byte port and the address, hence exactly 8
// bytes for IPv4 and 20 for IPv6.
StunMessageReturn stun_message_find_addr(const StunMessage* msg, StunAttribute type,
                                         struct sockaddr_storage* addr, socklen_t* addrlen) {
  uint16_t len;
  const uint8_t* p = static_cast<const uint8_t*>(stun_message_find(msg, type, &len));
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  if (len < 4) return STUN_MESSAGE_RETURN_INVALID;
  switch (p[1]) {
    case 1: {
      if (len != 8 || *addrlen < sizeof(struct sockaddr_in)) return STUN_MESSAGE_RETURN_INVALID;
      struct sockaddr_in* ip4 = reinterpret_cast<struct sockaddr_in*>(addr);
      memset(ip4, 0, sizeof(*ip4));
      ip4->sin_family = AF_INET;
      // Port and address are copied raw, as both the wire and the socket structure hold them in
      // network order.
      memcpy(&ip4->sin_port, p + 2, 2);
      memcpy(&ip4->sin_addr, p + 4, 4);
      *addrlen = sizeof(*ip4);
      return STUN_MESSAGE_RETURN_SUCCESS;
    }
    case 2: {
      if (len != 20 || *addrlen < sizeof(struct sockaddr_in6)) return STUN_MESSAGE_RETURN_INVALID;
      struct sockaddr_in6* ip6 = reinterpret_cast<struct sockaddr_in6*>(addr);
      // Clears the fields the attribute does not supply, such as flow info and scope id.
      memset(ip6, 0, sizeof(*ip6));
      ip6->sin6_family = AF_INET6;
      memcpy(&ip6->sin6_port, p + 2, 2);
      memcpy(&ip6->sin6_addr, p + 4, 16);
      *addrlen = sizeof(*ip6);
      return STUN_MESSAGE_RETURN_SUCCESS;
    }
    default:
      return STUN_MESSAGE_RETURN_INVALID;
  }
}

StunMessageReturn stun_message_find_xor_addr(const StunMessage* msg, StunAttribute type,
                                             struct sockaddr_storage* addr, socklen_t* addrlen) {
  return stun_message_find_xor_addr_full(msg, type, addr, addrlen, STUN_MAGIC_COOKIE);
}

// Decodes the address as a plain one, then undoes the XOR in place. By then addrlen holds the
// exact size for the family, which satisfies the size check in xor_address.
StunMessageReturn stun_message_find_xor_addr_full(const StunMessage* msg, StunAttribute type,
                                                  struct sockaddr_storage* addr,
                                                  socklen_t* addrlen, uint32_t magic_cookie) {
  StunMessageReturn ret = stun_message_find_addr(msg, type, addr, addrlen);
  if (ret != STUN_MESSAGE_RETURN_SUCCESS) return ret;
  return xor_address(msg, addr, *addrlen, magic_cookie);
}

StunMessageReturn stun_message_find_error(const StunMessage* msg, int* code) {
  uint16_t len;
  const uint8_t* p = static_cast<const uint8_t*>(
      stun_message_find(msg, STUN_ATTRIBUTE_ERROR_CODE, &len));
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_FOUND;
  if (len < 4) return STUN_MESSAGE_RETURN_INVALID;
  // The hundreds digit sits in the low three bits of the third byte and the remainder in the
  // fourth: 4 and 1 make 401. Results outside 300 to 699 are rejected, and code is then left
  // untouched.
  int cls = p[2] & 0x07;
  int number = p[3];
  if (cls < 3 || cls > 6 || number >= 100) return STUN_MESSAGE_RETURN_INVALID;
  *code = cls * 100 + number;
  return STUN_MESSAGE_RETURN_SUCCESS;
}

// Writes the header and padding, and grows the message length, but leaves the value for the caller
// to fill through the returned pointer. On null the message is unchanged. With padding, a 5-byte
// value adds 12 to the length field.
void* stun_message_append(StunMessage* msg, StunAttribute type, size_t length) {
  if (msg->buffer == nullptr || msg->buffer_len < STUN_MESSAGE_HEADER_LENGTH) return nullptr;
  size_t mlen = stun_message_length(msg);
  bool padding = has_padding(msg);
  size_t padded = padding ? pad4(length) : length;
  // Must precede the next check, whose subtraction would wrap if the message claimed more than the
  // buffer holds.
  if (mlen > msg->buffer_len || length > 0xFFFF) return nullptr;
  if (msg->buffer_len - mlen < STUN_ATTRIBUTE_HEADER_LENGTH + padded) return nullptr;
  size_t new_attr_len = mlen - STUN_MESSAGE_HEADER_LENGTH + STUN_ATTRIBUTE_HEADER_LENGTH + padded;
  if (new_attr_len > 0xFFFF) return nullptr;

  uint8_t* a = msg->buffer + mlen;
  write16(a, wire_type(msg, type));
  // Classic peers count the padding in the attribute length.
  write16(a + 2, static_cast<uint16_t>(stun_message_has_cookie(msg) ? length : padded));
  // Fills at most three bytes, and none when the length is already a multiple of four or padding
  // is off.
  memset(a + STUN_ATTRIBUTE_VALUE_POS + length, ' ', padded - length);
  // The message length includes the padding whichever length the attribute itself states, so the
  // next append starts right after it.
  write16(msg->buffer + STUN_MESSAGE_LENGTH_POS, static_cast<uint16_t>(new_attr_len));
  return a + STUN_ATTRIBUTE_VALUE_POS;
}

// The reported error is lack of space for whatever reason the append refused. With len 0, data may
// be null, which stun_message_append_flag relies on.
StunMessageReturn stun_message_append_bytes(StunMessage* msg, StunAttribute type,
                                            const void* data, size_t len) {
  void* p = stun_message_append(msg, type, len);
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE;
  if (len > 0) memcpy(p, data, len);
  return STUN_MESSAGE_RETURN_SUCCESS;
}

StunMessageReturn stun_message_append_flag(StunMessage* msg, StunAttribute type) {
  return stun_message_append_bytes(msg, type, nullptr, 0);
}

StunMessageReturn stun_message_append32(StunMessage* msg, StunAttribute type, uint32_t value) {
  uint8_t v[4];
  write32(v, value);
  return stun_message_append_bytes(msg, type, v, sizeof(v));
}

StunMessageReturn stun_message_append64(StunMessage* msg, StunAttribute type, uint64_t value) {
  uint8_t v[8];
  write32(v, static_cast<uint32_t>(value >> 32));
  write32(v + 4, static_cast<uint32_t>(value));
  return stun_message_append_bytes(msg, type, v, sizeof(v));
}

// The terminating NUL is not sent; stun_message_find_string adds one again when reading.
StunMessageReturn stun_message_append_string(StunMessage* msg, StunAttribute type,
                                             const char* str) {
  return stun_message_append_bytes(msg, type, str, strlen(str));
}

StunMessageReturn stun_message_append_addr(StunMessage* msg, StunAttribute type,
                                           const struct sockaddr* addr, socklen_t addrlen) {
  // The length has to cover the family field before the switch may read it; the full size is
  // checked per family.
  if (addr == nullptr || addrlen < sizeof(addr->sa_family)) return STUN_MESSAGE_RETURN_INVALID;
  // Sized for the larger form, IPv6: 4 bytes of header and port plus 16 of address.
  uint8_t value[20];
  size_t len;
  value[0] = 0;
  switch (addr->sa_family) {
    case AF_INET: {
      if (addrlen < sizeof(struct sockaddr_in)) return STUN_MESSAGE_RETURN_INVALID;
      const struct sockaddr_in* ip4 = reinterpret_cast<const struct sockaddr_in*>(addr);
      value[1] = 1;
      memcpy(value + 2, &ip4->sin_port, 2);
      memcpy(value + 4, &ip4->sin_addr, 4);
      len = 8;
      break;
    }
    case AF_INET6: {
      if (addrlen < sizeof(struct sockaddr_in6)) return STUN_MESSAGE_RETURN_INVALID;
      const struct sockaddr_in6* ip6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
      value[1] = 2;
      memcpy(value + 2, &ip6->sin6_port, 2);
      memcpy(value + 4, &ip6->sin6_addr, 16);
      len = 20;
      break;
    }
    default:
      return STUN_MESSAGE_RETURN_UNSUPPORTED_ADDRESS;
  }
  return stun_message_append_bytes(msg, type, value, len);
}

StunMessageReturn stun_message_append_xor_addr(StunMessage* msg, StunAttribute type,
                                               const struct sockaddr_storage* addr,
                                               socklen_t addrlen) {
  return stun_message_append_xor_addr_full(msg, type, addr, addrlen, STUN_MAGIC_COOKIE);
}

// XORs a local copy, because addr is const and xor_address works in place, then appends it as a
// plain address. XOR is its own inverse, so the finder recovers the address with the same cookie.
// For IPv6 the transaction id is read from the message, so it must already be in the buffer.
StunMessageReturn stun_message_append_xor_addr_full(StunMessage* msg, StunAttribute type,
                                                    const struct sockaddr_storage* addr,
                                                    socklen_t addrlen, uint32_t magic_cookie) {
  // The upper bound keeps the copy within the local storage.
  if (addr == nullptr || addrlen > sizeof(struct sockaddr_storage)) {
    return STUN_MESSAGE_RETURN_INVALID;
  }
  struct sockaddr_storage xored;
  memset(&xored, 0, sizeof(xored));
  memcpy(&xored, addr, addrlen);
  if (addrlen < sizeof(xored.ss_family)) return STUN_MESSAGE_RETURN_INVALID;
  StunMessageReturn ret = xor_address(msg, &xored, addrlen, magic_cookie);
  if (ret != STUN_MESSAGE_RETURN_SUCCESS) return ret;
  return stun_message_append_addr(msg, type, reinterpret_cast<struct sockaddr*>(&xored), addrlen);
}

// Splits the code the way stun_message_find_error joins it: 438 is stored as 4 and 38. The reason
// text follows without a terminator.
StunMessageReturn stun_message_append_error(StunMessage* msg, StunError code) {
  const char* reason = error_reason(code);
  size_t reason_len = strlen(reason);
  uint8_t* p = static_cast<uint8_t*>(
      stun_message_append(msg, STUN_ATTRIBUTE_ERROR_CODE, 4 + reason_len));
  if (p == nullptr) return STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE;
  p[0] = 0;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(code / 100);
  p[3] = static_cast<uint8_t>(code % 100);
  memcpy(p + 4, reason, reason_len);
  return STUN_MESSAGE_RETURN_SUCCESS;
}

namespace {

// The length check; its diagnostics are said only with report.
int validate_length(const uint8_t* msg, size_t length, bool has_padding, bool report) {
  // Comes first because the next test reads a byte.
  if (length == 0) {
    if (report) stun_debug("STUN error: No data!\n");
    return STUN_MESSAGE_BUFFER_INVALID;
  }
  // STUN messages start with two zero bits. RTP has its version there, so a first byte of 0x80
  // gives 2 and is turned away.
  if (msg[0] >> 6) {
    if (report) stun_debug("STUN error: RTP or other non-protocol packet!\n");
    return STUN_MESSAGE_BUFFER_INVALID;
  }
  // Four bytes are enough to read the length field, so a short header with a bad length can be
  // rejected below without waiting for the rest.
  if (length < 4) {
    if (report) stun_debug("STUN error: Incomplete STUN message header!\n");
    return STUN_MESSAGE_BUFFER_INCOMPLETE;
  }
  uint16_t attr_len = read16(msg + STUN_MESSAGE_LENGTH_POS);
  size_t mlen = STUN_MESSAGE_HEADER_LENGTH + attr_len;
  // Padded attributes each take a multiple of four bytes, so their sum must too; a length of 10
  // cannot be right.
  if (has_padding && (attr_len & 3)) {
    if (report) {
      stun_debug("STUN error: Invalid message length: %u!\n", static_cast<unsigned>(mlen));
    }
    return STUN_MESSAGE_BUFFER_INVALID;
  }
  // Incomplete, unlike invalid, means that more bytes could still finish the message. Bytes beyond
  // mlen are accepted and not looked at.
  if (length < mlen) {
    if (report) {
      stun_debug("STUN error: Incomplete message: %u of %u bytes!\n",
                 static_cast<unsigned>(length), static_cast<unsigned>(mlen));
    }
    return STUN_MESSAGE_BUFFER_INCOMPLETE;
  }
  size_t offset = STUN_MESSAGE_ATTRIBUTES_POS;
  // Each step moves by at least the attribute header, so the walk ends, and an accepted message
  // has its last attribute finish exactly at mlen.
  while (offset < mlen) {
    size_t remaining = mlen - offset;
    // A tail too short for an attribute header cannot be walked.
    if (remaining < STUN_ATTRIBUTE_HEADER_LENGTH) {
      if (report) {
        stun_debug("STUN error: %u instead of %u bytes for attribute!\n",
                   static_cast<unsigned>(STUN_ATTRIBUTE_HEADER_LENGTH),
                   static_cast<unsigned>(remaining));
      }
      return STUN_MESSAGE_BUFFER_INVALID;
    }
    size_t alen = read16(msg + offset + 2);
    // Here the padding must be present as well, which is stricter than stun_message_find.
    if (has_padding) alen = pad4(alen);
    remaining -= STUN_ATTRIBUTE_HEADER_LENGTH;
    if (alen > remaining) {
      if (report) {
        stun_debug("STUN error: %u instead of %u bytes for attribute!\n",
                   static_cast<unsigned>(alen), static_cast<unsigned>(remaining));
      }
      return STUN_MESSAGE_BUFFER_INVALID;
    }
    offset += STUN_ATTRIBUTE_HEADER_LENGTH + alen;
  }
  // The size of the message, which may be less than length, so the caller can tell where it ends.
  return static_cast<int>(mlen);
}

}  // namespace

int stun_message_validate_buffer_length(const uint8_t* msg, size_t length, bool has_padding) {
  return validate_length(msg, length, has_padding, true);
}

int stun_message_validate_buffer_length_silent(const uint8_t* msg, size_t length,
                                               bool has_padding) {
  return validate_length(msg, length, has_padding, false);
}

// Types in the upper half of the range may be ignored by a receiver that does not know them:
// 0x0006 gives true, 0x8022 false.
bool stun_message_comprehension_required(uint16_t type) { return type < 0x8000; }
