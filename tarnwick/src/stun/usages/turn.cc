#include "stun/usages/turn.h"

#include <netinet/in.h>

#include "tarnwick/stun/debug.h"
#include "stun/usages/answer.h"

namespace {

#define TURN_REQUESTED_TRANSPORT_UDP 0x11000000u

bool standard(StunUsageTurnCompatibility c) {
  return c == STUN_USAGE_TURN_COMPATIBILITY_DRAFT9 || c == STUN_USAGE_TURN_COMPATIBILITY_RFC5766;
}

// Copies an attribute of the previous response; FALSE only when present
// and it does not fit.
bool copy_attribute(StunMessage* msg, StunMessage* previous, StunAttribute type) {
  if (previous == nullptr) return true;
  uint16_t len;
  const void* value = stun_message_find(previous, type, &len);
  if (value == nullptr) return true;
  return stun_message_append_bytes(msg, type, value, len) == STUN_MESSAGE_RETURN_SUCCESS;
}

bool append_username(StunMessage* msg, const uint8_t* username, size_t username_len) {
  if (username == nullptr || username_len == 0) return true;
  return stun_message_append_bytes(msg, STUN_ATTRIBUTE_USERNAME, username, username_len) ==
         STUN_MESSAGE_RETURN_SUCCESS;
}

size_t finish(StunAgent* agent, StunMessage* msg, const uint8_t* password, size_t password_len) {
  if (password == nullptr || password_len == 0) return stun_agent_finish_message(agent, msg, nullptr, 0);
  return stun_agent_finish_message(agent, msg, password, password_len);
}

// Reads an error response: invalid, alternate server or error.
StunUsageTurnReturn process_error(StunMessage* msg, struct sockaddr_storage* alternate_server,
                                  socklen_t* alternate_server_len) {
  int code;
  switch (stun_usage_read_error(msg, &code, alternate_server, alternate_server_len)) {
    case STUN_USAGE_ERROR_INVALID:
      return STUN_USAGE_TURN_RETURN_INVALID;
    case STUN_USAGE_ERROR_ALTERNATE:
      return STUN_USAGE_TURN_RETURN_ALTERNATE_SERVER;
    default:
      return STUN_USAGE_TURN_RETURN_ERROR;
  }
}

}  // namespace

size_t stun_usage_turn_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                              size_t buffer_len, StunMessage* previous_response,
                              StunUsageTurnRequestPorts request_props, int32_t bandwidth,
                              int32_t lifetime, const uint8_t* username, size_t username_len,
                              const uint8_t* password, size_t password_len,
                              StunUsageTurnCompatibility compatibility) {
  if (!stun_agent_init_request(agent, msg, buffer, buffer_len, STUN_ALLOCATE)) return 0;
  if (standard(compatibility)) {
    if (stun_message_append32(msg, STUN_ATTRIBUTE_REQUESTED_TRANSPORT,
                              TURN_REQUESTED_TRANSPORT_UDP) != STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
    if (bandwidth >= 0 &&
        stun_message_append32(msg, STUN_ATTRIBUTE_BANDWIDTH, static_cast<uint32_t>(bandwidth)) !=
            STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
  } else {
    if (stun_message_append32(msg, STUN_ATTRIBUTE_MAGIC_COOKIE, TURN_MAGIC_COOKIE) !=
        STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
    if (compatibility == STUN_USAGE_TURN_COMPATIBILITY_OC2007 &&
        stun_message_append32(msg, STUN_ATTRIBUTE_MS_VERSION, 1) != STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
  }
  if (lifetime >= 0 &&
      stun_message_append32(msg, STUN_ATTRIBUTE_LIFETIME, static_cast<uint32_t>(lifetime)) !=
          STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (standard(compatibility) && request_props != STUN_USAGE_TURN_REQUEST_PORT_NORMAL) {
    uint32_t props = request_props == STUN_USAGE_TURN_REQUEST_PORT_EVEN_AND_RESERVE
                         ? 0xC0000000u
                         : 0x80000000u;
    if (stun_message_append32(msg, STUN_ATTRIBUTE_REQUESTED_PORT_PROPS, props) !=
        STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
  }
  if (!copy_attribute(msg, previous_response, STUN_ATTRIBUTE_REALM) ||
      !copy_attribute(msg, previous_response, STUN_ATTRIBUTE_NONCE) ||
      !copy_attribute(msg, previous_response, STUN_ATTRIBUTE_RESERVATION_TOKEN) ||
      !append_username(msg, username, username_len)) {
    return 0;
  }
  return finish(agent, msg, password, password_len);
}

size_t stun_usage_turn_create_refresh(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                      size_t buffer_len, StunMessage* previous_response,
                                      int32_t lifetime, const uint8_t* username,
                                      size_t username_len, const uint8_t* password,
                                      size_t password_len,
                                      StunUsageTurnCompatibility compatibility) {
  if (!standard(compatibility)) {
    return stun_usage_turn_create(agent, msg, buffer, buffer_len, previous_response,
                                  STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, lifetime, username,
                                  username_len, password, password_len, compatibility);
  }
  if (!stun_agent_init_request(agent, msg, buffer, buffer_len, STUN_REFRESH)) return 0;
  if (lifetime >= 0 &&
      stun_message_append32(msg, STUN_ATTRIBUTE_LIFETIME, static_cast<uint32_t>(lifetime)) !=
          STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (!copy_attribute(msg, previous_response, STUN_ATTRIBUTE_REALM) ||
      !copy_attribute(msg, previous_response, STUN_ATTRIBUTE_NONCE) ||
      !append_username(msg, username, username_len)) {
    return 0;
  }
  return finish(agent, msg, password, password_len);
}

size_t stun_usage_turn_create_permission(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                         size_t buffer_len, const uint8_t* username,
                                         size_t username_len, const uint8_t* password,
                                         size_t password_len, const uint8_t* realm,
                                         size_t realm_len, const uint8_t* nonce,
                                         size_t nonce_len, const struct sockaddr_storage* peer,
                                         StunUsageTurnCompatibility compatibility) {
  (void)compatibility;
  if (!stun_agent_init_request(agent, msg, buffer, buffer_len, STUN_CREATEPERMISSION)) return 0;
  if (peer == nullptr) return 0;
  socklen_t peer_len = peer->ss_family == AF_INET6 ? sizeof(struct sockaddr_in6)
                                                   : sizeof(struct sockaddr_in);
  if (stun_message_append_xor_addr(msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, peer, peer_len) !=
      STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (nonce != nullptr &&
      stun_message_append_bytes(msg, STUN_ATTRIBUTE_NONCE, nonce, nonce_len) !=
          STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (realm != nullptr &&
      stun_message_append_bytes(msg, STUN_ATTRIBUTE_REALM, realm, realm_len) !=
          STUN_MESSAGE_RETURN_SUCCESS) {
    return 0;
  }
  if (!append_username(msg, username, username_len)) return 0;
  return finish(agent, msg, password, password_len);
}

StunUsageTurnReturn stun_turn_process(StunMessage* msg, struct sockaddr_storage* relay_addr,
                                      socklen_t* relay_addrlen, struct sockaddr_storage* addr,
                                      socklen_t* addrlen,
                                      struct sockaddr_storage* alternate_server,
                                      socklen_t* alternate_server_len, uint32_t* bandwidth,
                                      uint32_t* lifetime,
                                      StunUsageTurnCompatibility compatibility) {
  if (stun_message_get_method(msg) != STUN_ALLOCATE) return STUN_USAGE_TURN_RETURN_INVALID;
  switch (stun_message_get_class(msg)) {
    case STUN_REQUEST:
    case STUN_INDICATION:
      return STUN_USAGE_TURN_RETURN_INVALID;
    case STUN_ERROR:
      return process_error(msg, alternate_server, alternate_server_len);
    case STUN_RESPONSE:
      break;
  }
  stun_debug("Received %u-bytes STUN message\n", static_cast<unsigned>(stun_message_length(msg)));

  StunMessageReturn val;
  bool mapped = false;
  if (standard(compatibility)) {
    val = stun_message_find_xor_addr(msg, STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, relay_addr,
                                     relay_addrlen);
    if (val != STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug(" No RELAYED-ADDRESS: %d\n", val);
      return STUN_USAGE_TURN_RETURN_ERROR;
    }
    mapped = stun_message_find_xor_addr(msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, addr, addrlen) ==
             STUN_MESSAGE_RETURN_SUCCESS;
  } else {
    val = stun_message_find_addr(msg, STUN_ATTRIBUTE_MAPPED_ADDRESS, relay_addr, relay_addrlen);
    if (val != STUN_MESSAGE_RETURN_SUCCESS) {
      stun_debug(" No MAPPED-ADDRESS: %d\n", val);
      return STUN_USAGE_TURN_RETURN_ERROR;
    }
    if (compatibility != STUN_USAGE_TURN_COMPATIBILITY_GOOGLE) {
      mapped = stun_message_find_addr(msg, STUN_ATTRIBUTE_MS_MAPPED_ADDRESS, addr, addrlen) ==
               STUN_MESSAGE_RETURN_SUCCESS;
    }
  }
  uint32_t value;
  if (lifetime != nullptr &&
      stun_message_find32(msg, STUN_ATTRIBUTE_LIFETIME, &value) == STUN_MESSAGE_RETURN_SUCCESS) {
    *lifetime = value;
  }
  if (bandwidth != nullptr &&
      stun_message_find32(msg, STUN_ATTRIBUTE_BANDWIDTH, &value) == STUN_MESSAGE_RETURN_SUCCESS) {
    *bandwidth = value;
  }
  stun_debug(" Mapped address found!\n");
  return mapped ? STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS : STUN_USAGE_TURN_RETURN_RELAY_SUCCESS;
}

StunUsageTurnReturn stun_turn_refresh_process(StunMessage* msg, uint32_t* lifetime,
                                              StunUsageTurnCompatibility compatibility) {
  StunMethod expected = standard(compatibility) ? STUN_REFRESH : STUN_ALLOCATE;
  if (stun_message_get_method(msg) != expected) return STUN_USAGE_TURN_RETURN_INVALID;
  switch (stun_message_get_class(msg)) {
    case STUN_REQUEST:
    case STUN_INDICATION:
      return STUN_USAGE_TURN_RETURN_INVALID;
    case STUN_ERROR: {
      int code = -1;
      bool readable = stun_message_find_error(msg, &code) == STUN_MESSAGE_RETURN_SUCCESS;
      return readable ? STUN_USAGE_TURN_RETURN_ERROR : STUN_USAGE_TURN_RETURN_INVALID;
    }
    case STUN_RESPONSE:
      break;
  }
  uint32_t value;
  if (lifetime != nullptr &&
      stun_message_find32(msg, STUN_ATTRIBUTE_LIFETIME, &value) == STUN_MESSAGE_RETURN_SUCCESS) {
    *lifetime = value;
  }
  stun_debug("TURN Refresh successful!\n");
  return STUN_USAGE_TURN_RETURN_RELAY_SUCCESS;
}
