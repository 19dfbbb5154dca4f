// A STUN message record: a view on a caller-supplied buffer holding one
// message (20-byte header, then attributes), the STUN agent it belongs to and
// the key that authenticated or will authenticate it. Appends build a message
// in place and never write beyond buffer_len; finds and the length check read
// only inside both the buffer and the message's own length field, so they are
// safe on any bytes received from the network.
#ifndef TARNWICK_STUN_STUNMESSAGE_H_
#define TARNWICK_STUN_STUNMESSAGE_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

typedef struct stun_agent_t StunAgent;
typedef struct stun_message_t StunMessage;

#define STUN_MESSAGE_HEADER_LENGTH 20
#define STUN_MESSAGE_TYPE_POS 0
#define STUN_MESSAGE_LENGTH_POS 2
#define STUN_MESSAGE_TRANS_ID_POS 4
#define STUN_MESSAGE_TRANS_ID_LEN 16
#define STUN_MESSAGE_ATTRIBUTES_POS 20
#define STUN_ATTRIBUTE_HEADER_LENGTH 4
#define STUN_ATTRIBUTE_VALUE_POS 4

// Size of the buffers requests are built in: room for a server's long
// REALM, NONCE and token copied back, within the IPv6 minimum MTU.
#define STUN_REQUEST_BUFFER_SIZE 1280

// Largest key (password or derived key) a message or agent keeps a copy of.
#define STUN_MAX_KEY_LENGTH 256
#define STUN_LONG_TERM_KEY_LENGTH 16

#define STUN_MAGIC_COOKIE 0x2112A442u
#define TURN_MAGIC_COOKIE 0x72C64BC6u
#define STUN_FINGERPRINT_XOR 0x5354554Eu

// Results of the length check.
#define STUN_MESSAGE_BUFFER_INCOMPLETE 0
#define STUN_MESSAGE_BUFFER_INVALID (-1)

typedef enum {
  STUN_REQUEST = 0,
  STUN_INDICATION = 1,
  STUN_RESPONSE = 2,
  STUN_ERROR = 3
} StunClass;

// Methods, attribute types and error codes come from the network, so each
// enum holds any value of its field.
typedef enum : unsigned int {
  STUN_BINDING = 0x001,
  STUN_ALLOCATE = 0x003,
  STUN_REFRESH = 0x004,
  STUN_OLD_SET_ACTIVE_DST = 0x006,
  STUN_SEND = 0x006,
  STUN_IND_DATA = 0x007,
  STUN_CREATEPERMISSION = 0x008,
  STUN_CHANNELBIND = 0x009
} StunMethod;

typedef enum : unsigned int {
  STUN_ATTRIBUTE_MAPPED_ADDRESS = 0x0001,
  STUN_ATTRIBUTE_USERNAME = 0x0006,
  STUN_ATTRIBUTE_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTRIBUTE_ERROR_CODE = 0x0009,
  STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTRIBUTE_CHANNEL_NUMBER = 0x000C,
  STUN_ATTRIBUTE_LIFETIME = 0x000D,
  STUN_ATTRIBUTE_MAGIC_COOKIE = 0x000F,
  STUN_ATTRIBUTE_BANDWIDTH = 0x0010,
  STUN_ATTRIBUTE_DESTINATION_ADDRESS = 0x0011,
  STUN_ATTRIBUTE_XOR_PEER_ADDRESS = 0x0012,
  STUN_ATTRIBUTE_DATA = 0x0013,
  STUN_ATTRIBUTE_REALM = 0x0014,
  STUN_ATTRIBUTE_NONCE = 0x0015,
  STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS = 0x0016,
  STUN_ATTRIBUTE_REQUESTED_ADDRESS_TYPE = 0x0017,
  STUN_ATTRIBUTE_EVEN_PORT = 0x0018,
  STUN_ATTRIBUTE_REQUESTED_PORT_PROPS = 0x0018,
  STUN_ATTRIBUTE_REQUESTED_TRANSPORT = 0x0019,
  STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS = 0x0020,
  STUN_ATTRIBUTE_RESERVATION_TOKEN = 0x0022,
  STUN_ATTRIBUTE_PRIORITY = 0x0024,
  STUN_ATTRIBUTE_USE_CANDIDATE = 0x0025,
  STUN_ATTRIBUTE_MS_MAPPED_ADDRESS = 0x8000,
  STUN_ATTRIBUTE_OPTIONS = 0x8001,
  STUN_ATTRIBUTE_MS_VERSION = 0x8008,
  STUN_ATTRIBUTE_SOFTWARE = 0x8022,
  STUN_ATTRIBUTE_ALTERNATE_SERVER = 0x8023,
  STUN_ATTRIBUTE_FINGERPRINT = 0x8028,
  STUN_ATTRIBUTE_ICE_CONTROLLED = 0x8029,
  STUN_ATTRIBUTE_ICE_CONTROLLING = 0x802A,
  STUN_ATTRIBUTE_MS_SEQUENCE_NUMBER = 0x8050,
  STUN_ATTRIBUTE_CANDIDATE_IDENTIFIER = 0x8054
} StunAttribute;

typedef enum : unsigned int {
  STUN_ERROR_TRY_ALTERNATE = 300,
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_ALLOCATION_MISMATCH = 437,
  STUN_ERROR_STALE_NONCE = 438,
  STUN_ERROR_ACT_DST_ALREADY = 439,
  STUN_ERROR_UNSUPPORTED_FAMILY = 440,
  STUN_ERROR_UNSUPPORTED_TRANSPORT = 442,
  STUN_ERROR_INVALID_IP = 443,
  STUN_ERROR_INVALID_PORT = 444,
  STUN_ERROR_OP_TCP_ONLY = 445,
  STUN_ERROR_CONN_ALREADY = 446,
  STUN_ERROR_ALLOCATION_QUOTA_REACHED = 486,
  STUN_ERROR_ROLE_CONFLICT = 487,
  STUN_ERROR_SERVER_ERROR = 500,
  STUN_ERROR_SERVER_CAPACITY = 507,
  STUN_ERROR_INSUFFICIENT_CAPACITY = 508
} StunError;

// Results of appends (0, 2, 3, 4) and finds (0, 1, 2).
typedef enum {
  STUN_MESSAGE_RETURN_SUCCESS = 0,
  STUN_MESSAGE_RETURN_NOT_FOUND = 1,
  STUN_MESSAGE_RETURN_INVALID = 2,
  STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE = 3,
  STUN_MESSAGE_RETURN_UNSUPPORTED_ADDRESS = 4
} StunMessageReturn;

typedef uint8_t StunTransactionId[STUN_MESSAGE_TRANS_ID_LEN];

// The key is a copy, so a message stays valid after the caller's or the
// agent's storage of it has gone.
struct stun_message_t {
  StunAgent* agent;
  uint8_t* buffer;
  size_t buffer_len;
  bool has_key;
  uint8_t key[STUN_MAX_KEY_LENGTH];
  size_t key_len;
  uint8_t long_term_key[STUN_LONG_TERM_KEY_LENGTH];
  bool long_term_valid;
};

// Header access. The message must hold at least a header.
StunClass stun_message_get_class(const StunMessage* msg);
StunMethod stun_message_get_method(const StunMessage* msg);
void stun_message_id(const StunMessage* msg, StunTransactionId id);
bool stun_message_has_cookie(const StunMessage* msg);
// Header length plus the attribute length field.
uint16_t stun_message_length(const StunMessage* msg);

// Writes a header (length 0) into msg->buffer; FALSE when the buffer is
// shorter than a header.
bool stun_message_init(StunMessage* msg, StunClass c, StunMethod m, const StunTransactionId id);
// Forgets the key the message holds.
void stun_message_clear_key(StunMessage* msg);
// Keeps a copy of the key; FALSE (no key kept) when it is too long.
bool stun_message_set_key(StunMessage* msg, const uint8_t* key, size_t key_len);

// Finds the value of the first attribute of the type; stops at FINGERPRINT,
// and at MESSAGE-INTEGRITY unless FINGERPRINT is sought.
const void* stun_message_find(const StunMessage* msg, StunAttribute type, uint16_t* len);
bool stun_message_has_attribute(const StunMessage* msg, StunAttribute type);
StunMessageReturn stun_message_find_flag(const StunMessage* msg, StunAttribute type);
StunMessageReturn stun_message_find32(const StunMessage* msg, StunAttribute type, uint32_t* pval);
StunMessageReturn stun_message_find64(const StunMessage* msg, StunAttribute type, uint64_t* pval);
// Copies the value and a terminator into buf of buflen bytes; INVALID when
// it does not fit.
StunMessageReturn stun_message_find_string(const StunMessage* msg, StunAttribute type, char* buf,
                                           size_t buflen);
// Address results: *addrlen holds the room of addr on entry and the record's
// length on return.
StunMessageReturn stun_message_find_addr(const StunMessage* msg, StunAttribute type,
                                         struct sockaddr_storage* addr, socklen_t* addrlen);
StunMessageReturn stun_message_find_xor_addr(const StunMessage* msg, StunAttribute type,
                                             struct sockaddr_storage* addr, socklen_t* addrlen);
StunMessageReturn stun_message_find_xor_addr_full(const StunMessage* msg, StunAttribute type,
                                                  struct sockaddr_storage* addr,
                                                  socklen_t* addrlen, uint32_t magic_cookie);
StunMessageReturn stun_message_find_error(const StunMessage* msg, int* code);

// Reserves an attribute of the given value length at the end (header and
// padding included) and returns the value's position; null when it does not
// fit, leaving the message as it was.
void* stun_message_append(StunMessage* msg, StunAttribute type, size_t length);
StunMessageReturn stun_message_append_bytes(StunMessage* msg, StunAttribute type,
                                            const void* data, size_t len);
StunMessageReturn stun_message_append_flag(StunMessage* msg, StunAttribute type);
StunMessageReturn stun_message_append32(StunMessage* msg, StunAttribute type, uint32_t value);
StunMessageReturn stun_message_append64(StunMessage* msg, StunAttribute type, uint64_t value);
StunMessageReturn stun_message_append_string(StunMessage* msg, StunAttribute type,
                                             const char* str);
StunMessageReturn stun_message_append_addr(StunMessage* msg, StunAttribute type,
                                           const struct sockaddr* addr, socklen_t addrlen);
StunMessageReturn stun_message_append_xor_addr(StunMessage* msg, StunAttribute type,
                                               const struct sockaddr_storage* addr,
                                               socklen_t addrlen);
StunMessageReturn stun_message_append_xor_addr_full(StunMessage* msg, StunAttribute type,
                                                    const struct sockaddr_storage* addr,
                                                    socklen_t addrlen, uint32_t magic_cookie);
StunMessageReturn stun_message_append_error(StunMessage* msg, StunError code);

// Length check of received bytes: the message length, 0 when more bytes are
// needed, -1 when they are no STUN message. has_padding: attributes are
// aligned to 4 bytes.
int stun_message_validate_buffer_length(const uint8_t* msg, size_t length, bool has_padding);
// The same check without diagnostics, for classifying bytes that are
// usually not STUN at all (application data).
int stun_message_validate_buffer_length_silent(const uint8_t* msg, size_t length,
                                               bool has_padding);

// True for attribute types a receiver must understand (below 0x8000).
bool stun_message_comprehension_required(uint16_t type);

#endif  // TARNWICK_STUN_STUNMESSAGE_H_
