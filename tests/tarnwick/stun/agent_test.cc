// The STUN agent: finishing and validating messages in every dialect, the
// published RFC 5769 vectors, saved transactions, credentials and the
// statuses malformed or forged messages get.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/crc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "tarnwick/stun/stunagent.h"
#include "tarnwick/stun/stunmessage.h"
#include "stun_test_support.h"

namespace {

using stuntest::hex;

// The key for the RFC 5769 short-term vectors. One HMAC key covers the sample request and both
// sample responses, so the two response cases can share it.
const char kShortTermPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// The header's length 0x58 is 88, so the message is 108 bytes: SOFTWARE starts at offset 20,
// PRIORITY at 40, ICE-CONTROLLED at 48, USERNAME at 60, MESSAGE-INTEGRITY at 76 and FINGERPRINT at
// 100. The malformed-message test patches bytes at these offsets, so changing this string means
// recomputing them.
const char kSampleRequest[] =
    "0001 0058 2112a442 b7e7a701bc34d686fa87dfae"
    "8022 0010 5354554e207465737420636c69656e74"
    "0024 0004 6e0001ff"
    "8029 0008 932ff9b151263b36"
    "0006 0009 6576746a3a68367659202020"
    "0008 0014 9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
    "8028 0004 e57a3bcf";
// SOFTWARE claims 0x0b = 11 bytes and is followed by one 0x20 byte of padding. Reading it back
// must give 11 characters, without that trailing space.
const char kSampleIpv4Response[] =
    "0101 003c 2112a442 b7e7a701bc34d686fa87dfae"
    "8022 000b 7465737420766563746f7220"
    "0020 0008 0001a147e112a643"
    "0008 0014 2b91f599fd9e90c38c7489f92af9ba53f06be7d7"
    "8028 0004 c07d4c96";
const char kSampleIpv6Response[] =
    "0101 0048 2112a442 b7e7a701bc34d686fa87dfae"
    "8022 000b 7465737420766563746f7220"
    "0020 0014 0002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
    "0008 0014 a382954e4be67bf11784c97c8292c275bfe3ed41"
    "8028 0004 c8fb0b4c";
// USERNAME (18 bytes) and REALM (11 bytes) are padded with zeros here, not spaces.
// MESSAGE-INTEGRITY is the last attribute, so an agent that demands a FINGERPRINT cannot be used
// with this vector.
const char kSampleLongTermRequest[] =
    "0001 0060 2112a442 78ad3433c6ad72c029da412e"
    "0006 0012 e3839ee38388e383aae38383e382afe382b90000"
    "0015 001c 662f2f3439396b39353464364f4c33346f4c394653547679363473 41"
    "0014 000b 6578616d706c652e6f726700"
    "0008 0014 f67024656dd64a3e02b8e0712e85c9a28ca89666";

// Passed to the validater through its void* argument. It must outlive the validate call, because
// the validater hands out a pointer into the string instead of a copy.
struct Password {
  std::string value;
};

// Answers with the same password whatever username arrives, so a failed validation in these tests
// comes from the message or the key and not from a user lookup.
bool password_validater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** password,
                        size_t* password_len, void* data) {
  // The cast is unchecked: the data argument given to stun_agent_validate must point to a
  // Password.
  Password* p = static_cast<Password*>(data);
  *password = reinterpret_cast<uint8_t*>(&p->value[0]);
  *password_len = p->value.size();
  return true;
}

// Refuses without writing the password outputs, so the agent has to reject on the return value
// alone.
bool refusing_validater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t**, size_t*, void*) {
  return false;
}

// Sends (finishes) a request of the agent carrying the given transaction id,
// as if it had gone out before the response arrived.
void record_request(StunAgent* agent, const std::vector<uint8_t>& id_source, const char* key,
                    StunMethod method = STUN_BINDING) {
  // The message lives only in this stack buffer. After the return just the agent's saved
  // transaction is left, which is what a later response is matched against.
  uint8_t buf[256];
  StunMessage msg;
  ASSERT_TRUE(stun_agent_init_request(agent, &msg, buf, sizeof(buf), method));
  // Bytes 4 to 19 of a STUN header hold the cookie and the 12-byte transaction id. They are
  // replaced before the finish, since finishing is the step that saves the id and computes any
  // integrity over the header.
  memcpy(buf + 4, id_source.data() + 4, 16);
  ASSERT_EQ(stun_message_append_string(&msg, STUN_ATTRIBUTE_USERNAME, "u"), 0);
  // A null key is passed with length 0, which keeps strlen away from a null pointer.
  ASSERT_GT(stun_agent_finish_message(agent, &msg, reinterpret_cast<const uint8_t*>(key),
                                      key ? strlen(key) : 0), 0u);
}

// Checks both directions against one vector: the agent must accept the published bytes, then a
// second agent must produce them from the same inputs.
TEST(AgentTest, Rfc5769SampleRequestValidatesAndIsRebuiltByteForByte) {
  std::vector<uint8_t> vec = hex(kSampleRequest);
  StunAgent server;
  stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT);
  Password pw{kShortTermPassword};
  StunMessage req;
  ASSERT_EQ(stun_agent_validate(&server, &req, vec.data(), vec.size(), password_validater, &pw),
            STUN_VALIDATION_SUCCESS);
  uint64_t tie = 0;
  uint32_t priority = 0;
  EXPECT_EQ(stun_message_find64(&req, STUN_ATTRIBUTE_ICE_CONTROLLED, &tie), 0);
  // The tie-breaker and priority are written in the vector in network order, so these comparisons
  // also check the conversion to host order.
  EXPECT_EQ(tie, 0x932FF9B151263B36ull);
  EXPECT_EQ(stun_message_find32(&req, STUN_ATTRIBUTE_PRIORITY, &priority), 0);
  EXPECT_EQ(priority, 0x6E0001FFu);

  // Same id, same attributes, same padding: the same bytes.
  StunAgent client;
  stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT);
  // The text must be set before the request is started, because SOFTWARE is added at init. That
  // puts it first, directly after the header, as in the vector.
  stun_agent_set_software(&client, "STUN test client");
  uint8_t buf[256];
  StunMessage msg;
  ASSERT_TRUE(stun_agent_init_request(&client, &msg, buf, sizeof(buf), STUN_BINDING));
  // The random id from init is overwritten before finishing; done later, the HMAC and the CRC
  // would cover the wrong header.
  memcpy(buf + 4, vec.data() + 4, 16);
  // The order of the appends follows the vector: PRIORITY, ICE-CONTROLLED, USERNAME. Another order
  // would be an equally valid message but would fail the byte comparison.
  ASSERT_EQ(stun_message_append32(&msg, STUN_ATTRIBUTE_PRIORITY, 0x6E0001FF), 0);
  ASSERT_EQ(stun_message_append64(&msg, STUN_ATTRIBUTE_ICE_CONTROLLED, 0x932FF9B151263B36ull), 0);
  // Nine characters are padded to twelve. The vector pads with 0x20, and the padding is under the
  // HMAC, so a different pad byte would change the integrity as well.
  ASSERT_EQ(stun_message_append_string(&msg, STUN_ATTRIBUTE_USERNAME, "evtj:h6vY"), 0);
  // Finishing adds MESSAGE-INTEGRITY (24 bytes) and FINGERPRINT (8 bytes), taking the 76 bytes
  // built so far to 108.
  size_t len = stun_agent_finish_message(&client, &msg,
                                         reinterpret_cast<const uint8_t*>(kShortTermPassword),
                                         strlen(kShortTermPassword));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), vec);
}

// Follows a transaction through its states: unmatched before a request is recorded, accepted once,
// unmatched again, then refused under a wrong key but still outstanding.
TEST(AgentTest, Rfc5769ResponsesValidateAgainstTheirRequest) {
  struct Case {
    const char* bytes;
    // The address after the XOR is undone. For IPv4 the port is 0xa147 ^ 0x2112 = 0x8055 = 32853
    // and the address is 0xe112a643 ^ 0x2112a442 = 0xc0000201, which is 192.0.2.1. IPv6 also mixes
    // in the transaction id.
    const char* mapped;
  } cases[] = {
      {kSampleIpv4Response, "192.0.2.1:32853"},
      {kSampleIpv6Response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> vec = hex(c.bytes);
    StunAgent client;
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT);
    StunMessage resp;
    // No request of that id is outstanding yet.
    EXPECT_EQ(stun_agent_validate(&client, &resp, vec.data(), vec.size(), nullptr, nullptr),
              STUN_VALIDATION_UNMATCHED_RESPONSE);
    // The recorded request takes its id from the response itself, so the two match, and its key
    // becomes the one the response is checked with.
    record_request(&client, vec, kShortTermPassword);
    // No validater is given: for a response the key comes from the saved transaction.
    ASSERT_EQ(stun_agent_validate(&client, &resp, vec.data(), vec.size(), nullptr, nullptr),
              STUN_VALIDATION_SUCCESS);
    struct sockaddr_storage addr;
    // An in-out length: it has to hold the capacity of addr before the call.
    socklen_t len = sizeof(addr);
    ASSERT_EQ(stun_message_find_xor_addr(&resp, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &addr, &len), 0);
    EXPECT_EQ(stuntest::text(addr), c.mapped);
    char software[32];
    ASSERT_EQ(stun_message_find_string(&resp, STUN_ATTRIBUTE_SOFTWARE, software, sizeof(software)), 0);
    EXPECT_STREQ(software, "test vector");
    // Validating frees the transaction: a replay is unmatched.
    EXPECT_EQ(stun_agent_validate(&client, &resp, vec.data(), vec.size(), nullptr, nullptr),
              STUN_VALIDATION_UNMATCHED_RESPONSE);

    // The same response under a wrong key is refused and keeps the transaction.
    record_request(&client, vec, "wrong password");
    // The id matches but the HMAC does not, so the status is UNAUTHORIZED and not
    // UNMATCHED_RESPONSE.
    EXPECT_EQ(stun_agent_validate(&client, &resp, vec.data(), vec.size(), nullptr, nullptr),
              STUN_VALIDATION_UNAUTHORIZED);
    StunTransactionId id;
    // Forgetting succeeds once and then fails. This shows that the refused response left the
    // transaction in place and that it was saved only once.
    memcpy(id, vec.data() + 4, 16);
    EXPECT_TRUE(stun_agent_forget_transaction(&client, id));
    EXPECT_FALSE(stun_agent_forget_transaction(&client, id));
  }
}

// The validater supplies just the password. The long-term key of RFC 5389 is the MD5 of username,
// realm and password joined by colons, so the agent must take the other two parts from the
// message.
TEST(AgentTest, Rfc5769LongTermRequestValidatesWithTheDerivedKey) {
  std::vector<uint8_t> vec = hex(kSampleLongTermRequest);
  StunAgent server;
  stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
  // The password "The M\u00aatr\u2168x" after SASLprep.
  Password pw{"TheMatrIX"};
  StunMessage req;
  EXPECT_EQ(stun_agent_validate(&server, &req, vec.data(), vec.size(), password_validater, &pw),
            STUN_VALIDATION_SUCCESS);
  char realm[32];
  ASSERT_EQ(stun_message_find_string(&req, STUN_ATTRIBUTE_REALM, realm, sizeof(realm)), 0);
  EXPECT_STREQ(realm, "example.org");
  // Differs from the right password only in the case of its last two letters, which is enough to
  // change the derived key.
  Password wrong{"TheMatrix"};
  EXPECT_EQ(stun_agent_validate(&server, &req, vec.data(), vec.size(), password_validater, &wrong),
            STUN_VALIDATION_UNAUTHORIZED);
}

// A full exchange between two agents: the client finishes a request, the server validates it and
// answers from it, and the client matches the answer to its saved transaction.
TEST(AgentTest, RequestAndResponseRoundTripInEveryDialect) {
  struct Case {
    StunCompatibility compat;
    unsigned int flags;
  } cases[] = {
      {STUN_COMPATIBILITY_RFC3489, STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS},
      {STUN_COMPATIBILITY_RFC5389,
       STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT},
      {STUN_COMPATIBILITY_WLM2009,
       STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT},
      {STUN_COMPATIBILITY_OC2007,
       STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES},
      {STUN_COMPATIBILITY_RFC3489, STUN_AGENT_USAGE_IGNORE_CREDENTIALS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dialect " << c.compat << " flags " << c.flags);
    StunAgent client, server;
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, c.flags);
    // Both ends share dialect and flags, because the dialects hash and pad differently and would
    // refuse each other's integrity.
    stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, c.flags);
    uint8_t req_buf[300], resp_buf[300];
    StunMessage req, resp, rx_req, rx_resp;
    ASSERT_TRUE(stun_agent_init_request(&client, &req, req_buf, sizeof(req_buf), STUN_BINDING));
    ASSERT_EQ(stun_message_append_string(&req, STUN_ATTRIBUTE_USERNAME, "rfrag:lfrag5"), 0);
    std::string key = "remote-password";
    // The key is passed by pointer and the string is overwritten right after this call. The client
    // can validate the response later only if it copied the key during the finish.
    size_t req_len = stun_agent_finish_message(
        &client, &req, reinterpret_cast<const uint8_t*>(key.data()), key.size());
    ASSERT_GT(req_len, 0u);
    // The agent kept its own copy of the key.
    key.assign(key.size(), 'X');

    // The server's own copy of the password, separate from the client's string, so overwriting
    // that one does not affect this side.
    Password pw{"remote-password"};
    ASSERT_EQ(stun_agent_validate(&server, &rx_req, req_buf, req_len, password_validater, &pw),
              STUN_VALIDATION_SUCCESS);
    // The response is started from the validated request, which supplies the transaction id and
    // the key learned while validating it. rx_req and req_buf must therefore still be intact here.
    ASSERT_TRUE(stun_agent_init_response(&server, &resp, resp_buf, sizeof(resp_buf), &rx_req));
    struct sockaddr_storage from = stuntest::ip4("127.0.0.1", 4000);
    ASSERT_EQ(stun_message_append_addr(&resp, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                       reinterpret_cast<struct sockaddr*>(&from),
                                       sizeof(struct sockaddr_in)), 0);
    // A null key does not mean an unsigned answer: the key carried over from the request is used
    // if there is one.
    size_t resp_len = stun_agent_finish_message(&server, &resp, nullptr, 0);
    ASSERT_GT(resp_len, 0u);
    // An agent that ignores credentials learns no key, so its answer has none.
    bool integrity = !(c.flags & STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
    EXPECT_EQ(stun_message_has_attribute(&resp, STUN_ATTRIBUTE_MESSAGE_INTEGRITY), integrity);

    // The client checks the answer with the key it saved, as there is no validater to ask.
    ASSERT_EQ(stun_agent_validate(&client, &rx_resp, resp_buf, resp_len, nullptr, nullptr),
              STUN_VALIDATION_SUCCESS);
    EXPECT_EQ(stun_message_get_class(&rx_resp), STUN_RESPONSE);
    EXPECT_EQ(stun_agent_validate(&client, &rx_resp, resp_buf, resp_len, nullptr, nullptr),
              STUN_VALIDATION_UNMATCHED_RESPONSE);
  }
}

// MESSAGE-INTEGRITY recomputed with OpenSSL from the rules of each dialect:
// which length the hashed header carries and whether zeros pad the text.
TEST(AgentTest, IntegrityMatchesAnIndependentHmacInEveryDialect) {
  struct Case {
    StunCompatibility compat;
    // No credential flags are needed, since messages are only finished here and not validated. The
    // flags just decide whether a FINGERPRINT follows the integrity.
    unsigned int flags;
    // Whether the hashed text is filled with zeros up to a multiple of 64 bytes.
    bool zero_pad;
    bool whole_length;  // WLM2009 hashes the length of the message as sent
  } cases[] = {
      {STUN_COMPATIBILITY_RFC3489, 0, true, false},
      {STUN_COMPATIBILITY_OC2007, 0, true, false},
      {STUN_COMPATIBILITY_RFC5389, 0, false, false},
      {STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_USE_FINGERPRINT, false, false},
      {STUN_COMPATIBILITY_WLM2009, 0, true, true},
      {STUN_COMPATIBILITY_WLM2009, STUN_AGENT_USAGE_USE_FINGERPRINT, true, true},
  };
  const std::string key = "a-shared-password";
  for (const Case& c : cases) {
    // Texts that end short of, at and past one 64-byte block.
    for (const char* user : {"u", "user:name-of-some-length",
                             "a-username-that-crosses-64-bytes:0123456789abcdef0123456789"}) {
      StunAgent agent;
      stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, c.flags);
      uint8_t buf[300];
      StunMessage msg;
      ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf, sizeof(buf), STUN_BINDING));
      ASSERT_EQ(stun_message_append_string(&msg, STUN_ATTRIBUTE_USERNAME, user), 0);
      size_t len = stun_agent_finish_message(&agent, &msg,
                                             reinterpret_cast<const uint8_t*>(key.data()),
                                             key.size());
      ASSERT_GT(len, 0u);
      uint16_t mi_len;
      const uint8_t* mi = static_cast<const uint8_t*>(
          stun_message_find(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, &mi_len));
      ASSERT_NE(mi, nullptr);
      // The find returns the attribute's value, so stepping back over its 4-byte header gives the
      // offset where the hashed text ends.
      size_t mi_offset = static_cast<size_t>(mi - buf) - 4;
      std::vector<uint8_t> text(buf, buf + mi_offset);
      // The length field leaves out the 20-byte header. For user "u" the integrity starts at 28,
      // giving 28 + 24 - 20 = 32. With a FINGERPRINT the message is 60 bytes, so WLM2009 hashes 40
      // instead; without one both rules give 32.
      size_t hashed_len = c.whole_length ? len - 20 : mi_offset + 24 - 20;
      // The length is patched into the copy, in network order. The message in buf keeps its real
      // final length, which the CRC below needs.
      text[2] = static_cast<uint8_t>(hashed_len >> 8);
      text[3] = static_cast<uint8_t>(hashed_len);
      // Rounds up to whole blocks: 28 bytes become 64, and the longest username, whose text is 84
      // bytes, becomes 128.
      if (c.zero_pad) text.resize((text.size() + 63) / 64 * 64, 0);
      uint8_t want[20];
      unsigned int want_len = 0;
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), text.data(), text.size(), want,
           &want_len);
      EXPECT_EQ(0, memcmp(mi, want, 20)) << "dialect " << c.compat << " flags " << c.flags
                                          << " user " << user;
      // RFC 5389 FINGERPRINT: the standard CRC-32 (boost's) of all before it.
      if (c.flags & STUN_AGENT_USAGE_USE_FINGERPRINT) {
        uint32_t fp;
        ASSERT_EQ(stun_message_find32(&msg, STUN_ATTRIBUTE_FINGERPRINT, &fp), 0);
        boost::crc_32_type crc;
        // FINGERPRINT is the last 8 bytes, so the CRC covers what precedes it, including a header
        // length that already counts the FINGERPRINT.
        crc.process_bytes(buf, len - 8);
        // The value is compared for RFC 5389 only. For WLM2009 the test requires just that the
        // attribute is present.
        if (c.compat == STUN_COMPATIBILITY_RFC5389) {
          // RFC 5389 XORs the CRC with this fixed constant to tell it from a plain CRC-32 of other
          // protocols.
          EXPECT_EQ(fp, crc.checksum() ^ 0x5354554Eu);
        }
      }
    }
  }
}

TEST(AgentTest, DialectsComputeIntegrityDifferently) {
  // A WLM2009 message hashes the whole length and pads: RFC 5389 peers refuse it.
  StunAgent wlm, rfc;
  // Without FINGERPRINT the length hashed is 32 under both rules, so here it is the zero padding
  // of the 28-byte text to 64 that makes the two HMACs differ.
  unsigned int flags = STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS;
  stun_agent_init(&wlm, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_WLM2009, flags);
  stun_agent_init(&rfc, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, flags);
  uint8_t buf[200];
  StunMessage msg, rx;
  ASSERT_TRUE(stun_agent_init_request(&wlm, &msg, buf, sizeof(buf), STUN_BINDING));
  ASSERT_EQ(stun_message_append_string(&msg, STUN_ATTRIBUTE_USERNAME, "a:b"), 0);
  size_t len = stun_agent_finish_message(&wlm, &msg, reinterpret_cast<const uint8_t*>("pw"), 2);
  Password pw{"pw"};
  EXPECT_EQ(stun_agent_validate(&rfc, &rx, buf, len, password_validater, &pw),
            STUN_VALIDATION_UNAUTHORIZED);
  // The same bytes pass with their own dialect, so the refusal above comes from the dialect and
  // not from a damaged message or wrong password.
  EXPECT_EQ(stun_agent_validate(&wlm, &rx, buf, len, password_validater, &pw),
            STUN_VALIDATION_SUCCESS);
}

// Statuses of damaged or forged messages for an RFC 5389 agent with
// short-term credentials and FINGERPRINT.
TEST(AgentTest, MalformedAndForgedMessagesGetTheirStatus) {
  StunAgent agent;
  unsigned int flags = STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, flags);
  std::vector<uint8_t> good = hex(kSampleRequest);

  // Works on a copy, so the cases stay independent and each starts from the intact vector.
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[offset] = value;
    return v;
  };
  // FINGERPRINT recomputed after a change, so only the integrity is wrong.
  auto refingerprint = [&](std::vector<uint8_t> v) {
    // The message is wrapped by hand around existing bytes. An init call would write a fresh
    // header over them.
    StunMessage m{};
    m.agent = &agent;
    m.buffer = v.data();
    m.buffer_len = v.size();
    uint16_t len;
    uint8_t* fp = const_cast<uint8_t*>(
        static_cast<const uint8_t*>(stun_message_find(&m, STUN_ATTRIBUTE_FINGERPRINT, &len)));
    // A separate agent does the finishing, because finishing a request saves its transaction and
    // that should not land in the agent under test.
    StunAgent helper;
    stun_agent_init(&helper, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    STUN_AGENT_USAGE_USE_FINGERPRINT);
    // Cut the FINGERPRINT off and let a finish add a fresh one.
    v.resize(static_cast<size_t>(fp - v.data()) - 4);
    // With the FINGERPRINT gone 100 bytes remain, so the length becomes 80. One byte is enough
    // because the messages here stay well below 256.
    v[3] = static_cast<uint8_t>(v.size() - 20);
    // Makes room for the new 8-byte FINGERPRINT. The buffer pointer is taken only after this,
    // since growing a vector may move its storage.
    v.resize(v.size() + 8);
    StunMessage m2{};
    m2.agent = &helper;
    m2.buffer = v.data();
    m2.buffer_len = v.size();
    // With a null key no second MESSAGE-INTEGRITY is added; the old one stays as it was, and only
    // the FINGERPRINT is new.
    stun_agent_finish_message(&helper, &m2, nullptr, 0);
    return v;
  };
  std::vector<uint8_t> no_cookie = with(4, 0x22);
  // The header still announces 88 bytes of attributes but only 84 follow, which looks like a
  // message not fully received.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 4);
  std::vector<uint8_t> extra = good;
  extra.insert(extra.end(), {0, 0, 0, 0});
  std::vector<uint8_t> no_fp(good.begin(), good.end() - 8);
  // The length is lowered to 80 to match the cut. Otherwise the message would count as incomplete
  // and the missing FINGERPRINT would not be what is tested.
  no_fp[3] = static_cast<uint8_t>(no_fp.size() - 20);
  std::vector<uint8_t> overrun = good;
  // SOFTWARE then covers offsets 24 to 87, and the next attribute header is read from the middle
  // of the HMAC: 0x781e with length 0xf2b5, far beyond the end.
  overrun[23] = 0x40;  // SOFTWARE claims 64 bytes
  std::vector<uint8_t> odd_length = good;
  odd_length[3] = 0x57;
  // The same byte is changed in another case without a new FINGERPRINT. That one gives BAD_REQUEST
  // and this one UNAUTHORIZED, which shows the FINGERPRINT being checked before the integrity.
  std::vector<uint8_t> wrong_integrity = refingerprint(with(55, 0xFF));  // tie-breaker byte
  std::vector<uint8_t> no_username = good;
  // Types from 0x8000 up may be ignored when unknown, so the status reports the missing USERNAME
  // and not an unknown attribute.
  no_username[0x3C] = 0x80;  // USERNAME becomes an optional unknown type 0x8006
  no_username = refingerprint(no_username);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    StunValidationStatus status;
  } cases[] = {
      {"intact", good, STUN_VALIDATION_SUCCESS},
      {"first byte 0x40", with(0, 0x40), STUN_VALIDATION_NOT_STUN},
      {"first byte 0xc0", with(0, 0xC0), STUN_VALIDATION_NOT_STUN},
      {"truncated", truncated, STUN_VALIDATION_INCOMPLETE_STUN},
      {"trailing bytes", extra, STUN_VALIDATION_NOT_STUN},
      {"overrunning attribute", overrun, STUN_VALIDATION_NOT_STUN},
      {"length not a multiple of 4", odd_length, STUN_VALIDATION_NOT_STUN},
      {"no cookie", no_cookie, STUN_VALIDATION_BAD_REQUEST},
      {"no FINGERPRINT", no_fp, STUN_VALIDATION_BAD_REQUEST},
      {"wrong FINGERPRINT", with(good.size() - 1, 0x00), STUN_VALIDATION_BAD_REQUEST},
      {"changed byte under FINGERPRINT", with(55, 0xFF), STUN_VALIDATION_BAD_REQUEST},
      {"wrong integrity", wrong_integrity, STUN_VALIDATION_UNAUTHORIZED},
      {"no USERNAME", no_username, STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    Password pw{kShortTermPassword};
    StunMessage msg;
    EXPECT_EQ(stun_agent_validate(&agent, &msg, c.bytes.data(), c.bytes.size(),
                                  password_validater, &pw),
              c.status)
        << c.name;
  }
  StunMessage msg;
  EXPECT_EQ(stun_agent_validate(&agent, &msg, good.data(), good.size(), refusing_validater, nullptr),
            STUN_VALIDATION_UNAUTHORIZED);
  // Without a validater there is no way to get a password for a request, so it is refused even
  // though its bytes are intact.
  EXPECT_EQ(stun_agent_validate(&agent, &msg, good.data(), good.size(), nullptr, nullptr),
            STUN_VALIDATION_UNAUTHORIZED);
}

// A transaction slot is taken when a request is finished, not when it is started, and is returned
// by forgetting the transaction or initialising the agent again.
TEST(AgentTest, FortyNinthOutstandingRequestCannotBeFinished) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
  // Every request keeps its own buffer, because its message refers to it and the id of one of them
  // is read back later.
  std::vector<std::vector<uint8_t>> bufs(STUN_AGENT_MAX_SAVED_IDS + 1, std::vector<uint8_t>(64));
  std::vector<StunMessage> msgs(bufs.size());
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++) {
    ASSERT_TRUE(stun_agent_init_request(&agent, &msgs[i], bufs[i].data(), 64, STUN_BINDING));
    // With no key, FINGERPRINT or attributes, a finished message is the bare 20-byte header.
    ASSERT_EQ(stun_agent_finish_message(&agent, &msgs[i], nullptr, 0), 20u) << i;
  }
  StunMessage& last = msgs.back();
  ASSERT_TRUE(stun_agent_init_request(&agent, &last, bufs.back().data(), 64, STUN_BINDING));
  // Zero means failure. Starting the request still worked on the full agent; only saving its
  // transaction has no room.
  EXPECT_EQ(stun_agent_finish_message(&agent, &last, nullptr, 0), 0u);
  // Indications and responses need no slot.
  uint8_t ind[64];
  StunMessage ind_msg;
  ASSERT_TRUE(stun_agent_init_indication(&agent, &ind_msg, ind, sizeof(ind), STUN_BINDING));
  EXPECT_EQ(stun_agent_finish_message(&agent, &ind_msg, nullptr, 0), 20u);
  // Forgetting one frees a slot.
  StunTransactionId id;
  stun_message_id(&msgs[7], id);
  ASSERT_TRUE(stun_agent_forget_transaction(&agent, id));
  // The message that failed before is finished again unchanged, so a failed finish leaves it
  // usable for a retry.
  EXPECT_EQ(stun_agent_finish_message(&agent, &last, nullptr, 0), 20u);
  // Re-initialising the agent frees them all.
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
  ASSERT_TRUE(stun_agent_init_request(&agent, &last, bufs.back().data(), 64, STUN_BINDING));
  EXPECT_EQ(stun_agent_finish_message(&agent, &last, nullptr, 0), 20u);
}

// A server cannot sign an error for a client whose credentials it has not accepted, so a client
// holding a key must still take some errors unsigned. Others, such as a role conflict, are refused
// without integrity.
TEST(AgentTest, ErrorResponses400And401And438NeedNoIntegrity) {
  struct Case {
    StunError code;
    StunValidationStatus status;
  } cases[] = {
      {STUN_ERROR_UNAUTHORIZED, STUN_VALIDATION_SUCCESS},
      {STUN_ERROR_BAD_REQUEST, STUN_VALIDATION_SUCCESS},
      {STUN_ERROR_STALE_NONCE, STUN_VALIDATION_SUCCESS},
      {STUN_ERROR_ALLOCATION_MISMATCH, STUN_VALIDATION_UNAUTHORIZED},
      {STUN_ERROR_ROLE_CONFLICT, STUN_VALIDATION_UNAUTHORIZED},
  };
  for (const Case& c : cases) {
    StunAgent client, server;
    unsigned int flags = STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS;
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, flags);
    // This server accepts the request without checking its integrity, so no validater is needed on
    // its side.
    stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
    uint8_t req_buf[200], err_buf[200];
    StunMessage req, rx_req, err, rx_err;
    ASSERT_TRUE(stun_agent_init_request(&client, &req, req_buf, sizeof(req_buf), STUN_ALLOCATE));
    ASSERT_EQ(stun_message_append_string(&req, STUN_ATTRIBUTE_USERNAME, "user"), 0);
    // The long-term key is derived from the username and realm in the message, so both must be
    // present before the request is finished with a password.
    ASSERT_EQ(stun_message_append_string(&req, STUN_ATTRIBUTE_REALM, "realm"), 0);
    size_t len = stun_agent_finish_message(&client, &req, reinterpret_cast<const uint8_t*>("pw"), 2);
    ASSERT_GT(len, 0u);
    ASSERT_EQ(stun_agent_validate(&server, &rx_req, req_buf, len, nullptr, nullptr),
              STUN_VALIDATION_SUCCESS);
    // An error response built without any key carries no integrity.
    ASSERT_TRUE(stun_agent_init_error(&server, &err, err_buf, sizeof(err_buf), &rx_req, c.code));
    // Drops any key carried over from the request, so that finishing with a null key cannot sign
    // the error.
    stun_message_clear_key(&err);
    size_t elen = stun_agent_finish_message(&server, &err, nullptr, 0);
    ASSERT_GT(elen, 0u);
    EXPECT_FALSE(stun_message_has_attribute(&err, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
    EXPECT_EQ(stun_agent_validate(&client, &rx_err, err_buf, elen, nullptr, nullptr), c.status)
        << c.code;
    StunTransactionId id;
    // The id is read from the client's own request, whose buffer is untouched by the exchange.
    stun_message_id(&req, id);
    // Success freed the transaction; a refusal left it outstanding.
    EXPECT_EQ(stun_agent_forget_transaction(&client, id), c.status != STUN_VALIDATION_SUCCESS);
  }
}

TEST(AgentTest, UnknownMandatoryAttributesAreReportedAnd420ListsThem) {
  struct Case {
    StunCompatibility compat;
    std::vector<uint16_t> unknown;
    // RFC 3489 needs the list to fill whole 4-byte words. Three types take 6 bytes, so 0x0030 is
    // repeated to reach 8; two types take 4 and need no repeat. RFC 5389 lists the three as they
    // are.
    std::vector<uint16_t> listed;
  } cases[] = {
      {STUN_COMPATIBILITY_RFC5389, {0x0030, 0x7000, 0x0031}, {0x0030, 0x7000, 0x0031}},
      {STUN_COMPATIBILITY_RFC3489, {0x0030, 0x7000, 0x0031}, {0x0030, 0x7000, 0x0031, 0x0030}},
      {STUN_COMPATIBILITY_RFC3489, {0x0030, 0x0031}, {0x0030, 0x0031}},
  };
  for (const Case& c : cases) {
    StunAgent client, server;
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, 0);
    stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, 0);
    uint8_t buf[200], err_buf[200];
    StunMessage req, rx, err;
    ASSERT_TRUE(stun_agent_init_request(&client, &req, buf, sizeof(buf), STUN_BINDING));
    for (uint16_t t : c.unknown) {
      // The value 1 is filler; only the type matters, and types below 0x8000 must be understood by
      // the receiver.
      ASSERT_EQ(stun_message_append32(&req, static_cast<StunAttribute>(t), 1), 0);
    }
    // Optional unknown attributes are fine.
    ASSERT_EQ(stun_message_append32(&req, static_cast<StunAttribute>(0x8077), 1), 0);
    size_t len = stun_agent_finish_message(&client, &req, nullptr, 0);
    ASSERT_EQ(stun_agent_validate(&server, &rx, buf, len, nullptr, nullptr),
              STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE);
    // Returns the length of an already finished message, so no separate finish call follows.
    size_t elen = stun_agent_build_unknown_attributes_error(&server, &err, err_buf,
                                                            sizeof(err_buf), &rx);
    ASSERT_GT(elen, 0u);
    int code = 0;
    ASSERT_EQ(stun_message_find_error(&err, &code), 0);
    EXPECT_EQ(code, 420);
    uint16_t alen;
    const uint8_t* p = static_cast<const uint8_t*>(
        stun_message_find(&err, STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES, &alen));
    ASSERT_NE(p, nullptr);
    std::vector<uint16_t> listed;
    // Reads the 16-bit types in network order, as many as the case expects: with three types, i
    // takes 0, 2 and 4.
    for (size_t i = 0; i + 1 < c.listed.size() * 2; i += 2) listed.push_back(p[i] << 8 | p[i + 1]);
    EXPECT_EQ(listed, c.listed);
    // The answer is unknown-attribute for a response.
    StunMessage rx_err;
    EXPECT_EQ(stun_agent_validate(&client, &rx_err, err_buf, elen, nullptr, nullptr),
              STUN_VALIDATION_SUCCESS);
  }
}

TEST(AgentTest, SoftwareIsAddedByDialectAndCutToCharacters) {
  std::string long_text;
  // This makes 260 bytes. The expected cut at 256 keeps 128 whole characters, so none is split
  // between its two bytes.
  for (int i = 0; i < 130; i++) long_text += "\xc3\xa9";  // 130 two-byte characters
  struct Case {
    StunCompatibility compat;
    unsigned int flags;
    // Null selects the built-in text when ADD_SOFTWARE is set and no SOFTWARE otherwise. A text
    // given here is enough without the flag, but RFC 3489 messages carry none in either case.
    const char* software;
    std::string expected;  // empty: no SOFTWARE
  } cases[] = {
      {STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_ADD_SOFTWARE, nullptr, "tarnwick 1.0"},
      {STUN_COMPATIBILITY_WLM2009, 0, "mine", "mine"},
      {STUN_COMPATIBILITY_RFC5389, 0, nullptr, ""},
      {STUN_COMPATIBILITY_RFC3489, STUN_AGENT_USAGE_ADD_SOFTWARE, "mine", ""},
      {STUN_COMPATIBILITY_RFC5389, 0, long_text.c_str(), long_text.substr(0, 256)},
  };
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, c.flags);
    // Has to precede the init call, which is where the attribute is written.
    stun_agent_set_software(&agent, c.software);
    uint8_t buf[600];
    StunMessage msg;
    ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf, sizeof(buf), STUN_BINDING));
    uint16_t len = 0;
    const char* v =
        static_cast<const char*>(stun_message_find(&msg, STUN_ATTRIBUTE_SOFTWARE, &len));
    // The attribute value has no terminating zero, so the string is built from its length.
    EXPECT_EQ(v ? std::string(v, len) : std::string(), c.expected);
    // Indications never carry it.
    ASSERT_TRUE(stun_agent_init_indication(&agent, &msg, buf, sizeof(buf), STUN_BINDING));
    EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_SOFTWARE));
  }
}

TEST(AgentTest, FinishFailsCleanlyWhenIntegrityOrFingerprintDoNotFit) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_USE_FINGERPRINT);
  // Integrity needs 24 bytes after the 20-byte header and FINGERPRINT 8 more, 52 in total. At 30
  // the integrity does not fit, at 44 it fits exactly with nothing left for the FINGERPRINT, and
  // 51 is one byte short.
  for (size_t size : {size_t{30}, size_t{44}, size_t{51}}) {
    std::vector<uint8_t> buf(size);
    StunMessage msg;
    // Starting the request succeeds at these sizes because only the header is written then; lack
    // of room shows at the finish.
    ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf.data(), buf.size(), STUN_BINDING));
    EXPECT_EQ(stun_agent_finish_message(&agent, &msg, reinterpret_cast<const uint8_t*>("k"), 1), 0u)
        << size;
  }
  std::vector<uint8_t> buf(52);
  StunMessage msg;
  ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf.data(), buf.size(), STUN_BINDING));
  EXPECT_EQ(stun_agent_finish_message(&agent, &msg, reinterpret_cast<const uint8_t*>("k"), 1), 52u);
  // Keys longer than the agent keeps are refused rather than cut.
  std::string huge(STUN_MAX_KEY_LENGTH + 1, 'k');
  // Large enough for the 52 bytes needed, so the refusal below can only be due to the key's
  // length.
  std::vector<uint8_t> buf2(100);
  ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf2.data(), buf2.size(), STUN_BINDING));
  EXPECT_EQ(stun_agent_finish_message(&agent, &msg, reinterpret_cast<const uint8_t*>(huge.data()),
                                      huge.size()), 0u);
}

}  // namespace
