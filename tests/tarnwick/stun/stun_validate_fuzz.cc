// Fuzzes the length check and validation of received bytes in every
// dialect, then reads every typed attribute of what validated and hands it
// to the usages that read answers or answer checks.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarnwick/stun/debug.h"
#include "tarnwick/stun/stunagent.h"
#include "tarnwick/stun/stunmessage.h"
#include "stun/usages/bind.h"
#include "tarnwick/stun/usages/ice.h"
#include "stun/usages/turn.h"

namespace {

// Drives the STUN parser with arbitrary datagrams, looking for bad memory accesses rather than
// wrong answers, so most results are ignored. The first input byte picks the agent's dialect,
// flags and attribute list, and the rest is the message. A request sharing the message's method
// and id is finished first, then the message is validated, with this callback supplying the
// password. What parses well enough goes through read_everything() and run_usages(), and requests
// also get an error reply built.
bool validater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** password,
               size_t* password_len, void*) {
  // Static because the caller receives a pointer to it that must outlive this call.
  static char key[] = "VOkJxbRl1RmTxUk/WvJxBt";
  *password = reinterpret_cast<uint8_t*>(key);
  *password_len = sizeof(key) - 1;
  // Whatever the username, the same password is offered.
  return true;
}

void read_everything(StunMessage* msg) {
  static const StunAttribute kAddrs[] = {
      STUN_ATTRIBUTE_MAPPED_ADDRESS, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
      STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, STUN_ATTRIBUTE_ALTERNATE_SERVER,
      STUN_ATTRIBUTE_XOR_PEER_ADDRESS};
  // Both decoders run on each type, whichever of the two encodings it really uses.
  for (StunAttribute a : kAddrs) {
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    stun_message_find_addr(msg, a, &ss, &len);
    // The length is both input and output, so it goes back to full capacity before each reuse.
    len = sizeof(ss);
    stun_message_find_xor_addr(msg, a, &ss, &len);
  }
  uint32_t v32;
  uint64_t v64;
  int code;
  // Shorter than a REALM can be, so strings that do not fit are tried too.
  char text[64];
  stun_message_find32(msg, STUN_ATTRIBUTE_PRIORITY, &v32);
  stun_message_find64(msg, STUN_ATTRIBUTE_ICE_CONTROLLING, &v64);
  stun_message_find_error(msg, &code);
  stun_message_find_flag(msg, STUN_ATTRIBUTE_USE_CANDIDATE);
  stun_message_find_string(msg, STUN_ATTRIBUTE_REALM, text, sizeof(text));
  uint16_t len;
  stun_message_find(msg, STUN_ATTRIBUTE_FINGERPRINT, &len);
}

void run_usages(StunAgent* agent, StunMessage* msg, uint8_t choice) {
  struct sockaddr_storage a, b, c;
  socklen_t al = sizeof(a), bl = sizeof(b), cl = sizeof(c);
  uint32_t bandwidth, lifetime;
  stun_bind_process(msg, &a, &al, &b, &bl);
  al = sizeof(a);
  stun_usage_ice_conncheck_process(msg, &a, &al, static_cast<StunUsageIceCompatibility>(choice & 3));
  al = sizeof(a);
  bl = sizeof(b);
  // The modulo keeps the value within 0 to 4, while the ICE dialect takes the low two bits, 0 to
  // 3.
  StunUsageTurnCompatibility turn = static_cast<StunUsageTurnCompatibility>(choice % 5);
  stun_turn_process(msg, &a, &al, &b, &bl, &c, &cl, &bandwidth, &lifetime, turn);
  stun_turn_refresh_process(msg, &lifetime, turn);
  stun_usage_ice_conncheck_priority(msg);
  stun_usage_ice_conncheck_use_candidate(msg);
  // Only a request can be answered, so replies are built for that class alone.
  if (stun_message_get_class(msg) == STUN_REQUEST) {
    uint8_t out[1300];
    StunMessage reply;
    size_t len = sizeof(out);
    struct sockaddr_storage src;
    memset(&src, 0, sizeof(src));
    src.ss_family = AF_INET;
    bool control = choice & 0x20;
    stun_usage_ice_conncheck_create_reply(agent, msg, &reply, out, &len, &src,
                                          sizeof(struct sockaddr_in), &control, 5,
                                          static_cast<StunUsageIceCompatibility>(choice & 3));
    // A follow-up Allocate copying this message's REALM, NONCE and token.
    uint8_t req[128];
    StunMessage next;
    // The copied attributes can exceed the 128 bytes of req, so running out of room is exercised
    // as well.
    stun_usage_turn_create(agent, &next, req, sizeof(req), msg, STUN_USAGE_TURN_REQUEST_PORT_NORMAL,
                           -1, 600, reinterpret_cast<const uint8_t*>("u"), 1,
                           reinterpret_cast<const uint8_t*>("p"), 1, turn);
  }
}

}  // namespace

// Bits of the first byte: 0-1 dialect, 2-3 flag set, 4 attribute list, 5 ICE role. For example
// 0x36 gives dialect 2, flag set 1, the OC2007 list and a true control flag, and 0x36 % 5 = 4 as
// the TURN dialect.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool muted = (stun_debug_disable(), true);
  (void)muted;
  // Without this, reading the choice byte would run past an empty input.
  if (size == 0) return 0;
  // The first byte chooses the agent; the rest is the datagram, copied to an
  // exact-size heap buffer so any over-read is caught.
  uint8_t choice = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  stun_message_validate_buffer_length(bytes.data(), bytes.size(), true);
  stun_message_validate_buffer_length(bytes.data(), bytes.size(), false);

  static const unsigned int kFlags[] = {
      0,
      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT,
      STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS,
      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_FORCE_VALIDATER |
          STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES,
  };
  StunAgent agent;
  stun_agent_init(&agent, (choice & 0x10) ? STUN_OC2007_KNOWN_ATTRIBUTES : STUN_ALL_KNOWN_ATTRIBUTES,
                  static_cast<StunCompatibility>(choice & 3), kFlags[(choice >> 2) & 3]);
  // An outstanding request with the datagram's id lets responses be matched.
  if (bytes.size() >= 20) {
    uint8_t req_buf[128];
    StunMessage req;
    // The method bits are interleaved with two class bits, which the masks drop before closing the
    // gaps. Type 0x0113 gives 0 | 0 | 3 = 3, and so does 0x0103, so the request gets the same
    // method whatever the datagram's class.
    if (stun_agent_init_request(&agent, &req, req_buf, sizeof(req_buf),
                                static_cast<StunMethod>(((bytes[0] & 0x3E) << 6) |
                                                        ((bytes[1] & 0xE0) >> 1) |
                                                        (bytes[1] & 0x0F)))) {
      // Replaces the cookie and transaction id, bytes 4 to 19, that init wrote. It has to come
      // before the finish call, so that the request is completed with the datagram's id.
      memcpy(req_buf + 4, bytes.data() + 4, 16);
      stun_message_append_string(&req, STUN_ATTRIBUTE_USERNAME, "user");
      // Long-term credentials derive the key from username, realm and password, so the request
      // carries the first two.
      stun_message_append_string(&req, STUN_ATTRIBUTE_REALM, "realm");
      stun_agent_finish_message(&agent, &req, reinterpret_cast<const uint8_t*>("pw"), 2);
    }
  }
  StunMessage msg;
  StunValidationStatus st =
      stun_agent_validate(&agent, &msg, bytes.data(), bytes.size(), validater, nullptr);
  // Unauthorized messages and those with unknown attributes are kept, since a server still reads
  // them to build its error reply.
  if (st == STUN_VALIDATION_SUCCESS || st == STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE ||
      st == STUN_VALIDATION_UNKNOWN_ATTRIBUTE || st == STUN_VALIDATION_UNAUTHORIZED ||
      st == STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST) {
    read_everything(&msg);
    run_usages(&agent, &msg, choice);
    if (stun_message_get_class(&msg) == STUN_REQUEST) {
      uint8_t out[256];
      StunMessage err;
      stun_agent_build_unknown_attributes_error(&agent, &err, out, sizeof(out), &msg);
    }
  }
  return 0;
}
