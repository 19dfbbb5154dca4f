#include "stun/usages/answer.h"

#include "tarnwick/stun/debug.h"

StunUsageErrorKind stun_usage_read_error(StunMessage* msg, int* code,
                                         struct sockaddr_storage* alternate_server,
                                         socklen_t* alternate_server_len) {
  *code = -1;
  if (stun_message_find_error(msg, code) != STUN_MESSAGE_RETURN_SUCCESS) {
    return STUN_USAGE_ERROR_INVALID;
  }
  stun_debug(" STUN error message received (code: %d)\n", *code);
  if (*code < 300 || *code > 399) return STUN_USAGE_ERROR_OTHER;
  struct sockaddr_storage unused;
  socklen_t unused_len = sizeof(unused);
  struct sockaddr_storage* out = alternate_server != nullptr ? alternate_server : &unused;
  socklen_t* out_len = alternate_server != nullptr ? alternate_server_len : &unused_len;
  if (stun_message_find_addr(msg, STUN_ATTRIBUTE_ALTERNATE_SERVER, out, out_len) ==
      STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug("Found alternate server\n");
    return STUN_USAGE_ERROR_ALTERNATE;
  }
  stun_debug(" Unexpectedly missing ALTERNATE-SERVER attribute\n");
  return STUN_USAGE_ERROR_OTHER;
}

StunMessageReturn stun_usage_find_mapped(StunMessage* msg, struct sockaddr_storage* addr,
                                         socklen_t* addrlen, uint32_t xor_cookie) {
  stun_debug("Received %u-bytes STUN message\n", static_cast<unsigned>(stun_message_length(msg)));
  socklen_t room = *addrlen;
  // Classic servers put the address in MAPPED-ADDRESS; an XOR-MAPPED-ADDRESS
  // in a message without the cookie is keyed by the transaction id instead.
  bool classic = !stun_message_has_cookie(msg);
  StunMessageReturn val;
  if (classic) {
    val = stun_message_find_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, addr, addrlen);
    if (val == STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug(" Mapped address found!\n");
      return val;
    }
    stun_debug(" No MAPPED-ADDRESS: %d\n", val);
    *addrlen = room;
    if (xor_cookie == STUN_MAGIC_COOKIE) xor_cookie = transaction_prefix(msg);
  }
  val = stun_message_find_xor_addr_full(msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, addr, addrlen,
                                        xor_cookie);
  if (val != STUN_MESSAGE_RETURN_SUCCESS && !classic) {
    stun_debug(" No XOR-MAPPED-ADDRESS: %d\n", val);
    *addrlen = room;
    val = stun_message_find_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, addr, addrlen);
  }
  if (val != STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug(" No mapped address: %d\n", val);
    return val;
  }
  stun_debug(" Mapped address found!\n");
  return STUN_MESSAGE_RETURN_SUCCESS;
}

uint32_t transaction_prefix(const StunMessage* msg) {
  StunTransactionId id;
  stun_message_id(msg, id);
  return (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) | (uint32_t{id[2]} << 8) | id[3];
}
