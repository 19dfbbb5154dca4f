#include "stun/usages/answer.h"

#include "stun/debug.h"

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
  StunMessageReturn val = stun_message_find_xor_addr_full(
      msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, addr, addrlen, xor_cookie);
  if (val != STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug(" No XOR-MAPPED-ADDRESS: %d\n", val);
    *addrlen = room;
    val = stun_message_find_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, addr, addrlen);
    if (val != STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug(" No MAPPED-ADDRESS: %d\n", val);
      return val;
    }
  }
  stun_debug(" Mapped address found!\n");
  return STUN_MESSAGE_RETURN_SUCCESS;
}
