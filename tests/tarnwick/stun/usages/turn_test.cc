// TURN usage: Allocate, Refresh and CreatePermission requests per dialect
// and the reading of their answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stun/usages/turn.h"
#include "usage_test_support.h"

namespace turn_test {
namespace {

using stuntest::Responder;

// Builds TURN requests in several dialects and reads the answers a Responder makes for them. The
// request tests look for attributes in the message just built, while the answer tests feed chosen
// attributes and codes to stun_turn_process and stun_turn_refresh_process. Challenge links the two
// halves: it plays a first Allocate and its 401, and later requests take the realm and nonce from
// that validated answer. The agent that got the challenge also has to make the retry, so the tests
// use the client kept in Challenge.
const uint8_t kUser[] = "alice";
const uint8_t kPass[] = "secret";

std::string find_text(StunMessage* msg, StunAttribute type) {
  // Left unset until the lookup succeeds, and read only when v is not null.
  uint16_t len;
  const char* v = static_cast<const char*>(stun_message_find(msg, type, &len));
  return v ? std::string(v, len) : std::string("<none>");
}

uint32_t find32(StunMessage* msg, StunAttribute type) {
  // Stays in place when the attribute is missing, since the status of the lookup is not checked. A
  // start value of 0 would make an absent LIFETIME look like the LIFETIME of 0 that the Refresh
  // test expects.
  uint32_t v = 0xDEADBEEF;
  stun_message_find32(msg, type, &v);
  return v;
}

// The first Allocate of an RFC 5766 client and the 401 challenge to it.
struct Challenge {
  StunAgent client;
  // Kept as a member together with the server, so the bytes behind req and challenge live as long
  // as the struct and can still be read after the constructor returns.
  uint8_t buf[STUN_REQUEST_BUFFER_SIZE];
  StunMessage req;
  Responder server{STUN_COMPATIBILITY_RFC5389};
  StunMessage challenge;

  // The nonce can be chosen so that a test can make the challenge larger than a request buffer.
  explicit Challenge(const std::string& nonce = "abcdef0123456789") {
    stun_agent_init(&client, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
    // There is no earlier answer to pass yet, so the request goes out without realm or nonce even
    // though the username and password are given.
    size_t len = stun_usage_turn_create(&client, &req, buf, sizeof(buf), nullptr,
                                        STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, -1, kUser,
                                        sizeof(kUser) - 1, kPass, sizeof(kPass) - 1,
                                        STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_GT(len, 0u);
    EXPECT_TRUE(server.answer(buf, len, 401, [&](StunMessage* m) {
      stun_message_append_string(m, STUN_ATTRIBUTE_REALM, "example.org");
      stun_message_append_string(m, STUN_ATTRIBUTE_NONCE, nonce.c_str());
      // Added so that the tests can tell which requests copy the token: the retried Allocate does
      // and the Refresh does not.
      stun_message_append_string(m, STUN_ATTRIBUTE_RESERVATION_TOKEN, "tok12345");
    }));
    // Matches the 401 to the request above and thereby uses up that transaction, which the count
    // of free slots in a later test relies on.
    EXPECT_EQ(stun_agent_validate(&client, &challenge, server.buf.data(), server.length(),
                                  nullptr, nullptr),
              STUN_VALIDATION_SUCCESS);
  }
};

TEST(TurnTest, AllocateRequestPerDialect) {
  struct Case {
    StunUsageTurnCompatibility compat;
    StunCompatibility stun;
    // These three flags say which attributes the dialect adds. cookie means the MAGIC-COOKIE
    // attribute, not the cookie in the header, so it is false for the RFC 5389 rows.
    bool transport;
    bool cookie;
    bool ms_version;
  } cases[] = {
      {STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389, true, false, false},
      {STUN_USAGE_TURN_COMPATIBILITY_DRAFT9, STUN_COMPATIBILITY_RFC5389, true, false, false},
      {STUN_USAGE_TURN_COMPATIBILITY_GOOGLE, STUN_COMPATIBILITY_RFC3489, false, true, false},
      {STUN_USAGE_TURN_COMPATIBILITY_MSN, STUN_COMPATIBILITY_RFC3489, false, true, false},
      {STUN_USAGE_TURN_COMPATIBILITY_OC2007, STUN_COMPATIBILITY_OC2007, false, true, true},
  };
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.stun, STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS);
    uint8_t buf[256];
    StunMessage msg;
    // Each row asks for an even port, bandwidth 512 and lifetime 600, so a missing attribute is
    // the work of the dialect.
    ASSERT_GT(stun_usage_turn_create(&agent, &msg, buf, sizeof(buf), nullptr,
                                     STUN_USAGE_TURN_REQUEST_PORT_EVEN, 512, 600, kUser,
                                     sizeof(kUser) - 1, kPass, sizeof(kPass) - 1, c.compat),
              0u);
    EXPECT_EQ(stun_message_get_method(&msg), STUN_ALLOCATE);
    EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_LIFETIME), 600u);
    EXPECT_EQ(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_REQUESTED_TRANSPORT), c.transport);
    if (c.transport) {
      // The protocol number sits in the top byte and the other three are reserved: UDP is 17, or
      // 0x11, which gives 0x11000000.
      EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_REQUESTED_TRANSPORT), 0x11000000u);
      EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_BANDWIDTH), 512u);
      // The top bit asks for an even port.
      EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_REQUESTED_PORT_PROPS), 0x80000000u);
    } else {
      // The caller's wishes for bandwidth and port are dropped without an error in these dialects;
      // LIFETIME, checked above, is sent in all of them.
      EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_BANDWIDTH));
      EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_REQUESTED_PORT_PROPS));
    }
    EXPECT_EQ(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MAGIC_COOKIE), c.cookie);
    if (c.cookie) {
      EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_MAGIC_COOKIE), 0x72C64BC6u);
    }
    EXPECT_EQ(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MS_VERSION), c.ms_version);
    // Only the first 5 characters are compared, so padding after the name would not fail a row.
    EXPECT_EQ(find_text(&msg, STUN_ATTRIBUTE_USERNAME).substr(0, 5), "alice");
    EXPECT_TRUE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  }
  // -1 leaves LIFETIME and BANDWIDTH out; even port and reserve.
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t buf[256];
  StunMessage msg;
  // Without a username or password the request goes out unsigned, as the last two absence checks
  // confirm.
  ASSERT_GT(stun_usage_turn_create(&agent, &msg, buf, sizeof(buf), nullptr,
                                   STUN_USAGE_TURN_REQUEST_PORT_EVEN_AND_RESERVE, -1, -1, nullptr,
                                   0, nullptr, 0, STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            0u);
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_LIFETIME));
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_BANDWIDTH));
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_USERNAME));
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  // 0x80000000 for the even port and 0x40000000 for reserving the next one add up to 0xC0000000.
  EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_REQUESTED_PORT_PROPS), 0xC0000000u);
}

TEST(TurnTest, RetryCopiesTheChallengeAndSignsWithTheLongTermKey) {
  Challenge ch;
  uint8_t buf[STUN_REQUEST_BUFFER_SIZE];
  StunMessage retry;
  // Passing the 401 as the previous answer is what makes this a retry: realm, nonce and token are
  // copied from it into the new request.
  size_t len = stun_usage_turn_create(&ch.client, &retry, buf, sizeof(buf), &ch.challenge,
                                      STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, 600, kUser,
                                      sizeof(kUser) - 1, kPass, sizeof(kPass) - 1,
                                      STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(find_text(&retry, STUN_ATTRIBUTE_REALM), "example.org");
  EXPECT_EQ(find_text(&retry, STUN_ATTRIBUTE_NONCE), "abcdef0123456789");
  EXPECT_EQ(find_text(&retry, STUN_ATTRIBUTE_RESERVATION_TOKEN), "tok12345");
  // Set once the key has been worked out. The long-term key is the MD5 of username, realm and
  // password joined by colons, here "alice:example.org:secret", so it could not exist before the
  // challenge named the realm.
  EXPECT_TRUE(retry.long_term_valid);

  // A long-term server with the same password accepts it.
  StunAgent server;
  stun_agent_init(&server, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
  StunMessage rx;
  // Returns the plain password; the server agent derives the key itself with the username and
  // realm found in the request. The lambda captures nothing, so it converts to the plain function
  // pointer the agent takes.
  auto validater = [](StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** pw, size_t* pwlen,
                      void*) {
    *pw = const_cast<uint8_t*>(kPass);
    *pwlen = sizeof(kPass) - 1;
    return true;
  };
  EXPECT_EQ(stun_agent_validate(&server, &rx, buf, len, validater, nullptr),
            STUN_VALIDATION_SUCCESS);

  // Refresh in RFC 5766 is its own method with the same credentials.
  StunMessage refresh;
  // Writes over buf, so retry must not be read after this point. A lifetime of 0 asks the server
  // to give up the allocation.
  len = stun_usage_turn_create_refresh(&ch.client, &refresh, buf, sizeof(buf), &ch.challenge, 0,
                                       kUser, sizeof(kUser) - 1, kPass, sizeof(kPass) - 1,
                                       STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(stun_message_get_method(&refresh), STUN_REFRESH);
  // Shows that a zero lifetime is really sent and not taken for "leave it out", which is what -1
  // means for an Allocate.
  EXPECT_EQ(find32(&refresh, STUN_ATTRIBUTE_LIFETIME), 0u);
  EXPECT_EQ(find_text(&refresh, STUN_ATTRIBUTE_NONCE), "abcdef0123456789");
  // The token picks a reserved port for a new allocation, so it has no place in the Refresh of an
  // existing one.
  EXPECT_FALSE(stun_message_has_attribute(&refresh, STUN_ATTRIBUTE_RESERVATION_TOKEN));
  EXPECT_EQ(stun_agent_validate(&server, &rx, buf, len, validater, nullptr),
            STUN_VALIDATION_SUCCESS);
}

TEST(TurnTest, ChallengeTooLargeForTheRequestBufferFailsTheRequest) {
  // The nonce attribute takes 4 + 120 bytes and the header 20, so 144 bytes are needed before any
  // other attribute, more than the 128 of the small buffer.
  Challenge ch(std::string(120, 'n'));
  uint8_t small[128];
  StunMessage retry;
  // The result has to be 0 and not a shorter message, since a request that lost its nonce would
  // only be challenged again.
  EXPECT_EQ(stun_usage_turn_create(&ch.client, &retry, small, sizeof(small), &ch.challenge,
                                   STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, 600, kUser,
                                   sizeof(kUser) - 1, kPass, sizeof(kPass) - 1,
                                   STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            0u);
  EXPECT_EQ(stun_usage_turn_create_refresh(&ch.client, &retry, small, sizeof(small),
                                           &ch.challenge, 600, kUser, sizeof(kUser) - 1, kPass,
                                           sizeof(kPass) - 1,
                                           STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            0u);
  // No transaction leaked for the failed requests: 48 more still fit.
  uint8_t buf[128];
  // Fills the agent's table of open transactions to its limit. That works only if all slots are
  // free: the first Allocate gave its slot back when the 401 was validated, and the two failed
  // requests must not have kept one. None of these requests is answered, so one leaked slot would
  // make the last pass fail.
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++) {
    StunMessage m;
    ASSERT_GT(stun_usage_turn_create(&ch.client, &m, buf, sizeof(buf), nullptr,
                                     STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, -1, nullptr, 0,
                                     nullptr, 0, STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
              0u)
        << i;
  }
}

TEST(TurnTest, RefreshOfRelayDialectsIsAnAllocate) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
  uint8_t buf[256];
  StunMessage msg;
  // No earlier answer is needed here, and the null is accepted in its place.
  ASSERT_GT(stun_usage_turn_create_refresh(&agent, &msg, buf, sizeof(buf), nullptr, 300, kUser,
                                           sizeof(kUser) - 1, kPass, sizeof(kPass) - 1,
                                           STUN_USAGE_TURN_COMPATIBILITY_GOOGLE),
            0u);
  // This dialect has no Refresh method of its own; an allocation is extended by another Allocate
  // with the new lifetime.
  EXPECT_EQ(stun_message_get_method(&msg), STUN_ALLOCATE);
  EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_LIFETIME), 300u);
  EXPECT_EQ(find32(&msg, STUN_ATTRIBUTE_MAGIC_COOKIE), 0x72C64BC6u);
}

TEST(TurnTest, CreatePermissionCarriesThePeerAndCredentials) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
  struct sockaddr_storage peer = stuntest::ip4("127.0.0.1", 61000);
  uint8_t buf[256];
  StunMessage msg;
  const uint8_t realm[] = "example.org";
  const uint8_t nonce[] = "n0nce";
  // Realm and nonce are passed as plain bytes here, where the Allocate and Refresh builders take
  // them from a stored challenge. Both are needed for the long-term key and for the server to
  // accept the request.
  ASSERT_GT(stun_usage_turn_create_permission(&agent, &msg, buf, sizeof(buf), kUser,
                                              sizeof(kUser) - 1, kPass, sizeof(kPass) - 1, realm,
                                              sizeof(realm) - 1, nonce, sizeof(nonce) - 1, &peer,
                                              STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            0u);
  EXPECT_EQ(stun_message_get_method(&msg), STUN_CREATEPERMISSION);
  struct sockaddr_storage got;
  socklen_t len = sizeof(got);
  // Reads the peer back through the matching unmasking call, so the comparison tests the address
  // itself and not its masked bytes.
  ASSERT_EQ(stun_message_find_xor_addr(&msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &got, &len), 0);
  EXPECT_EQ(stuntest::text(got), "127.0.0.1:61000");
  EXPECT_EQ(find_text(&msg, STUN_ATTRIBUTE_NONCE), "n0nce");
  EXPECT_EQ(find_text(&msg, STUN_ATTRIBUTE_REALM), "example.org");
  EXPECT_TRUE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
}

TEST(TurnTest, AllocateAnswersPerDialect) {
  // Relay and mapped address share the IP and differ in the port, 49152 against 40000, so a mix-up
  // of the two shows in the text.
  struct sockaddr_storage relay = stuntest::ip4("127.0.0.1", 49152);
  struct sockaddr_storage mapped = stuntest::ip4("127.0.0.1", 40000);
  struct sockaddr_storage alt = stuntest::ip4("127.0.0.2", 3478);
  socklen_t v4 = sizeof(struct sockaddr_in);
  struct Case {
    const char* name;
    StunUsageTurnCompatibility compat;
    StunCompatibility stun;
    int code;
    // The lambdas hold references to the addresses above, which is fine because they run inside
    // this test.
    std::function<void(StunMessage*)> add;
    StunUsageTurnReturn result;
  } cases[] = {
      {"RFC 5766 relay and mapped", STUN_USAGE_TURN_COMPATIBILITY_RFC5766,
       STUN_COMPATIBILITY_RFC5389, 0,
       [&](StunMessage* m) {
         stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &relay, v4);
         stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &mapped, v4);
         stun_message_append32(m, STUN_ATTRIBUTE_LIFETIME, 600);
         stun_message_append32(m, STUN_ATTRIBUTE_BANDWIDTH, 64);
       },
       STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS},
      {"RFC 5766 relay only", STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389, 0,
       [&](StunMessage* m) {
         stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &relay, v4);
       },
       STUN_USAGE_TURN_RETURN_RELAY_SUCCESS},
      {"RFC 5766 without relayed address", STUN_USAGE_TURN_COMPATIBILITY_RFC5766,
       STUN_COMPATIBILITY_RFC5389, 0,
       [&](StunMessage* m) {
         // The relayed address is the point of an Allocate, so an answer that has only the mapped
         // one counts as an error despite its success class.
         stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &mapped, v4);
       },
       STUN_USAGE_TURN_RETURN_ERROR},
      {"Google relay in MAPPED-ADDRESS", STUN_USAGE_TURN_COMPATIBILITY_GOOGLE,
       STUN_COMPATIBILITY_RFC3489, 0,
       [&](StunMessage* m) {
         stun_message_append_addr(m, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                  reinterpret_cast<struct sockaddr*>(&relay), v4);
         // Present but not reported: the Google row still expects RELAY_SUCCESS, the result for a
         // relayed address alone.
         stun_message_append_addr(m, STUN_ATTRIBUTE_MS_MAPPED_ADDRESS,
                                  reinterpret_cast<struct sockaddr*>(&mapped), v4);
       },
       STUN_USAGE_TURN_RETURN_RELAY_SUCCESS},
      {"MSN relay and mapped", STUN_USAGE_TURN_COMPATIBILITY_MSN, STUN_COMPATIBILITY_RFC3489, 0,
       [&](StunMessage* m) {
         // The same two attributes as in the Google row. Only the dialect passed to the reader
         // differs, and here the second address is used, so the result is MAPPED_SUCCESS.
         stun_message_append_addr(m, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                  reinterpret_cast<struct sockaddr*>(&relay), v4);
         stun_message_append_addr(m, STUN_ATTRIBUTE_MS_MAPPED_ADDRESS,
                                  reinterpret_cast<struct sockaddr*>(&mapped), v4);
       },
       STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS},
      {"alternate server", STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389, 300,
       [&](StunMessage* m) {
         // Written in the plain form, without the XOR mask used for the other RFC 5766 addresses
         // in this table.
         stun_message_append_addr(m, STUN_ATTRIBUTE_ALTERNATE_SERVER,
                                  reinterpret_cast<struct sockaddr*>(&alt), v4);
       },
       STUN_USAGE_TURN_RETURN_ALTERNATE_SERVER},
      {"437", STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389, 437, nullptr,
       STUN_USAGE_TURN_RETURN_ERROR},
  };
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.stun, 0);
    uint8_t buf[256];
    StunMessage req;
    size_t len = stun_usage_turn_create(&agent, &req, buf, sizeof(buf), nullptr,
                                        STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, -1, nullptr, 0,
                                        nullptr, 0, c.compat);
    Responder server(c.stun);
    ASSERT_TRUE(server.answer(buf, len, c.code, c.add)) << c.name;
    struct sockaddr_storage r, m, a;
    // Capacities on the way in, so they are declared inside the loop and start at full size for
    // each row.
    socklen_t rl = sizeof(r), ml = sizeof(m), al = sizeof(a);
    uint32_t lifetime = 0, bandwidth = 0;
    // Bandwidth comes before lifetime in the argument list. Both are uint32_t pointers, so the
    // compiler would not notice a swap; the 600 and 64 checked below would.
    EXPECT_EQ(stun_turn_process(&server.response, &r, &rl, &m, &ml, &a, &al, &bandwidth,
                                &lifetime, c.compat),
              c.result)
        << c.name;
    // Both success results promise a relayed address; only MAPPED_SUCCESS promises the mapped one
    // as well.
    if (c.result == STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS ||
        c.result == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS) {
      EXPECT_EQ(stuntest::text(r), "127.0.0.1:49152") << c.name;
    }
    if (c.result == STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS) {
      EXPECT_EQ(stuntest::text(m), "127.0.0.1:40000") << c.name;
    }
    if (c.result == STUN_USAGE_TURN_RETURN_ALTERNATE_SERVER) {
      EXPECT_EQ(stuntest::text(a), "127.0.0.2:3478");
    }
    // Wrapped in std::string because comparing the two char pointers would compare addresses and
    // not text. Only this row sends both values.
    if (std::string(c.name) == "RFC 5766 relay and mapped") {
      EXPECT_EQ(lifetime, 600u);
      EXPECT_EQ(bandwidth, 64u);
    }
  }
}

TEST(TurnTest, RefreshAnswers) {
  struct Case {
    const char* name;
    StunUsageTurnCompatibility compat;
    StunCompatibility stun;
    // The request is built with this method directly instead of by the refresh builder, which lets
    // the second row pair the RFC 5766 reader with an answer to an Allocate.
    StunMethod method;
    int code;
    StunUsageTurnReturn result;
  } cases[] = {
      {"RFC 5766 Refresh", STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389,
       STUN_REFRESH, 0, STUN_USAGE_TURN_RETURN_RELAY_SUCCESS},
      {"RFC 5766 answer to an Allocate", STUN_USAGE_TURN_COMPATIBILITY_RFC5766,
       STUN_COMPATIBILITY_RFC5389, STUN_ALLOCATE, 0, STUN_USAGE_TURN_RETURN_INVALID},
      {"RFC 5766 438", STUN_USAGE_TURN_COMPATIBILITY_RFC5766, STUN_COMPATIBILITY_RFC5389,
       STUN_REFRESH, 438, STUN_USAGE_TURN_RETURN_ERROR},
      {"Google Allocate", STUN_USAGE_TURN_COMPATIBILITY_GOOGLE, STUN_COMPATIBILITY_RFC3489,
       STUN_ALLOCATE, 0, STUN_USAGE_TURN_RETURN_RELAY_SUCCESS},
  };
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.stun, 0);
    uint8_t buf[256];
    StunMessage req;
    ASSERT_TRUE(stun_agent_init_request(&agent, &req, buf, sizeof(buf), c.method));
    size_t len = stun_agent_finish_message(&agent, &req, nullptr, 0);
    Responder server(c.stun);
    // LIFETIME goes into each answer, even the refused ones, so the result of a row depends on
    // dialect, method and code and not on a missing value.
    ASSERT_TRUE(server.answer(buf, len, c.code, [](StunMessage* m) {
      stun_message_append32(m, STUN_ATTRIBUTE_LIFETIME, 321);
    }));
    uint32_t lifetime = 0;
    // A success response to an Allocate is INVALID for RFC 5766, where Refresh has its own method,
    // but is the expected answer in the Google dialect.
    EXPECT_EQ(stun_turn_refresh_process(&server.response, &lifetime, c.compat), c.result) << c.name;
    if (c.result == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS) {
      // 321 differs from the starting 0, so a match means that the value was read from the answer.
      EXPECT_EQ(lifetime, 321u) << c.name;
    }
  }
}

}  // namespace
}  // namespace turn_test
