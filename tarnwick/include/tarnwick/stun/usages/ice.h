// ICE connectivity-check usage: the check request, the reply to a peer's
// check with the role-conflict rule, and the reading of a check response.
#ifndef TARNWICK_STUN_USAGES_ICE_H_
#define TARNWICK_STUN_USAGES_ICE_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "tarnwick/stun/stunagent.h"

typedef enum {
  STUN_USAGE_ICE_COMPATIBILITY_RFC5245 = 0,
  STUN_USAGE_ICE_COMPATIBILITY_GOOGLE = 1,
  STUN_USAGE_ICE_COMPATIBILITY_MSN = 2,
  STUN_USAGE_ICE_COMPATIBILITY_WLM2009 = 3
} StunUsageIceCompatibility;

typedef enum {
  STUN_USAGE_ICE_RETURN_SUCCESS = 0,
  STUN_USAGE_ICE_RETURN_ERROR = 1,
  STUN_USAGE_ICE_RETURN_INVALID = 2,
  STUN_USAGE_ICE_RETURN_ROLE_CONFLICT = 3,
  STUN_USAGE_ICE_RETURN_INVALID_REQUEST = 4,
  STUN_USAGE_ICE_RETURN_INVALID_METHOD = 5,
  STUN_USAGE_ICE_RETURN_MEMORY_ERROR = 6,
  STUN_USAGE_ICE_RETURN_INVALID_ADDRESS = 7,
  STUN_USAGE_ICE_RETURN_NO_MAPPED_ADDRESS = 8
} StunUsageIceReturn;

// A check request; its length or 0. candidate_identifier (WLM2009) may be
// null; no MESSAGE-INTEGRITY without a password.
size_t stun_usage_ice_conncheck_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                       size_t buffer_len, const uint8_t* username,
                                       size_t username_len, const uint8_t* password,
                                       size_t password_len, bool cand_use, bool controlling,
                                       uint32_t priority, uint64_t tie,
                                       const char* candidate_identifier,
                                       StunUsageIceCompatibility compatibility);

// Answers a validated check request. *plen holds the buffer room on entry
// and the response length (0 for none) on return; *control is switched on a
// role conflict the agent loses.
StunUsageIceReturn stun_usage_ice_conncheck_create_reply(
    StunAgent* agent, StunMessage* req, StunMessage* msg, uint8_t* buf, size_t* plen,
    const struct sockaddr_storage* src, socklen_t srclen, bool* control, uint64_t tie,
    StunUsageIceCompatibility compatibility);

StunUsageIceReturn stun_usage_ice_conncheck_process(StunMessage* msg,
                                                    struct sockaddr_storage* addr,
                                                    socklen_t* addrlen,
                                                    StunUsageIceCompatibility compatibility);

// PRIORITY of a check (0 when absent) and whether it carries USE-CANDIDATE.
uint32_t stun_usage_ice_conncheck_priority(const StunMessage* msg);
bool stun_usage_ice_conncheck_use_candidate(const StunMessage* msg);

#endif  // TARNWICK_STUN_USAGES_ICE_H_
