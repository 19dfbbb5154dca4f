// Binding usage: the request and keep-alive indication of server-reflexive
// discovery, and the reading of a Binding response (mapped address or
// alternate server).
#ifndef TARNWICK_STUN_USAGES_BIND_H_
#define TARNWICK_STUN_USAGES_BIND_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "tarnwick/stun/stunagent.h"

typedef enum {
  STUN_USAGE_BIND_RETURN_SUCCESS = 0,
  STUN_USAGE_BIND_RETURN_ERROR = 1,
  STUN_USAGE_BIND_RETURN_INVALID = 2,
  STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER = 3
} StunUsageBindReturn;

// A Binding request without credentials; its length or 0.
size_t stun_bind_create(StunAgent* agent, StunMessage* msg, uint8_t* buffer, size_t buffer_len);
// A Binding indication without credentials; its length or 0.
size_t stun_bind_keepalive(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                           size_t buffer_len);
// Reads a validated Binding response. *addrlen and *alternate_server_len
// hold the room of the records on entry.
StunUsageBindReturn stun_bind_process(StunMessage* msg, struct sockaddr_storage* addr,
                                      socklen_t* addrlen,
                                      struct sockaddr_storage* alternate_server,
                                      socklen_t* alternate_server_len);

#endif  // TARNWICK_STUN_USAGES_BIND_H_
