#include "stun/usages/bind.h"

#include "stun/debug.h"

size_t stun_bind_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer, size_t buffer_len) {
  if (!stun_agent_init_request(agent, msg, buffer, buffer_len, STUN_BINDING)) return 0;
  return stun_agent_finish_message(agent, msg, nullptr, 0);
}

size_t stun_bind_keepalive(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                           size_t buffer_len) {
  if (!stun_agent_init_indication(agent, msg, buffer, buffer_len, STUN_BINDING)) return 0;
  return stun_agent_finish_message(agent, msg, nullptr, 0);
}

StunUsageBindReturn stun_bind_process(StunMessage* msg, struct sockaddr_storage* addr,
                                      socklen_t* addrlen,
                                      struct sockaddr_storage* alternate_server,
                                      socklen_t* alternate_server_len) {
  if (stun_message_get_method(msg) != STUN_BINDING) return STUN_USAGE_BIND_RETURN_INVALID;
  switch (stun_message_get_class(msg)) {
    case STUN_REQUEST:
    case STUN_INDICATION:
      return STUN_USAGE_BIND_RETURN_INVALID;
    case STUN_ERROR: {
      int code = -1;
      if (stun_message_find_error(msg, &code) != STUN_MESSAGE_RETURN_SUCCESS) {
        return STUN_USAGE_BIND_RETURN_INVALID;
      }
      stun_debug(" STUN error message received (code: %d)\n", code);
      if (code >= 300 && code <= 399) {
        struct sockaddr_storage unused;
        socklen_t unused_len = sizeof(unused);
        struct sockaddr_storage* out = alternate_server != nullptr ? alternate_server : &unused;
        socklen_t* out_len = alternate_server != nullptr ? alternate_server_len : &unused_len;
        if (stun_message_find_addr(msg, STUN_ATTRIBUTE_ALTERNATE_SERVER, out, out_len) ==
            STUN_MESSAGE_RETURN_SUCCESS) {
          stun_debug("Found alternate server\n");
          return STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER;
        }
        stun_debug(" Unexpectedly missing ALTERNATE-SERVER attribute\n");
      }
      return STUN_USAGE_BIND_RETURN_ERROR;
    }
    case STUN_RESPONSE:
      break;
  }
  stun_debug("Received %u-bytes STUN message\n", static_cast<unsigned>(stun_message_length(msg)));
  socklen_t room = *addrlen;
  StunMessageReturn val =
      stun_message_find_xor_addr(msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, addr, addrlen);
  if (val != STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug(" No XOR-MAPPED-ADDRESS: %d\n", val);
    *addrlen = room;
    val = stun_message_find_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, addr, addrlen);
    if (val != STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug(" No MAPPED-ADDRESS: %d\n", val);
      return STUN_USAGE_BIND_RETURN_ERROR;
    }
  }
  stun_debug(" Mapped address found!\n");
  return STUN_USAGE_BIND_RETURN_SUCCESS;
}
