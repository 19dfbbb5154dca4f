#include "stun/usages/bind.h"

#include "stun/usages/answer.h"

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
      int code;
      switch (stun_usage_read_error(msg, &code, alternate_server, alternate_server_len)) {
        case STUN_USAGE_ERROR_INVALID:
          return STUN_USAGE_BIND_RETURN_INVALID;
        case STUN_USAGE_ERROR_ALTERNATE:
          return STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER;
        default:
          return STUN_USAGE_BIND_RETURN_ERROR;
      }
    }
    case STUN_RESPONSE:
      break;
  }
  if (stun_usage_find_mapped(msg, addr, addrlen, STUN_MAGIC_COOKIE) !=
      STUN_MESSAGE_RETURN_SUCCESS) {
    return STUN_USAGE_BIND_RETURN_ERROR;
  }
  return STUN_USAGE_BIND_RETURN_SUCCESS;
}
