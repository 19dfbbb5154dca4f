// Connectivity-check usage: requests per dialect, replies with the
// role-conflict rule, and the reading of check answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwick/stun/usages/ice.h"
#include "usage_test_support.h"

namespace {

// Runs ICE connectivity checks between two agents in memory. make_check or a direct call builds
// the request, the receiving agent validates it, stun_usage_ice_conncheck_create_reply writes the
// answer, and the sender's agent validates that before stun_usage_ice_conncheck_process reads it.
// The steps depend on each other: a reply is built from a validated request, and an answer is
// accepted only by the agent that still holds the matching transaction. The tests vary the
// dialect, the roles and the tie-breakers, and some hand a message straight to one step to reach
// its refusals.
const uint8_t kUser[] = "rufrag:lufrag";
// Both credential arrays end in a NUL that is not part of the credential, hence the sizeof minus
// one wherever they are passed. kUser goes out as 13 bytes, which STUN pads to 16 in the message.
const uint8_t kPass[] = "remote-password-22chars";

// Sets up an agent as it is declared, so a loop can create a new pair for each row and no saved
// transaction carries over from the row before.
struct Side {
  StunAgent agent;
  explicit Side(StunCompatibility compat, unsigned int flags) {
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, compat, flags);
  }
};

// Password lookup that the receiving agent calls during validation. It ignores the username and
// hands out kPass for each request, so a check passes if it was signed with kPass. The pointer
// stays valid after the return because kPass has static storage.
bool validater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** password,
               size_t* password_len, void*) {
  *password = const_cast<uint8_t*>(kPass);
  *password_len = sizeof(kPass) - 1;
  return true;
}

// Builds a check with fixed credentials and priority, leaving the role, the tie-breaker, the
// nomination flag and the dialect to the caller. It returns the message length, or 0 if the
// message does not fit.
size_t make_check(StunAgent* agent, StunMessage* msg, uint8_t* buf, size_t size, bool use,
                  bool controlling, uint64_t tie, StunUsageIceCompatibility compat,
                  const char* cand_id = nullptr) {
  return stun_usage_ice_conncheck_create(agent, msg, buf, size, kUser, sizeof(kUser) - 1, kPass,
                                         sizeof(kPass) - 1, use, controlling, 0x6E0001FF, tie,
                                         cand_id, compat);
}

TEST(IceTest, CheckRequestAttributesPerDialect) {
  // The usage dialect and the agent's wire format are set separately: the Google and MSN dialects
  // both run on a classic RFC 3489 agent, yet the usage treats them differently elsewhere.
  struct Case {
    StunUsageIceCompatibility compat;
    StunCompatibility stun;
    bool ice_attributes;
  } cases[] = {
      {STUN_USAGE_ICE_COMPATIBILITY_RFC5245, STUN_COMPATIBILITY_RFC5389, true},
      {STUN_USAGE_ICE_COMPATIBILITY_WLM2009, STUN_COMPATIBILITY_WLM2009, true},
      {STUN_USAGE_ICE_COMPATIBILITY_GOOGLE, STUN_COMPATIBILITY_RFC3489, false},
      {STUN_USAGE_ICE_COMPATIBILITY_MSN, STUN_COMPATIBILITY_RFC3489, false},
  };
  for (const Case& c : cases) {
    Side s(c.stun, STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS);
    uint8_t buf[256];
    StunMessage msg;
    // Each row asks for nomination, the controlling role and a candidate id. An attribute missing
    // from the message was therefore left out by the dialect and not by the caller.
    ASSERT_GT(make_check(&s.agent, &msg, buf, sizeof(buf), true, true, 42, c.compat, "fnd1x"), 0u);
    uint64_t tie = 0;
    EXPECT_EQ(stun_usage_ice_conncheck_use_candidate(&msg), c.ice_attributes);
    // The priority reader gives 0 when the attribute is absent, so this one comparison covers both
    // kinds of dialect.
    EXPECT_EQ(stun_usage_ice_conncheck_priority(&msg), c.ice_attributes ? 0x6E0001FFu : 0u);
    // stun_message_find64 returns 0 when it finds the attribute, so the comparison turns its
    // status into a bool to match the table.
    EXPECT_EQ(stun_message_find64(&msg, STUN_ATTRIBUTE_ICE_CONTROLLING, &tie) == 0,
              c.ice_attributes);
    EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_ICE_CONTROLLED));
    char user[64];
    ASSERT_EQ(stun_message_find_string(&msg, STUN_ATTRIBUTE_USERNAME, user, sizeof(user)), 0);
    // Cuts the value to the 13 characters of kUser, so whatever may follow them in the buffer does
    // not count.
    EXPECT_EQ(std::string(user, sizeof(kUser) - 1), reinterpret_cast<const char*>(kUser));
    EXPECT_TRUE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
    uint16_t len = 0;
    const uint8_t* id = static_cast<const uint8_t*>(
        stun_message_find(&msg, STUN_ATTRIBUTE_CANDIDATE_IDENTIFIER, &len));
    if (c.compat == STUN_USAGE_ICE_COMPATIBILITY_WLM2009) {
      ASSERT_NE(id, nullptr);
      ASSERT_EQ(len, 8);
      // The 5 characters of the id are filled up with zeros to 8, the next multiple of four.
      // memcmp covers the zeros too, where a string comparison would stop at the first one.
      EXPECT_EQ(0, memcmp(id, "fnd1x\0\0\0", 8));
    } else {
      EXPECT_EQ(id, nullptr);
    }
  }
  // Controlled side, no password: ICE-CONTROLLED and no integrity.
  Side s(STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t buf[128];
  StunMessage msg;
  // Tie-breaker 9 differs from priority 1, so mixing up the two arguments would show in the check
  // of ICE-CONTROLLED below.
  ASSERT_GT(stun_usage_ice_conncheck_create(&s.agent, &msg, buf, sizeof(buf), kUser,
                                            sizeof(kUser) - 1, nullptr, 0, false, false, 1, 9,
                                            nullptr, STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            0u);
  uint64_t tie = 0;
  EXPECT_EQ(stun_message_find64(&msg, STUN_ATTRIBUTE_ICE_CONTROLLED, &tie), 0);
  EXPECT_EQ(tie, 9u);
  EXPECT_FALSE(stun_usage_ice_conncheck_use_candidate(&msg));
  EXPECT_FALSE(stun_message_has_attribute(&msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  // A buffer that cannot hold the attributes gives no message.
  EXPECT_EQ(make_check(&s.agent, &msg, buf, 40, true, true, 1,
                       STUN_USAGE_ICE_COMPATIBILITY_RFC5245), 0u);
}

// Both sides in RFC 5245 mode: the check goes out, is validated, answered,
// the answer validated and read back as the sender's own address.
TEST(IceTest, RoleConflictRule) {
  // The names put the answering agent first: in "controlling 5 vs controlling 7" the agent has 5
  // and the sender 7. There the agent gives way, its role turns to controlled and the sender gets
  // a normal response. With the numbers swapped the agent keeps its role and the sender gets an
  // error.
  struct Case {
    const char* name;
    bool sender_controlling;  // role the peer claims
    uint64_t sender_tie;
    bool agent_controlling;
    uint64_t agent_tie;
    // What the answering agent itself is told. It is SUCCESS even where an error goes out, because
    // the agent then keeps its role and has nothing to change.
    StunUsageIceReturn result;
    bool agent_controlling_after;
    // Class of the message sent back, which is judged apart from result.
    StunClass reply;
  } cases[] = {
      {"controlling 5 vs controlling 7", true, 7, true, 5, STUN_USAGE_ICE_RETURN_ROLE_CONFLICT,
       false, STUN_RESPONSE},
      {"controlling 7 vs controlling 5", true, 5, true, 7, STUN_USAGE_ICE_RETURN_SUCCESS, true,
       STUN_ERROR},
      {"controlled 5 vs controlled 7", false, 7, false, 5, STUN_USAGE_ICE_RETURN_ROLE_CONFLICT,
       true, STUN_RESPONSE},
      {"controlled 7 vs controlled 5", false, 5, false, 7, STUN_USAGE_ICE_RETURN_SUCCESS, false,
       STUN_ERROR},
      {"no conflict", false, 7, true, 5, STUN_USAGE_ICE_RETURN_SUCCESS, true, STUN_RESPONSE},
  };
  unsigned int flags = STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT;
  for (const Case& c : cases) {
    Side sender(STUN_COMPATIBILITY_RFC5389, flags), receiver(STUN_COMPATIBILITY_RFC5389, flags);
    uint8_t req_buf[256], resp_buf[1300];
    StunMessage req, rx_req, resp, rx_resp;
    size_t len = make_check(&sender.agent, &req, req_buf, sizeof(req_buf), false,
                            c.sender_controlling, c.sender_tie,
                            STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    ASSERT_GT(len, 0u);
    ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, validater, nullptr),
              STUN_VALIDATION_SUCCESS);
    struct sockaddr_storage src = stuntest::ip4("127.0.0.1", 50123);
    // The role is passed by pointer and may be flipped by the call, so each row works on its own
    // copy.
    bool control = c.agent_controlling;
    // Goes in as the capacity of resp_buf and comes back as the length of the reply, which is what
    // the sender then validates.
    size_t rlen = sizeof(resp_buf);
    EXPECT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf,
                                                    &rlen, &src, sizeof(struct sockaddr_in),
                                                    &control, c.agent_tie,
                                                    STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
              c.result)
        << c.name;
    EXPECT_EQ(control, c.agent_controlling_after) << c.name;
    ASSERT_GT(rlen, 0u);
    ASSERT_EQ(stun_agent_validate(&sender.agent, &rx_resp, resp_buf, rlen, nullptr, nullptr),
              STUN_VALIDATION_SUCCESS)
        << c.name;
    EXPECT_EQ(stun_message_get_class(&rx_resp), c.reply) << c.name;
    struct sockaddr_storage mapped;
    socklen_t mlen = sizeof(mapped);
    StunUsageIceReturn processed = stun_usage_ice_conncheck_process(
        &rx_resp, &mapped, &mlen, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    // A conflict is reported to one side only. If the agent gave way, the sender sees plain
    // success and its own address; if the agent held its role, the error response makes process
    // return ROLE_CONFLICT to the sender.
    if (c.reply == STUN_RESPONSE) {
      EXPECT_EQ(processed, STUN_USAGE_ICE_RETURN_SUCCESS);
      EXPECT_EQ(stuntest::text(mapped), "127.0.0.1:50123");
      EXPECT_TRUE(stun_message_has_attribute(&rx_resp, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS));
    } else {
      EXPECT_EQ(processed, STUN_USAGE_ICE_RETURN_ROLE_CONFLICT);
    }
  }
}

TEST(IceTest, MappedAddressFormPerDialect) {
  // Classic agents appear with two address forms, so the form depends on the usage dialect and
  // cannot be derived from the agent's mode.
  struct Case {
    const char* name;
    StunUsageIceCompatibility compat;
    StunCompatibility stun;
    StunAttribute carried;
  } cases[] = {
      {"Google: plain MAPPED-ADDRESS", STUN_USAGE_ICE_COMPATIBILITY_GOOGLE,
       STUN_COMPATIBILITY_RFC3489, STUN_ATTRIBUTE_MAPPED_ADDRESS},
      {"MSN: XORed with the transaction id", STUN_USAGE_ICE_COMPATIBILITY_MSN,
       STUN_COMPATIBILITY_RFC3489, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS},
      {"WLM2009: standard XOR", STUN_USAGE_ICE_COMPATIBILITY_WLM2009,
       STUN_COMPATIBILITY_WLM2009, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS},
  };
  for (const Case& c : cases) {
    unsigned int flags = STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS;
    Side sender(c.stun, flags), receiver(c.stun, flags);
    uint8_t req_buf[256], resp_buf[1300];
    StunMessage req, rx_req, resp, rx_resp;
    size_t len = make_check(&sender.agent, &req, req_buf, sizeof(req_buf), false, true, 1, c.compat);
    ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, validater, nullptr),
              STUN_VALIDATION_SUCCESS);
    // An IPv6 address makes the XOR form use its whole 16-byte key, the 4 bytes at the cookie's
    // place and the 12 after them. An IPv4 address would need only the first 4.
    struct sockaddr_storage src = stuntest::ip6("::1", 4444);
    // The sender claims the controlling role, so a controlled receiver leaves no conflict and the
    // reply is a success in each dialect.
    bool control = false;
    size_t rlen = sizeof(resp_buf);
    ASSERT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf,
                                                    &rlen, &src, sizeof(struct sockaddr_in6),
                                                    &control, 2, c.compat),
              STUN_USAGE_ICE_RETURN_SUCCESS);
    ASSERT_EQ(stun_agent_validate(&sender.agent, &rx_resp, resp_buf, rlen, nullptr, nullptr),
              STUN_VALIDATION_SUCCESS)
        << c.name;
    EXPECT_TRUE(stun_message_has_attribute(&rx_resp, c.carried)) << c.name;
    // With the check above, this shows that the XOR dialects send no plain address beside the
    // masked one.
    EXPECT_EQ(stun_message_has_attribute(&rx_resp, STUN_ATTRIBUTE_MAPPED_ADDRESS),
              c.carried == STUN_ATTRIBUTE_MAPPED_ADDRESS);
    char user[64];
    // The reply repeats the USERNAME of the request, and the sender can read it back from the
    // validated answer.
    ASSERT_EQ(stun_message_find_string(&rx_resp, STUN_ATTRIBUTE_USERNAME, user, sizeof(user)), 0);
    EXPECT_EQ(std::string(user, sizeof(kUser) - 1), reinterpret_cast<const char*>(kUser));
    struct sockaddr_storage mapped;
    socklen_t mlen = sizeof(mapped);
    // Reading needs the dialect the reply was written in, since that decides which attribute is
    // read and how it is unmasked.
    EXPECT_EQ(stun_usage_ice_conncheck_process(&rx_resp, &mapped, &mlen, c.compat),
              STUN_USAGE_ICE_RETURN_SUCCESS);
    EXPECT_EQ(stuntest::text(mapped), "[::1]:4444") << c.name;
  }
}

// The system's own mode: classic STUN agents with short-term credentials
// that ignore credentials, checks with USERNAME and no password.
TEST(IceTest, GoogleModeCheckRoundTrip) {
  unsigned int flags =
      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_IGNORE_CREDENTIALS;
  Side sender(STUN_COMPATIBILITY_RFC3489, flags), receiver(STUN_COMPATIBILITY_RFC3489, flags);
  // 32 characters are a multiple of four, so USERNAME needs no padding and the length below can be
  // exact.
  const uint8_t user[] = "0123456789abcdefFEDCBA9876543210";
  uint8_t req_buf[128], resp_buf[1300];
  StunMessage req, rx_req, resp, rx_resp;
  size_t len = stun_usage_ice_conncheck_create(&sender.agent, &req, req_buf, sizeof(req_buf),
                                               user, sizeof(user) - 1, nullptr, 0, true, true, 7,
                                               8, nullptr, STUN_USAGE_ICE_COMPATIBILITY_GOOGLE);
  // The header of 20 bytes, an attribute header of 4 and the 32-byte name make 56. The exact sum
  // proves that nomination, role and priority, though passed in, added nothing.
  ASSERT_EQ(len, 20u + 4 + 32);
  EXPECT_FALSE(stun_message_has_cookie(&req));
  EXPECT_FALSE(stun_message_has_attribute(&req, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  // Passes without a password callback or MESSAGE-INTEGRITY, because the receiver's flags tell it
  // to ignore credentials.
  ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, nullptr, nullptr),
            STUN_VALIDATION_SUCCESS);
  struct sockaddr_storage src = stuntest::ip4("127.0.0.1", 33333);
  bool control = false;
  size_t rlen = sizeof(resp_buf);
  ASSERT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf, &rlen,
                                                  &src, sizeof(struct sockaddr_in), &control, 1,
                                                  STUN_USAGE_ICE_COMPATIBILITY_GOOGLE),
            STUN_USAGE_ICE_RETURN_SUCCESS);
  // The request carries no role attribute in this dialect, so the receiver has nothing to compare
  // and its role stays as it was.
  EXPECT_FALSE(control);
  ASSERT_EQ(stun_agent_validate(&sender.agent, &rx_resp, resp_buf, rlen, nullptr, nullptr),
            STUN_VALIDATION_SUCCESS);
  EXPECT_FALSE(stun_message_has_attribute(&rx_resp, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS));
  char echoed[64];
  ASSERT_EQ(stun_message_find_string(&rx_resp, STUN_ATTRIBUTE_USERNAME, echoed, sizeof(echoed)), 0);
  EXPECT_STREQ(echoed, reinterpret_cast<const char*>(user));
  struct sockaddr_storage mapped;
  socklen_t mlen = sizeof(mapped);
  EXPECT_EQ(stun_usage_ice_conncheck_process(&rx_resp, &mapped, &mlen,
                                             STUN_USAGE_ICE_COMPATIBILITY_GOOGLE),
            STUN_USAGE_ICE_RETURN_SUCCESS);
  EXPECT_EQ(stuntest::text(mapped), "127.0.0.1:33333");
  // The answer matched its request once; a late duplicate does not.
  EXPECT_EQ(stun_agent_validate(&sender.agent, &rx_resp, resp_buf, rlen, nullptr, nullptr),
            STUN_VALIDATION_UNMATCHED_RESPONSE);
}

TEST(IceTest, ReplyFailures) {
  Side sender(STUN_COMPATIBILITY_RFC5389, 0), receiver(STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t req_buf[256], resp_buf[1300];
  StunMessage req, rx_req, resp;
  struct sockaddr_storage src = stuntest::ip4("127.0.0.1", 1);
  bool control = true;

  // An indication is no check.
  ASSERT_TRUE(stun_agent_init_indication(&sender.agent, &req, req_buf, sizeof(req_buf), STUN_BINDING));
  // The null key leaves the message unsigned, which these agents accept because they were set up
  // without credential flags.
  size_t len = stun_agent_finish_message(&sender.agent, &req, nullptr, 0);
  ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, nullptr, nullptr), 0);
  size_t rlen = sizeof(resp_buf);
  EXPECT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf, &rlen,
                                                  &src, sizeof(struct sockaddr_in), &control, 1,
                                                  STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            STUN_USAGE_ICE_RETURN_INVALID_REQUEST);
  // Length 0 tells the caller that there is nothing to send. An indication never gets an answer in
  // STUN.
  EXPECT_EQ(rlen, 0u);

  // Another method gets a 400 answer.
  ASSERT_TRUE(stun_agent_init_request(&sender.agent, &req, req_buf, sizeof(req_buf), STUN_ALLOCATE));
  len = stun_agent_finish_message(&sender.agent, &req, nullptr, 0);
  ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, nullptr, nullptr), 0);
  rlen = sizeof(resp_buf);
  EXPECT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf, &rlen,
                                                  &src, sizeof(struct sockaddr_in), &control, 1,
                                                  STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            STUN_USAGE_ICE_RETURN_INVALID_METHOD);
  // Unlike the indication, this failure still leaves a message to send, so a caller has to look at
  // the length as well as at the result.
  ASSERT_GT(rlen, 0u);
  int code = 0;
  EXPECT_EQ(stun_message_find_error(&resp, &code), 0);
  EXPECT_EQ(code, 400);

  // No room, or an address of no IP family.
  len = make_check(&sender.agent, &req, req_buf, sizeof(req_buf), false, false, 1,
                   STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
  ASSERT_EQ(stun_agent_validate(&receiver.agent, &rx_req, req_buf, len, validater, nullptr), 0);
  // 24 bytes hold the header and 4 more, while an IPv4 XOR-MAPPED-ADDRESS alone takes 12, so a
  // success reply would need at least 32.
  rlen = 24;
  EXPECT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf, &rlen,
                                                  &src, sizeof(struct sockaddr_in), &control, 1,
                                                  STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            STUN_USAGE_ICE_RETURN_MEMORY_ERROR);
  EXPECT_EQ(rlen, 0u);
  struct sockaddr_storage bad;
  memset(&bad, 0, sizeof(bad));
  // Neither IPv4 nor IPv6, so no address attribute can be written for it.
  bad.ss_family = AF_UNIX;
  // The failed call before left 0 here, so the full capacity has to be restored; otherwise this
  // call would fail for lack of room instead of for the address.
  rlen = sizeof(resp_buf);
  EXPECT_EQ(stun_usage_ice_conncheck_create_reply(&receiver.agent, &rx_req, &resp, resp_buf, &rlen,
                                                  &bad, sizeof(bad), &control, 1,
                                                  STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            STUN_USAGE_ICE_RETURN_INVALID_ADDRESS);
  EXPECT_EQ(rlen, 0u);
}

TEST(IceTest, ProcessClassifiesAnswers) {
  // Among the error codes 487 stands apart, as it asks the sender to change its role, while 400 is
  // a plain error. A success response without an address has a result of its own.
  struct Case {
    int code;  // 0: success response
    bool with_address;
    StunUsageIceReturn result;
  } cases[] = {
      {0, true, STUN_USAGE_ICE_RETURN_SUCCESS},
      {0, false, STUN_USAGE_ICE_RETURN_NO_MAPPED_ADDRESS},
      {487, false, STUN_USAGE_ICE_RETURN_ROLE_CONFLICT},
      {400, false, STUN_USAGE_ICE_RETURN_ERROR},
  };
  for (const Case& c : cases) {
    Side sender(STUN_COMPATIBILITY_RFC5389, 0);
    uint8_t buf[256];
    StunMessage req;
    size_t len = make_check(&sender.agent, &req, buf, sizeof(buf), false, true, 1,
                            STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    stuntest::Responder server(STUN_COMPATIBILITY_RFC5389);
    struct sockaddr_storage a = stuntest::ip4("10.9.8.7", 6);
    ASSERT_TRUE(server.answer(buf, len, c.code, [&](StunMessage* m) {
      if (c.with_address) {
        stun_message_append_xor_addr(m, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &a,
                                     sizeof(struct sockaddr_in));
      }
    }));
    struct sockaddr_storage mapped;
    socklen_t mlen = sizeof(mapped);
    // The answer is read without validation, since process looks only at the message it is given.
    EXPECT_EQ(stun_usage_ice_conncheck_process(&server.response, &mapped, &mlen,
                                               STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
              c.result)
        << c.code;
  }
  // A request is no answer.
  Side s(STUN_COMPATIBILITY_RFC5389, 0);
  uint8_t buf[256];
  StunMessage req;
  make_check(&s.agent, &req, buf, sizeof(buf), false, true, 1, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
  struct sockaddr_storage mapped;
  socklen_t mlen = sizeof(mapped);
  // The class is tested first: a request has no mapped address either, yet the result is INVALID
  // and not NO_MAPPED_ADDRESS.
  EXPECT_EQ(stun_usage_ice_conncheck_process(&req, &mapped, &mlen,
                                             STUN_USAGE_ICE_COMPATIBILITY_RFC5245),
            STUN_USAGE_ICE_RETURN_INVALID);
}

}  // namespace
