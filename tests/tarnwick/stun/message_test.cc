// Building and reading STUN messages: header encoding, attribute padding,
// typed appends and finds, and the length check of received bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwick/stun/debug.h"
#include "tarnwick/stun/stunagent.h"
#include "tarnwick/stun/stunmessage.h"
#include "stun_test_support.h"

namespace {

using stuntest::hex;

// Keeps an agent, a message and the bytes behind it together for one test. The message writes into
// buf through a raw pointer handed over in start, so buf must not be resized and a Built must not
// be copied or moved once started. Tests read buf directly to check what an append put on the
// wire.
struct Built {
  StunAgent agent;
  StunMessage msg;
  std::vector<uint8_t> buf;
};

// Prefills the buffer with 0xEE so that zeros or spaces found there later must have been written
// by the library. The size argument sets how much room appends have. The ASSERT only leaves this
// helper when it fails; the calling test carries on.
void start(Built* b, StunCompatibility compat, unsigned int flags, size_t size = 256) {
  stun_agent_init(&b->agent, STUN_ALL_KNOWN_ATTRIBUTES, compat, flags);
  b->buf.assign(size, 0xEE);
  ASSERT_TRUE(stun_agent_init_request(&b->agent, &b->msg, b->buf.data(), b->buf.size(),
                                      STUN_BINDING));
}

// The two class bits sit at bits 4 and 8 of the type, and the method bits are spread around them:
// bits 0-3 stay, bits 4-6 move up by one, bits 7-11 move up by two. Method 0xFFF as a request
// gives 0x00F + 0x0E0 + 0x3E00 = 0x3EEF, and method 0x080 as a response gives 0x200 + 0x100 =
// 0x0300.
TEST(MessageTest, HeaderTypeInterleavesClassAndMethod) {
  struct Case {
    StunClass c;
    unsigned int method;
    uint16_t wire;
  } cases[] = {
      {STUN_REQUEST, STUN_BINDING, 0x0001},      {STUN_RESPONSE, STUN_BINDING, 0x0101},
      {STUN_ERROR, STUN_BINDING, 0x0111},        {STUN_INDICATION, STUN_BINDING, 0x0011},
      {STUN_REQUEST, STUN_ALLOCATE, 0x0003},     {STUN_ERROR, STUN_REFRESH, 0x0114},
      {STUN_INDICATION, STUN_SEND, 0x0016},      {STUN_INDICATION, STUN_IND_DATA, 0x0017},
      {STUN_REQUEST, STUN_CHANNELBIND, 0x0009},  {STUN_REQUEST, 0xFFF, 0x3EEF},
      {STUN_RESPONSE, 0x080, 0x0300},
  };
  for (const Case& c : cases) {
    uint8_t buf[20];
    StunMessage msg;
    // Building and decoding a bare header has to work without an agent. The buffer is exactly the
    // 20 header bytes, so this is also the smallest size that succeeds.
    msg.agent = nullptr;
    msg.buffer = buf;
    msg.buffer_len = sizeof(buf);
    StunTransactionId id;
    memset(id, 0x11, sizeof(id));
    ASSERT_TRUE(stun_message_init(&msg, c.c, static_cast<StunMethod>(c.method), id));
    EXPECT_EQ(buf[0] << 8 | buf[1], c.wire) << std::hex << c.wire;
    EXPECT_EQ(stun_message_get_class(&msg), c.c);
    EXPECT_EQ(static_cast<unsigned int>(stun_message_get_method(&msg)), c.method);
    EXPECT_EQ(stun_message_length(&msg), 20);
  }
  // The old TURN data indication.
  std::vector<uint8_t> old = hex("0115 0000 00000000 0000000000000000 00000000");
  // Read by its bits, 0x0115 would be an error response for method 5. The getters have to treat
  // this one value specially and report a data indication, although new data indications are
  // written as 0x0017, as in the table above.
  StunMessage msg{};
  msg.buffer = old.data();
  msg.buffer_len = old.size();
  EXPECT_EQ(stun_message_get_class(&msg), STUN_INDICATION);
  EXPECT_EQ(stun_message_get_method(&msg), STUN_IND_DATA);
}

// 19 bytes is one short of the fixed header, the closest failing size. Requests and indications go
// through separate init functions, so both are tried.
TEST(MessageTest, BufferShorterThanHeaderCannotHoldAMessage) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t buf[19];
  StunMessage msg;
  EXPECT_FALSE(stun_agent_init_request(&agent, &msg, buf, sizeof(buf), STUN_BINDING));
  EXPECT_FALSE(stun_agent_init_indication(&agent, &msg, buf, sizeof(buf), STUN_BINDING));
}

TEST(MessageTest, NewTransactionsGetFreshIdsAndTheCookieWhereTheDialectUsesIt) {
  struct Case {
    StunCompatibility compat;
    bool cookie;
  } cases[] = {{STUN_COMPATIBILITY_RFC3489, false},
               {STUN_COMPATIBILITY_RFC5389, true},
               {STUN_COMPATIBILITY_WLM2009, true},
               {STUN_COMPATIBILITY_OC2007, false}};
  for (const Case& c : cases) {
    // Two messages of the same dialect are started independently, so an id that was constant or
    // derived from the dialect alone would compare equal below.
    Built a, b;
    start(&a, c.compat, 0);
    start(&b, c.compat, 0);
    EXPECT_EQ(stun_message_has_cookie(&a.msg), c.cookie);
    StunTransactionId ia, ib;
    stun_message_id(&a.msg, ia);
    stun_message_id(&b.msg, ib);
    EXPECT_NE(0, memcmp(ia, ib, sizeof(ia)));
  }
}

// A five-byte value ends at 20 + 4 + 5 = 29, so alignment adds three bytes and the message grows
// to 32. Without the cookie the attribute's length field counts the padding and says 8; with it
// the field keeps the real 5. With alignment turned off there is no padding, so the total stays 29
// and the field is 5 even in the classic dialect.
TEST(MessageTest, PaddingUsesSpacesAndTheLengthFieldDependsOnTheCookie) {
  struct Case {
    StunCompatibility compat;
    unsigned int flags;
    uint16_t length_field;
    size_t total;  // header + attribute
  } cases[] = {
      {STUN_COMPATIBILITY_RFC3489, 0, 8, 32},
      {STUN_COMPATIBILITY_RFC5389, 0, 5, 32},
      {STUN_COMPATIBILITY_RFC3489, STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES, 5, 29},
  };
  for (const Case& c : cases) {
    Built b;
    start(&b, c.compat, c.flags);
    ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_USERNAME, "abcde", 5),
              STUN_MESSAGE_RETURN_SUCCESS);
    EXPECT_EQ(stun_message_length(&b.msg), c.total);
    EXPECT_EQ(b.buf[22] << 8 | b.buf[23], c.length_field);
    EXPECT_EQ(0, memcmp(b.buf.data() + 24, "abcde", 5));
    if (c.total == 32) {
      EXPECT_EQ(0, memcmp(b.buf.data() + 29, "   ", 3));
    }
    uint16_t len = 0;
    const void* v = stun_message_find(&b.msg, STUN_ATTRIBUTE_USERNAME, &len);
    ASSERT_NE(v, nullptr);
    // The reader reports the length field as it stands and does not strip padding, so a classic
    // reader gets 8 for a five-byte name.
    EXPECT_EQ(len, c.length_field);
  }
}

// The 32-byte buffer holds the 20-byte header and one 8-byte attribute, leaving 4 bytes. That is
// enough for an attribute header but for no value, so even the one-byte DATA append must fail.
TEST(MessageTest, AppendsThatDoNotFitFailAndLeaveTheMessageAsItWas) {
  Built b;
  start(&b, STUN_COMPATIBILITY_RFC5389, 0, 32);
  ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_PRIORITY, 1), STUN_MESSAGE_RETURN_SUCCESS);
  // This snapshot covers the header too, so a failed append that had already raised the message
  // length would show up as a difference, not just stray attribute bytes.
  std::vector<uint8_t> before(b.buf);
  EXPECT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_LIFETIME, 2),
            STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE);
  EXPECT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_DATA, "x", 1),
            STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE);
  // 0x10000 is one more than the 16-bit length field can express. This call hands back a pointer
  // to the value area, so failure is null and not a return code.
  EXPECT_EQ(stun_message_append(&b.msg, STUN_ATTRIBUTE_DATA, 0x10000), nullptr);
  EXPECT_EQ(b.buf, before);

  struct sockaddr_storage v4 = stuntest::ip4("10.0.0.1", 1);
  // The claimed length 8 is smaller than a sockaddr_in. An IPv4 address would not fit in the 4
  // bytes left either, so getting INVALID here, and UNSUPPORTED_ADDRESS below, shows that the
  // address is judged before the space is.
  EXPECT_EQ(stun_message_append_addr(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                     reinterpret_cast<struct sockaddr*>(&v4), 8),
            STUN_MESSAGE_RETURN_INVALID);
  struct sockaddr_storage unix_addr;
  memset(&unix_addr, 0, sizeof(unix_addr));
  unix_addr.ss_family = AF_UNIX;
  EXPECT_EQ(stun_message_append_addr(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                     reinterpret_cast<struct sockaddr*>(&unix_addr),
                                     sizeof(unix_addr)),
            STUN_MESSAGE_RETURN_UNSUPPORTED_ADDRESS);
  // Now the address itself is valid, so the call gets as far as the space check: 4 header bytes
  // plus 8 value bytes do not fit in 4.
  EXPECT_EQ(stun_message_append_xor_addr(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &v4,
                                         sizeof(struct sockaddr_in)),
            STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE);
  EXPECT_EQ(b.buf, before);
}

// Each value is appended and read back under a dialect without the cookie and one with it, since
// string padding differs between the two. The bare 0 in these checks is
// STUN_MESSAGE_RETURN_SUCCESS.
TEST(MessageTest, TypedValuesRoundTrip) {
  for (StunCompatibility compat : {STUN_COMPATIBILITY_RFC3489, STUN_COMPATIBILITY_RFC5389}) {
    Built b;
    start(&b, compat, 0, 512);
    struct sockaddr_storage v4 = stuntest::ip4("192.0.2.1", 32853);
    struct sockaddr_storage v6 = stuntest::ip6("2001:db8:1234:5678:11:2233:4455:6677", 32853);
    ASSERT_EQ(stun_message_append_flag(&b.msg, STUN_ATTRIBUTE_USE_CANDIDATE), 0);
    ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_PRIORITY, 0x6E0001FF), 0);
    ASSERT_EQ(stun_message_append64(&b.msg, STUN_ATTRIBUTE_ICE_CONTROLLED, 0x932FF9B151263B36ull), 0);
    ASSERT_EQ(stun_message_append_string(&b.msg, STUN_ATTRIBUTE_REALM, "example.org"), 0);
    ASSERT_EQ(stun_message_append_addr(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                       reinterpret_cast<struct sockaddr*>(&v4),
                                       sizeof(struct sockaddr_in)), 0);
    ASSERT_EQ(stun_message_append_xor_addr(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &v6,
                                           sizeof(struct sockaddr_in6)), 0);
    // The full variant takes the cookie as an argument, so the reader must pass the same
    // 0x01020304 to undo the XOR and recover the address.
    ASSERT_EQ(stun_message_append_xor_addr_full(&b.msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &v4,
                                                sizeof(struct sockaddr_in), 0x01020304), 0);
    ASSERT_EQ(stun_message_append_error(&b.msg, STUN_ERROR_ROLE_CONFLICT), 0);

    EXPECT_EQ(stun_message_find_flag(&b.msg, STUN_ATTRIBUTE_USE_CANDIDATE), 0);
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_PRIORITY, &v32), 0);
    EXPECT_EQ(v32, 0x6E0001FFu);
    EXPECT_EQ(stun_message_find64(&b.msg, STUN_ATTRIBUTE_ICE_CONTROLLED, &v64), 0);
    EXPECT_EQ(v64, 0x932FF9B151263B36ull);
    char realm[64];
    EXPECT_EQ(stun_message_find_string(&b.msg, STUN_ATTRIBUTE_REALM, realm, sizeof(realm)), 0);
    // Classic messages count the padding, so the text keeps its spaces.
    EXPECT_STREQ(realm, compat == STUN_COMPATIBILITY_RFC5389 ? "example.org" : "example.org ");
    // Text that does not fit the caller's array is refused, not cut short.
    char tiny[4];
    EXPECT_EQ(stun_message_find_string(&b.msg, STUN_ATTRIBUTE_REALM, tiny, sizeof(tiny)),
              STUN_MESSAGE_RETURN_INVALID);

    struct sockaddr_storage got;
    // len goes in as the room available and comes back as the size of the address stored. It has
    // to be reset before each find: left at the IPv4 size, it would make the following IPv6 read
    // fail, which is the case tested on purpose further down.
    socklen_t len = sizeof(got);
    EXPECT_EQ(stun_message_find_addr(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, &got, &len), 0);
    EXPECT_EQ(stuntest::text(got), "192.0.2.1:32853");
    EXPECT_EQ(len, sizeof(struct sockaddr_in));
    len = sizeof(got);
    EXPECT_EQ(stun_message_find_xor_addr(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &got, &len), 0);
    EXPECT_EQ(stuntest::text(got), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
    len = sizeof(got);
    EXPECT_EQ(stun_message_find_xor_addr_full(&b.msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &got,
                                              &len, 0x01020304), 0);
    EXPECT_EQ(stuntest::text(got), "192.0.2.1:32853");
    // The plain read of an XORed value is not the address.
    len = sizeof(got);
    EXPECT_EQ(stun_message_find_addr(&b.msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &got, &len), 0);
    // The plain read succeeds because the family and length of an XORed value are well formed. The
    // status therefore cannot reveal that the wrong finder was used; only the address differs.
    EXPECT_NE(stuntest::text(got), "192.0.2.1:32853");
    // Too little room for the record.
    len = sizeof(struct sockaddr_in);
    EXPECT_EQ(stun_message_find_xor_addr(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &got, &len),
              STUN_MESSAGE_RETURN_INVALID);
    int code = 0;
    EXPECT_EQ(stun_message_find_error(&b.msg, &code), 0);
    EXPECT_EQ(code, 487);
    uint16_t elen;
    const char* e =
        static_cast<const char*>(stun_message_find(&b.msg, STUN_ATTRIBUTE_ERROR_CODE, &elen));
    // The reason text starts after four bytes that hold the code. It has no terminating zero to
    // rely on, so the string is built with an explicit length of 13.
    EXPECT_EQ(std::string(e + 4, 13), "Role conflict");

    EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_LIFETIME, &v32),
              STUN_MESSAGE_RETURN_NOT_FOUND);
  }
}

// This test needs the dialect with the cookie. There the length field keeps the odd sizes, whereas
// a classic message would count the padding, and the three-byte PRIORITY would read as a proper
// four-byte value.
TEST(MessageTest, WrongValueLengthsReadAsInvalid) {
  Built b;
  start(&b, STUN_COMPATIBILITY_RFC5389, 0, 512);
  // Address values start with a zero byte, the family and a two-byte port. IPv4 needs 8 bytes in
  // all, so this is one short; the next has the IPv6 family with only IPv4's size, and the third
  // has a family that is neither.
  const uint8_t ip4_short[] = {0, 1, 0, 80, 10, 0, 0};
  const uint8_t ip6_as_ip4[] = {0, 2, 0, 80, 10, 0, 0, 1};
  const uint8_t family3[] = {0, 3, 0, 80, 10, 0, 0, 1};
  // An error code is the third byte times 100 plus the fourth. This one makes 200, which is not an
  // error class; the next has a valid class 4 but a number of 100, beyond the 0-99 that two digits
  // allow.
  const uint8_t err_class2[] = {0, 0, 2, 0};
  const uint8_t err_number[] = {0, 0, 4, 100};
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_USE_CANDIDATE, "x", 1), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_PRIORITY, "xyz", 3), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_ICE_CONTROLLING, "1234", 4), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, ip4_short, 7), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, ip6_as_ip4, 8), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_ALTERNATE_SERVER, family3, 8), 0);
  ASSERT_EQ(stun_message_append_bytes(&b.msg, STUN_ATTRIBUTE_ERROR_CODE, err_class2, 4), 0);
  uint32_t v32;
  uint64_t v64;
  struct sockaddr_storage a;
  socklen_t len = sizeof(a);
  int code;
  EXPECT_EQ(stun_message_find_flag(&b.msg, STUN_ATTRIBUTE_USE_CANDIDATE), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_PRIORITY, &v32), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find64(&b.msg, STUN_ATTRIBUTE_ICE_CONTROLLING, &v64), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find_addr(&b.msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, &a, &len), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find_xor_addr(&b.msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &a, &len), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find_addr(&b.msg, STUN_ATTRIBUTE_ALTERNATE_SERVER, &a, &len), STUN_MESSAGE_RETURN_INVALID);
  EXPECT_EQ(stun_message_find_error(&b.msg, &code), STUN_MESSAGE_RETURN_INVALID);

  // Lookup is by type, and the first message already holds an ERROR-CODE, so the second bad code
  // needs a message of its own.
  Built c;
  start(&c, STUN_COMPATIBILITY_RFC5389, 0);
  ASSERT_EQ(stun_message_append_bytes(&c.msg, STUN_ATTRIBUTE_ERROR_CODE, err_number, 4), 0);
  EXPECT_EQ(stun_message_find_error(&c.msg, &code), STUN_MESSAGE_RETURN_INVALID);
}

// Attributes behind MESSAGE-INTEGRITY are not covered by its hash, so the finder must not return
// them, with FINGERPRINT as the one exception. The order of appends is the test: PRIORITY comes
// before the hash, LIFETIME between hash and fingerprint, BANDWIDTH after both.
TEST(MessageTest, FindStopsAtIntegrityAndFingerprint) {
  Built b;
  start(&b, STUN_COMPATIBILITY_RFC5389, 0);
  ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_PRIORITY, 1), 0);
  // The 20 value bytes are reserved but not filled with a real hash. That is enough here, because
  // finding goes by attribute type and does not verify anything.
  ASSERT_NE(stun_message_append(&b.msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, 20), nullptr);
  ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_LIFETIME, 2), 0);
  ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_FINGERPRINT, 3), 0);
  ASSERT_EQ(stun_message_append32(&b.msg, STUN_ATTRIBUTE_BANDWIDTH, 4), 0);
  uint32_t v;
  EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_PRIORITY, &v), 0);
  EXPECT_TRUE(stun_message_has_attribute(&b.msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_LIFETIME, &v), STUN_MESSAGE_RETURN_NOT_FOUND);
  EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_FINGERPRINT, &v), 0);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(stun_message_find32(&b.msg, STUN_ATTRIBUTE_BANDWIDTH, &v), STUN_MESSAGE_RETURN_NOT_FOUND);
}

TEST(MessageTest, FindNeverReadsPastTheBufferOrTheLengthField) {
  // The length field claims 12 attribute bytes; the buffer holds only 8 and
  // the attribute in it claims 8 value bytes.
  std::vector<uint8_t> bytes = hex("0001 000c 2112a442 000000000000000000000000 0024 0008 00000001");
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, 0);
  StunMessage msg{};
  // The message is assembled by hand and skips the length validation, so the finder's own bounds
  // are all that stops it from reading on.
  msg.agent = &agent;
  msg.buffer = bytes.data();
  msg.buffer_len = bytes.size();
  uint16_t len;
  // The value starts at offset 24 and claims 8 bytes, so it would end at 32 while the buffer ends
  // at 28. Looking for a different type must stop as well, since stepping over this attribute also
  // lands past the end.
  EXPECT_EQ(stun_message_find(&msg, STUN_ATTRIBUTE_PRIORITY, &len), nullptr);
  EXPECT_EQ(stun_message_find(&msg, STUN_ATTRIBUTE_FINGERPRINT, &len), nullptr);
}

// In this dialect NONCE goes out as 0x0014 and REALM as 0x0015, the reverse of the standard
// numbers. Append and find must both apply the swap; if only one did, each lookup would return the
// other's text.
TEST(MessageTest, Oc2007SwapsRealmAndNonceTypes) {
  Built b;
  start(&b, STUN_COMPATIBILITY_OC2007, 0);
  ASSERT_EQ(stun_message_append_string(&b.msg, STUN_ATTRIBUTE_NONCE, "n0nce"), 0);
  ASSERT_EQ(stun_message_append_string(&b.msg, STUN_ATTRIBUTE_REALM, "realm"), 0);
  EXPECT_EQ(b.buf[20] << 8 | b.buf[21], 0x0014);
  // The first attribute takes 4 + 5 bytes padded to 12, so the second one's type is at 20 + 12 =
  // 32.
  EXPECT_EQ(b.buf[32] << 8 | b.buf[33], 0x0015);
  char v[32];
  ASSERT_EQ(stun_message_find_string(&b.msg, STUN_ATTRIBUTE_NONCE, v, sizeof(v)), 0);
  // Only the five text characters are compared, so the check does not depend on whether padding
  // spaces come back with the string.
  EXPECT_EQ(std::string(v, 5), "n0nce");
  ASSERT_EQ(stun_message_find_string(&b.msg, STUN_ATTRIBUTE_REALM, v, sizeof(v)), 0);
  EXPECT_EQ(std::string(v, 5), "realm");
}

// The result is -1 for bytes that cannot be a STUN message, 0 when more bytes are needed, and
// otherwise the message's total length. The top two bits of the first byte are judged before
// anything else, so a lone 0xff is already -1 while three plausible bytes give 0.
TEST(MessageTest, LengthCheckOfReceivedBytes) {
  const std::string ok =
      "0001 0008 2112a442 0102030405060708090a0b0c 0024 0004 6e0001ff";
  // With padding true, the length field must be a multiple of 4 and attributes are stepped over at
  // their padded size. With it false, a length of 5 passes and gives 20 + 5 = 25. Attributes must
  // still fit: a 5-byte value with its header takes 9 of the 8 declared bytes, and a length of 10
  // leaves 2 bytes after the first attribute, too few for another header. Trailing bytes are not
  // counted, so 32 received bytes still give 28.
  struct Case {
    const char* name;
    std::string bytes;
    bool padding;
    int result;
  } cases[] = {
      {"empty", "", true, -1},
      {"first byte 0x40", "4001 0000 2112a442 0102030405060708090a0b0c", true, -1},
      {"first byte 0x80 (RTP)", "8001 0000 2112a442 0102030405060708090a0b0c", true, -1},
      {"first byte 0xff", "ff", true, -1},
      {"three bytes", "000100", true, 0},
      {"header cut short", "0001 0000 2112a442", true, 0},
      {"attributes missing", "0001 0008 2112a442 0102030405060708090a0b0c", true, 0},
      {"length not a multiple of 4", "0001 0005 2112a442 0102030405060708090a0b0c 0024000100",
       true, -1},
      {"odd length without padding",
       "0001 0005 2112a442 0102030405060708090a0b0c 0024000100", false, 25},
      {"attribute overruns message",
       "0001 0008 2112a442 0102030405060708090a0b0c 0024 0008 6e0001ff", true, -1},
      {"padding beyond the end",
       "0001 0008 2112a442 0102030405060708090a0b0c 0006 0005 6162636465", false, -1},
      {"padded attribute beyond the end",
       "0001 0008 2112a442 0102030405060708090a0b0c 0006 0005 61626364", true, -1},
      {"tail shorter than an attribute header",
       "0001 000a 2112a442 0102030405060708090a0b0c 0024 0004 6e0001ff 0000", false, -1},
      {"empty attribute", "0001 0004 2112a442 0102030405060708090a0b0c 0025 0000", true, 24},
      {"valid", ok, true, 28},
      {"valid with trailing bytes", ok + "00000000", true, 28},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = hex(c.bytes);
    // An empty vector may return a null data pointer, so the empty case passes a real address with
    // size 0.
    uint8_t dummy = 0;
    EXPECT_EQ(stun_message_validate_buffer_length(bytes.empty() ? &dummy : bytes.data(),
                                                  bytes.size(), c.padding),
              c.result)
        << c.name;
    // The silent check agrees and says nothing, even with diagnostics on.
    stun_debug_enable();
    testing::internal::CaptureStderr();
    int silent = stun_message_validate_buffer_length_silent(
        bytes.empty() ? &dummy : bytes.data(), bytes.size(), c.padding);
    std::string said = testing::internal::GetCapturedStderr();
    // The diagnostics switch outlives the call, so it is turned off again on every pass to keep
    // later checks and tests quiet.
    stun_debug_disable();
    EXPECT_EQ(silent, c.result) << c.name;
    EXPECT_EQ(said, "") << c.name;
  }
}

// Anyone sending junk can trigger a diagnostic per packet, so the output must be bounded by time
// and not by the number of packets.
TEST(MessageTest, FloodOfMalformedBytesWritesBoundedDiagnostics) {
  const std::vector<uint8_t> rtp = hex("8001 0000 2112a442 0102030405060708090a0b0c");
  const int kFlood = 20000;
  stun_debug_enable();
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_EQ(stun_message_validate_buffer_length(rtp.data(), rtp.size(), true), -1);
  }
  // The cast drops the fraction, and a run can begin and end in the middle of a window. A run of
  // 0.4 seconds counts as 0 yet may touch two windows, which is why 2 is added below.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - start).count();
  std::string said = testing::internal::GetCapturedStderr();
  stun_debug_disable();
  size_t lines = static_cast<size_t>(std::count(said.begin(), said.end(), '\n'));
  // One budget per started second, plus one count of dropped texts each.
  size_t windows = static_cast<size_t>(seconds) + 2;
  // A lower bound is needed too, or a build that printed nothing at all would pass.
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, windows * (kStunDebugTextsPerSecond + 1));
}

}  // namespace
