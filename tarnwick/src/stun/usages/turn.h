// TURN usage: Allocate, Refresh and CreatePermission requests in the relay
// dialects, and the reading of Allocate and Refresh responses.
#ifndef TARNWICK_STUN_USAGES_TURN_H_
#define TARNWICK_STUN_USAGES_TURN_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "tarnwick/stun/stunagent.h"

typedef enum {
  STUN_USAGE_TURN_COMPATIBILITY_DRAFT9 = 0,
  STUN_USAGE_TURN_COMPATIBILITY_GOOGLE = 1,
  STUN_USAGE_TURN_COMPATIBILITY_MSN = 2,
  STUN_USAGE_TURN_COMPATIBILITY_OC2007 = 3,
  STUN_USAGE_TURN_COMPATIBILITY_RFC5766 = 4
} StunUsageTurnCompatibility;

typedef enum {
  STUN_USAGE_TURN_REQUEST_PORT_NORMAL = 0,
  STUN_USAGE_TURN_REQUEST_PORT_EVEN = 1,
  STUN_USAGE_TURN_REQUEST_PORT_EVEN_AND_RESERVE = 2
} StunUsageTurnRequestPorts;

typedef enum {
  STUN_USAGE_TURN_RETURN_RELAY_SUCCESS = 0,
  STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS = 1,
  STUN_USAGE_TURN_RETURN_ERROR = 2,
  STUN_USAGE_TURN_RETURN_INVALID = 3,
  STUN_USAGE_TURN_RETURN_ALTERNATE_SERVER = 4
} StunUsageTurnReturn;

// Allocate request. previous_response is the answer that asked for
// credentials (REALM, NONCE, RESERVATION-TOKEN are copied from it) or null;
// a bandwidth or lifetime of -1 is not sent. Length or 0 (also when the
// copied attributes do not fit the buffer).
size_t stun_usage_turn_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                              size_t buffer_len, StunMessage* previous_response,
                              StunUsageTurnRequestPorts request_props, int32_t bandwidth,
                              int32_t lifetime, const uint8_t* username, size_t username_len,
                              const uint8_t* password, size_t password_len,
                              StunUsageTurnCompatibility compatibility);

size_t stun_usage_turn_create_refresh(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                      size_t buffer_len, StunMessage* previous_response,
                                      int32_t lifetime, const uint8_t* username,
                                      size_t username_len, const uint8_t* password,
                                      size_t password_len,
                                      StunUsageTurnCompatibility compatibility);

size_t stun_usage_turn_create_permission(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                         size_t buffer_len, const uint8_t* username,
                                         size_t username_len, const uint8_t* password,
                                         size_t password_len, const uint8_t* realm,
                                         size_t realm_len, const uint8_t* nonce,
                                         size_t nonce_len, const struct sockaddr_storage* peer,
                                         StunUsageTurnCompatibility compatibility);

// Reads a validated Allocate response. Address records hold their room on
// entry; bandwidth and lifetime are set only when present.
StunUsageTurnReturn stun_turn_process(StunMessage* msg, struct sockaddr_storage* relay_addr,
                                      socklen_t* relay_addrlen, struct sockaddr_storage* addr,
                                      socklen_t* addrlen,
                                      struct sockaddr_storage* alternate_server,
                                      socklen_t* alternate_server_len, uint32_t* bandwidth,
                                      uint32_t* lifetime,
                                      StunUsageTurnCompatibility compatibility);

StunUsageTurnReturn stun_turn_refresh_process(StunMessage* msg, uint32_t* lifetime,
                                              StunUsageTurnCompatibility compatibility);

#endif  // TARNWICK_STUN_USAGES_TURN_H_
