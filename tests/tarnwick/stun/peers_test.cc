// The STUN layer against real servers on loopback: coturn (classic and RFC
// 5389 Binding, RFC 5766 Allocate/Refresh with long-term credentials) and
// stund (classic Binding), driven by a small client on the main loop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <random>
#include <string>

#include "stun/usages/bind.h"
#include "stun/usages/turn.h"
#include "stun_loop_client.h"
#include "stun_test_support.h"
#include "support/coturn_server.h"
#include "support/peer_process.h"

namespace {

using stuntest::StunLoopClient;
using testsupport::PeerProcess;
using testsupport::TempDir;

using Coturn = testsupport::CoturnServer;
const char* const kUser = Coturn::kUser;
const char* const kPassword = Coturn::kPassword;

// Whether a UDP socket of ours can take the address (false while another
// socket holds it).
bool can_bind(const struct sockaddr_storage& addr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  bool ok = bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(struct sockaddr_in)) == 0;
  close(fd);
  return ok;
}

std::string mapped_of(StunMessage* msg) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  if (stun_bind_process(msg, &addr, &len, nullptr, nullptr) != STUN_USAGE_BIND_RETURN_SUCCESS) {
    return "no mapped address";
  }
  return stuntest::text(addr);
}

TEST(PeersTest, CoturnAnswersClassicAndRfc5389Binding) {
  Coturn coturn;
  ASSERT_TRUE(coturn.started()) << coturn.log();
  struct Case {
    const char* name;
    StunCompatibility compat;
    unsigned int flags;
    bool cookie;
  } cases[] = {
      {"classic", STUN_COMPATIBILITY_RFC3489, 0, false},
      {"RFC 5389 with FINGERPRINT", STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_USE_FINGERPRINT,
       true},
  };
  StunLoopClient client;
  for (const Case& c : cases) {
    StunAgent agent;
    stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, c.compat, c.flags);
    uint8_t buf[STUN_REQUEST_BUFFER_SIZE];
    StunMessage req;
    size_t len = stun_bind_create(&agent, &req, buf, sizeof(buf));
    ASSERT_GT(len, 0u);
    const StunLoopClient::Result& r = client.exchange(&agent, buf, len, coturn.port());
    ASSERT_TRUE(r.answered) << c.name << "\n" << coturn.log();
    StunMessage resp = r.msg;
    EXPECT_EQ(stun_message_has_cookie(&resp), c.cookie) << c.name;
    // Validation required and checked the FINGERPRINT for the RFC 5389 agent.
    EXPECT_EQ(stun_message_has_attribute(&resp, STUN_ATTRIBUTE_FINGERPRINT), c.cookie) << c.name;
    EXPECT_EQ(mapped_of(&resp), "127.0.0.1:" + std::to_string(client.port())) << c.name;
  }
}

TEST(PeersTest, StundAnswersClassicBinding) {
  std::string program = testsupport::findProgram("stund");
  ASSERT_FALSE(program.empty()) << "stun-server is installed by scripts/setup";
  TempDir dir;
  int port = testsupport::pickFreePort(SOCK_DGRAM);
  int alt_port = testsupport::pickFreePort(SOCK_DGRAM);
  PeerProcess stund;
  ASSERT_TRUE(stund.start({program, "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                           std::to_string(port), "-o", std::to_string(alt_port)},
                          dir.path() + "/stund.log"));
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
  uint8_t buf[STUN_REQUEST_BUFFER_SIZE];
  StunMessage req;
  size_t len = stun_bind_create(&agent, &req, buf, sizeof(buf));
  StunLoopClient client;
  // stund has no TCP port to wait on; the retransmissions cover its start.
  const StunLoopClient::Result& r =
      client.exchange(&agent, buf, len, static_cast<uint16_t>(port), "127.0.0.1", 200, 6);
  ASSERT_TRUE(r.answered) << stund.log();
  StunMessage resp = r.msg;
  EXPECT_FALSE(stun_message_has_cookie(&resp));
  EXPECT_EQ(mapped_of(&resp), "127.0.0.1:" + std::to_string(client.port()));
}

// An RFC 5766 client of one coturn on the loop client's socket.
class TurnClient {
 public:
  explicit TurnClient(const Coturn& server) : server_(server) {
    stun_agent_init(&agent_, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT);
  }

  // The validated answer, kept with its bytes; answered false on time-out.
  struct Answer {
    bool answered = false;
    std::vector<uint8_t> bytes;
    StunMessage msg;
    int error_code() {
      int code = 0;
      return stun_message_find_error(&msg, &code) == STUN_MESSAGE_RETURN_SUCCESS ? code : 0;
    }
  };

  // An Allocate; previous is the answer that asked for credentials.
  Answer allocate(Answer* previous) {
    StunMessage req;
    size_t len = stun_usage_turn_create(&agent_, &req, buf_, sizeof(buf_),
                                        previous ? &previous->msg : nullptr,
                                        STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, 600, user(),
                                        strlen(kUser), password(), strlen(kPassword),
                                        STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    EXPECT_GT(len, 0u);
    return send(len);
  }

  Answer refresh(Answer* previous, int32_t lifetime) {
    StunMessage req;
    size_t len = stun_usage_turn_create_refresh(&agent_, &req, buf_, sizeof(buf_), &previous->msg,
                                                lifetime, user(), strlen(kUser), password(),
                                                strlen(kPassword),
                                                STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    EXPECT_GT(len, 0u);
    return send(len);
  }

  uint16_t port() const { return client_.port(); }

 private:
  static const uint8_t* user() { return reinterpret_cast<const uint8_t*>(kUser); }
  static const uint8_t* password() { return reinterpret_cast<const uint8_t*>(kPassword); }

  Answer send(size_t len) {
    const StunLoopClient::Result& r = client_.exchange(&agent_, buf_, len, server_.port());
    Answer a;
    a.answered = r.answered;
    a.bytes = r.bytes;
    a.msg = r.msg;
    a.msg.buffer = a.bytes.data();
    return a;
  }

  const Coturn& server_;
  StunAgent agent_;
  StunLoopClient client_;
  uint8_t buf_[STUN_REQUEST_BUFFER_SIZE];
};

TEST(PeersTest, CoturnAllocateWithLongTermCredentialsThenDeallocate) {
  Coturn coturn;
  ASSERT_TRUE(coturn.started()) << coturn.log();
  TurnClient client(coturn);

  // 1. Without credentials: 401 with REALM and NONCE.
  TurnClient::Answer challenge = client.allocate(nullptr);
  ASSERT_TRUE(challenge.answered) << coturn.log();
  EXPECT_FALSE(stun_message_has_attribute(&challenge.msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  struct sockaddr_storage relay, mapped;
  socklen_t relay_len = sizeof(relay), mapped_len = sizeof(mapped);
  uint32_t lifetime = 0;
  EXPECT_EQ(stun_turn_process(&challenge.msg, &relay, &relay_len, &mapped, &mapped_len, nullptr,
                              nullptr, nullptr, &lifetime, STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            STUN_USAGE_TURN_RETURN_ERROR);
  EXPECT_EQ(challenge.error_code(), 401);
  char realm[128];
  ASSERT_EQ(stun_message_find_string(&challenge.msg, STUN_ATTRIBUTE_REALM, realm, sizeof(realm)),
            0);
  EXPECT_STREQ(realm, "example.org");
  EXPECT_TRUE(stun_message_has_attribute(&challenge.msg, STUN_ATTRIBUTE_NONCE));

  // 2. Retry with REALM and NONCE: the answer is authenticated with the
  // long-term key and carries the relayed address.
  TurnClient::Answer allocated = client.allocate(&challenge);
  ASSERT_TRUE(allocated.answered) << coturn.log();
  EXPECT_TRUE(stun_message_has_attribute(&allocated.msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY));
  relay_len = sizeof(relay);
  mapped_len = sizeof(mapped);
  ASSERT_EQ(stun_turn_process(&allocated.msg, &relay, &relay_len, &mapped, &mapped_len, nullptr,
                              nullptr, nullptr, &lifetime, STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS)
      << coturn.log();
  EXPECT_EQ(relay.ss_family, AF_INET);
  EXPECT_EQ(stuntest::text(relay).rfind("127.0.0.1:", 0), 0u) << stuntest::text(relay);
  EXPECT_EQ(stuntest::text(mapped), "127.0.0.1:" + std::to_string(client.port()));
  EXPECT_GT(lifetime, 0u);
  // While allocated, the relayed port is the server's.
  EXPECT_FALSE(can_bind(relay));

  // 3. A zero-lifetime Refresh deallocates.
  TurnClient::Answer refreshed = client.refresh(&challenge, 0);
  ASSERT_TRUE(refreshed.answered) << coturn.log();
  lifetime = 12345;
  EXPECT_EQ(stun_turn_refresh_process(&refreshed.msg, &lifetime,
                                      STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            STUN_USAGE_TURN_RETURN_RELAY_SUCCESS);
  EXPECT_EQ(lifetime, 0u);

  // 4. The server lets the relayed port go (it deletes the allocation on
  // its next tick); probing must not send anything that would renew it.
  EXPECT_TRUE(looptest::waitFor([&] { return can_bind(relay); }, std::chrono::seconds(15)))
      << "relayed port still held\n" << coturn.log();
}

// A NONCE lives 1 s here, so on a loaded machine it can go stale between
// the answer that brought it and the request that uses it. While *answer is
// such a 438, it becomes *previous (the fresh NONCE it carries) and the
// request is sent again. Moving keeps msg.buffer pointing into the bytes.
void retry_while_stale(TurnClient::Answer* previous, TurnClient::Answer* answer,
                       const std::function<TurnClient::Answer(TurnClient::Answer*)>& send) {
  for (int i = 0; i < 5 && answer->answered && answer->error_code() == 438; i++) {
    *previous = std::move(*answer);
    *answer = send(previous);
  }
}

// A stale NONCE is answered with 438 and a fresh NONCE, without
// MESSAGE-INTEGRITY; the client must see that answer to retry with it.
TEST(PeersTest, CoturnStaleNonceAnswerReachesTheClient) {
  Coturn coturn("stale-nonce=1\n");
  ASSERT_TRUE(coturn.started()) << coturn.log();
  TurnClient client(coturn);
  TurnClient::Answer challenge = client.allocate(nullptr);
  ASSERT_TRUE(challenge.answered) << coturn.log();
  TurnClient::Answer allocated = client.allocate(&challenge);
  retry_while_stale(&challenge, &allocated,
                    [&](TurnClient::Answer* fresh) { return client.allocate(fresh); });
  ASSERT_TRUE(allocated.answered) << coturn.log();
  ASSERT_EQ(allocated.error_code(), 0) << coturn.log();

  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  TurnClient::Answer stale = client.refresh(&challenge, 600);
  ASSERT_TRUE(stale.answered) << coturn.log();
  uint32_t lifetime = 0;
  EXPECT_EQ(stun_turn_refresh_process(&stale.msg, &lifetime, STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            STUN_USAGE_TURN_RETURN_ERROR);
  ASSERT_EQ(stale.error_code(), 438);
  char old_nonce[256], new_nonce[256];
  ASSERT_EQ(stun_message_find_string(&challenge.msg, STUN_ATTRIBUTE_NONCE, old_nonce,
                                     sizeof(old_nonce)), 0);
  ASSERT_EQ(stun_message_find_string(&stale.msg, STUN_ATTRIBUTE_NONCE, new_nonce,
                                     sizeof(new_nonce)), 0);
  EXPECT_STRNE(old_nonce, new_nonce);

  // Retried with the new NONCE, the refresh succeeds.
  TurnClient::Answer renewed = client.refresh(&stale, 600);
  retry_while_stale(&stale, &renewed,
                    [&](TurnClient::Answer* fresh) { return client.refresh(fresh, 600); });
  ASSERT_TRUE(renewed.answered) << coturn.log();
  EXPECT_EQ(stun_turn_refresh_process(&renewed.msg, &lifetime,
                                      STUN_USAGE_TURN_COMPATIBILITY_RFC5766),
            STUN_USAGE_TURN_RETURN_RELAY_SUCCESS)
      << renewed.error_code() << "\n" << coturn.log();
  EXPECT_EQ(lifetime, 600u);
}

}  // namespace
