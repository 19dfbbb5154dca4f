// Binding usage: the discovery request, the keep-alive and the reading of
// every kind of Binding answer.
#include <gtest/gtest.h>

#include "stun/usages/bind.h"
#include "usage_test_support.h"

namespace {

using stuntest::Responder;

// Drives the Binding usage between an agent and a Responder in memory, without a socket. A request
// built by stun_bind_create is answered by the Responder, the answer is validated by the agent
// that made the request, and stun_bind_process turns it into a result code and an address. That
// order matters because an answer is matched to a request its agent created. The sizes checked
// first are exact: a bare STUN header is 20 bytes, so a 19-byte buffer gives 0, and FINGERPRINT
// adds a 4-byte attribute header and a 4-byte value, which makes 28.
TEST(BindTest, RequestAndKeepaliveCarryNoCredentials) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
  uint8_t buf[128];
  StunMessage msg;
  ASSERT_EQ(stun_bind_create(&agent, &msg, buf, sizeof(buf)), 20u);
  EXPECT_EQ(stun_message_get_class(&msg), STUN_REQUEST);
  EXPECT_EQ(stun_message_get_method(&msg), STUN_BINDING);
  ASSERT_EQ(stun_bind_keepalive(&agent, &msg, buf, sizeof(buf)), 20u);
  EXPECT_EQ(stun_message_get_class(&msg), STUN_INDICATION);
  EXPECT_EQ(stun_bind_create(&agent, &msg, buf, 19), 0u);

  StunAgent modern;
  stun_agent_init(&modern, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_USE_FINGERPRINT);
  ASSERT_EQ(stun_bind_create(&modern, &msg, buf, sizeof(buf)), 28u);
  EXPECT_TRUE(stun_message_has_cookie(&msg));
  EXPECT_TRUE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_FINGERPRINT));
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
}

TEST(BindTest, ProcessReadsEveryKindOfAnswer) {
  struct sockaddr_storage mapped = stuntest::ip4("198.51.100.7", 40000);
  struct sockaddr_storage other = stuntest::ip4("203.0.113.9", 3478);
  socklen_t v4len = sizeof(struct sockaddr_in);
  auto xor_mapped = [&](StunMessage* m) {
    stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &mapped, v4len);
  };
  auto plain_mapped = [&](StunMessage* m) {
    stun_message_append_addr(m, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                             reinterpret_cast<struct sockaddr*>(&mapped), v4len);
  };
  // Classic servers key XOR-MAPPED-ADDRESS by the transaction id.
  auto classic_xor = [&](StunMessage* m) {
    // Reads header bytes 4 to 7 in network order, so 01 02 03 04 becomes 0x01020304. RFC 5389
    // keeps its fixed cookie there; in a classic message the same bytes belong to the transaction
    // id, so the key differs per message and has to be taken from the one being built.
    uint32_t prefix = static_cast<uint32_t>(m->buffer[4] << 24 | m->buffer[5] << 16 |
                                            m->buffer[6] << 8 | m->buffer[7]);
    stun_message_append_xor_addr_full(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &mapped, v4len,
                                      prefix);
  };
  auto both_forms = [&](StunMessage* m) {
    stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &other, v4len);
    plain_mapped(m);
  };
  auto alternate = [&](StunMessage* m) {
    stun_message_append_addr(m, STUN_ATTRIBUTE_ALTERNATE_SERVER,
                             reinterpret_cast<struct sockaddr*>(&other), v4len);
  };
  // The 300 rows show that the code needs ALTERNATE-SERVER beside it. The 400 row carries that
  // attribute as well, to show that it has no effect with another code.
  struct Case {
    const char* name;
    StunCompatibility compat;
    int code;
    std::function<void(StunMessage*)> add;
    StunUsageBindReturn result;
    const char* addr;  // mapped or alternate address expected
  } cases[] = {
      {"XOR-MAPPED-ADDRESS", STUN_COMPATIBILITY_RFC5389, 0, xor_mapped,
       STUN_USAGE_BIND_RETURN_SUCCESS, "198.51.100.7:40000"},
      {"MAPPED-ADDRESS", STUN_COMPATIBILITY_RFC3489, 0, plain_mapped,
       STUN_USAGE_BIND_RETURN_SUCCESS, "198.51.100.7:40000"},
      {"classic XOR-MAPPED-ADDRESS", STUN_COMPATIBILITY_RFC3489, 0, classic_xor,
       STUN_USAGE_BIND_RETURN_SUCCESS, "198.51.100.7:40000"},
      {"classic prefers MAPPED-ADDRESS", STUN_COMPATIBILITY_RFC3489, 0, both_forms,
       STUN_USAGE_BIND_RETURN_SUCCESS, "198.51.100.7:40000"},
      {"XOR-MAPPED-ADDRESS first with the cookie", STUN_COMPATIBILITY_RFC5389, 0, both_forms,
       STUN_USAGE_BIND_RETURN_SUCCESS, "203.0.113.9:3478"},
      {"no address", STUN_COMPATIBILITY_RFC5389, 0, nullptr, STUN_USAGE_BIND_RETURN_ERROR,
       nullptr},
      {"300 with ALTERNATE-SERVER", STUN_COMPATIBILITY_RFC5389, 300, alternate,
       STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER, "203.0.113.9:3478"},
      {"300 without ALTERNATE-SERVER", STUN_COMPATIBILITY_RFC5389, 300, nullptr,
       STUN_USAGE_BIND_RETURN_ERROR, nullptr},
      {"400", STUN_COMPATIBILITY_RFC3489, 400, alternate, STUN_USAGE_BIND_RETURN_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, 0);
    uint8_t buf[128];
    StunMessage req;
    size_t len = stun_bind_create(&agent, &req, buf, sizeof(buf));
    Responder server(c.compat);
    ASSERT_TRUE(server.answer(buf, len, c.code, c.add)) << c.name;
    StunMessage resp;
    // The agent that built the request has to do this, since it holds the transaction. No password
    // callback is needed because neither side uses credentials.
    ASSERT_EQ(stun_agent_validate(&agent, &resp, server.buf.data(), server.length(), nullptr,
                                  nullptr),
              STUN_VALIDATION_SUCCESS)
        << c.name;
    struct sockaddr_storage addr, alt;
    // The lengths go in as the capacity of the buffers, so they are set afresh for each row.
    socklen_t addrlen = sizeof(addr), altlen = sizeof(alt);
    EXPECT_EQ(stun_bind_process(&resp, &addr, &addrlen, &alt, &altlen), c.result) << c.name;
    if (c.result == STUN_USAGE_BIND_RETURN_SUCCESS) {
      // Compared only where the result promises an address; in the error rows addr is null.
      EXPECT_EQ(stuntest::text(addr), c.addr);
    }
    if (c.result == STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER) {
      EXPECT_EQ(stuntest::text(alt), c.addr);
      // The caller may not want the address.
      EXPECT_EQ(stun_bind_process(&resp, &addr, &addrlen, nullptr, nullptr), c.result);
    }
  }
}

TEST(BindTest, ProcessRefusesWhatIsNoBindingAnswer) {
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t buf[128];
  StunMessage msg;
  struct sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  ASSERT_GT(stun_bind_create(&agent, &msg, buf, sizeof(buf)), 0u);
  // The message is well formed, but it is a request, so its class rules it out before any address
  // is looked for.
  EXPECT_EQ(stun_bind_process(&msg, &addr, &len, nullptr, nullptr), STUN_USAGE_BIND_RETURN_INVALID);
  ASSERT_GT(stun_bind_keepalive(&agent, &msg, buf, sizeof(buf)), 0u);
  EXPECT_EQ(stun_bind_process(&msg, &addr, &len, nullptr, nullptr), STUN_USAGE_BIND_RETURN_INVALID);

  // An Allocate response, and an error response without ERROR-CODE.
  ASSERT_TRUE(stun_agent_init_request(&agent, &msg, buf, sizeof(buf), STUN_ALLOCATE));
  ASSERT_GT(stun_agent_finish_message(&agent, &msg, nullptr, 0), 0u);
  Responder server(STUN_COMPATIBILITY_RFC5389);
  ASSERT_TRUE(server.answer(buf, stun_message_length(&msg), 0, nullptr));
  // The class is that of a success response, so the refusal comes from the method, which the
  // answer took over from the Allocate request.
  EXPECT_EQ(stun_bind_process(&server.response, &addr, &len, nullptr, nullptr),
            STUN_USAGE_BIND_RETURN_INVALID);
  ASSERT_GT(stun_bind_create(&agent, &msg, buf, sizeof(buf)), 0u);
  ASSERT_TRUE(server.answer(buf, stun_message_length(&msg), 0, nullptr));
  // The type goes from 0x0101 to 0x0111: the first byte stays 0x01 and the 0x10 bit turns the
  // class from success to error. No ERROR-CODE was added, so there is no code to judge and the
  // result is INVALID, not ERROR.
  server.buf[1] = 0x11;  // success response becomes error response
  EXPECT_EQ(stun_bind_process(&server.response, &addr, &len, nullptr, nullptr),
            STUN_USAGE_BIND_RETURN_INVALID);
}

}  // namespace
