#include "tarnwick/stun/usages/ice.h"

#include <cstring>
#include <vector>

#include "tarnwick/stun/debug.h"
#include "stun/usages/answer.h"

namespace {

StunUsageIceReturn error_reply(StunAgent* agent, StunMessage* req, StunMessage* msg,
                               uint8_t* buf, size_t* plen, StunError code) {
  size_t room = *plen;
  *plen = 0;
  stun_debug("STUN Error Reply (buffer size: %u)...\n", static_cast<unsigned>(room));
  if (!stun_agent_init_error(agent, msg, buf, room, req, code)) {
    stun_debug("Unable to create response\n");
    return STUN_USAGE_ICE_RETURN_ERROR;
  }
  size_t len = stun_agent_finish_message(agent, msg, nullptr, 0);
  if (len == 0) return STUN_USAGE_ICE_RETURN_MEMORY_ERROR;
  *plen = len;
  stun_debug(" Error response (%u) of %u bytes\n", static_cast<unsigned>(code),
             static_cast<unsigned>(len));
  return STUN_USAGE_ICE_RETURN_SUCCESS;
}

StunUsageIceReturn append_failure(StunMessageReturn val) {
  stun_debug(" Fatal error formatting Response: %d\n", val);
  switch (val) {
    case STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE:
      return STUN_USAGE_ICE_RETURN_MEMORY_ERROR;
    case STUN_MESSAGE_RETURN_INVALID:
    case STUN_MESSAGE_RETURN_UNSUPPORTED_ADDRESS:
      return STUN_USAGE_ICE_RETURN_INVALID_ADDRESS;
    default:
      return STUN_USAGE_ICE_RETURN_ERROR;
  }
}

}  // namespace

size_t stun_usage_ice_conncheck_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                       size_t buffer_len, const uint8_t* username,
                                       size_t username_len, const uint8_t* password,
                                       size_t password_len, bool cand_use, bool controlling,
                                       uint32_t priority, uint64_t tie,
                                       const char* candidate_identifier,
                                       StunUsageIceCompatibility compatibility) {
  if (!stun_agent_init_request(agent, msg, buffer, buffer_len, STUN_BINDING)) return 0;
  if (compatibility == STUN_USAGE_ICE_COMPATIBILITY_RFC5245 ||
      compatibility == STUN_USAGE_ICE_COMPATIBILITY_WLM2009) {
    if (cand_use && stun_message_append_flag(msg, STUN_ATTRIBUTE_USE_CANDIDATE) !=
                        STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
    if (stun_message_append32(msg, STUN_ATTRIBUTE_PRIORITY, priority) !=
        STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
    StunAttribute role =
        controlling ? STUN_ATTRIBUTE_ICE_CONTROLLING : STUN_ATTRIBUTE_ICE_CONTROLLED;
    if (stun_message_append64(msg, role, tie) != STUN_MESSAGE_RETURN_SUCCESS) return 0;
  }
  if (username != nullptr && username_len > 0 &&
      stun_message_append_bytes(msg, STUN_ATTRIBUTE_USERNAME, username, username_len) !=
          STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (compatibility == STUN_USAGE_ICE_COMPATIBILITY_WLM2009 && candidate_identifier != nullptr) {
    size_t id_len = strlen(candidate_identifier);
    // Zero-padded to whole words whatever the padding mode.
    size_t padded = (id_len + 3) & ~size_t{3};
    std::vector<uint8_t> value(padded, 0);
    memcpy(value.data(), candidate_identifier, id_len);
    if (stun_message_append_bytes(msg, STUN_ATTRIBUTE_CANDIDATE_IDENTIFIER, value.data(),
                                  padded) != STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
  }
  if (password == nullptr || password_len == 0) {
    return stun_agent_finish_message(agent, msg, nullptr, 0);
  }
  return stun_agent_finish_message(agent, msg, password, password_len);
}

StunUsageIceReturn stun_usage_ice_conncheck_create_reply(
    StunAgent* agent, StunMessage* req, StunMessage* msg, uint8_t* buf, size_t* plen,
    const struct sockaddr_storage* src, socklen_t srclen, bool* control, uint64_t tie,
    StunUsageIceCompatibility compatibility) {
  size_t room = *plen;
  *plen = 0;
  stun_debug("STUN Reply (buffer size = %u)...\n", static_cast<unsigned>(room));

  if (stun_message_get_class(req) != STUN_REQUEST) {
    stun_debug(" Unhandled non-request (class %u) message.\n", stun_message_get_class(req));
    return STUN_USAGE_ICE_RETURN_INVALID_REQUEST;
  }
  if (stun_message_get_method(req) != STUN_BINDING) {
    stun_debug(" Bad request (method %u) message.\n", stun_message_get_method(req));
    *plen = room;
    error_reply(agent, req, msg, buf, plen, STUN_ERROR_BAD_REQUEST);
    return STUN_USAGE_ICE_RETURN_INVALID_METHOD;
  }

  // Role conflict: the peer claims the role we hold.
  uint64_t q;
  StunAttribute same_role =
      *control ? STUN_ATTRIBUTE_ICE_CONTROLLING : STUN_ATTRIBUTE_ICE_CONTROLLED;
  StunUsageIceReturn ret = STUN_USAGE_ICE_RETURN_SUCCESS;
  if (stun_message_find64(req, same_role, &q) != STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug("STUN Role not specified by peer!\n");
  } else {
    stun_debug("STUN Role Conflict detected:\n");
    if (tie < q) {
      stun_debug(" switching role from \"controll%s\" to \"controll%s\"\n",
                 *control ? "ing" : "ed", *control ? "ed" : "ing");
      *control = !*control;
      ret = STUN_USAGE_ICE_RETURN_ROLE_CONFLICT;
    } else {
      stun_debug(" staying \"controll%s\" (sending error)\n", *control ? "ing" : "ed");
      *plen = room;
      return error_reply(agent, req, msg, buf, plen, STUN_ERROR_ROLE_CONFLICT);
    }
  }

  if (!stun_agent_init_response(agent, msg, buf, room, req)) {
    stun_debug("Unable to create response\n");
    return STUN_USAGE_ICE_RETURN_ERROR;
  }
  StunMessageReturn val;
  if (compatibility == STUN_USAGE_ICE_COMPATIBILITY_MSN) {
    val = stun_message_append_xor_addr_full(msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, src, srclen,
                                            transaction_prefix(req));
  } else if (stun_message_has_cookie(msg) &&
             compatibility != STUN_USAGE_ICE_COMPATIBILITY_GOOGLE) {
    val = stun_message_append_xor_addr(msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, src, srclen);
  } else {
    val = stun_message_append_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                   reinterpret_cast<const struct sockaddr*>(src), srclen);
  }
  if (val != STUN_MESSAGE_RETURN_SUCCESS) {
    stun_debug(" Mapped address problem: %d\n", val);
    return append_failure(val);
  }

  uint16_t username_len;
  const void* username = stun_message_find(req, STUN_ATTRIBUTE_USERNAME, &username_len);
  if (username != nullptr) {
    val = stun_message_append_bytes(msg, STUN_ATTRIBUTE_USERNAME, username, username_len);
    if (val != STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug("Error appending username: %d\n", val);
      return append_failure(val);
    }
  }

  size_t len = stun_agent_finish_message(agent, msg, nullptr, 0);
  if (len == 0) {
    stun_debug(" Fatal error formatting Response: %d\n", STUN_MESSAGE_RETURN_NOT_ENOUGH_SPACE);
    return STUN_USAGE_ICE_RETURN_MEMORY_ERROR;
  }
  *plen = len;
  stun_debug(" All done (response size: %u)\n", static_cast<unsigned>(len));
  return ret;
}

StunUsageIceReturn stun_usage_ice_conncheck_process(StunMessage* msg,
                                                    struct sockaddr_storage* addr,
                                                    socklen_t* addrlen,
                                                    StunUsageIceCompatibility compatibility) {
  if (stun_message_get_method(msg) != STUN_BINDING) return STUN_USAGE_ICE_RETURN_INVALID;
  switch (stun_message_get_class(msg)) {
    case STUN_REQUEST:
    case STUN_INDICATION:
      return STUN_USAGE_ICE_RETURN_INVALID;
    case STUN_ERROR: {
      int code = -1;
      if (stun_message_find_error(msg, &code) != STUN_MESSAGE_RETURN_SUCCESS) {
        return STUN_USAGE_ICE_RETURN_INVALID;
      }
      if (code == STUN_ERROR_ROLE_CONFLICT) return STUN_USAGE_ICE_RETURN_ROLE_CONFLICT;
      stun_debug(" STUN error message received (code: %d)\n", code);
      return STUN_USAGE_ICE_RETURN_ERROR;
    }
    case STUN_RESPONSE:
      break;
  }
  uint32_t cookie = compatibility == STUN_USAGE_ICE_COMPATIBILITY_MSN ? transaction_prefix(msg)
                                                                      : STUN_MAGIC_COOKIE;
  if (stun_usage_find_mapped(msg, addr, addrlen, cookie) != STUN_MESSAGE_RETURN_SUCCESS) {
    return STUN_USAGE_ICE_RETURN_NO_MAPPED_ADDRESS;
  }
  return STUN_USAGE_ICE_RETURN_SUCCESS;
}

uint32_t stun_usage_ice_conncheck_priority(const StunMessage* msg) {
  uint32_t value = 0;
  if (stun_message_find32(msg, STUN_ATTRIBUTE_PRIORITY, &value) != STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  return value;
}

bool stun_usage_ice_conncheck_use_candidate(const StunMessage* msg) {
  return stun_message_find_flag(msg, STUN_ATTRIBUTE_USE_CANDIDATE) == STUN_MESSAGE_RETURN_SUCCESS;
}
