// Reading of answers shared by the usages: the classification of an error
// response (unreadable, alternate server or plain error) and the mapped
// address of a success response.
#ifndef TARNWICK_STUN_USAGES_ANSWER_H_
#define TARNWICK_STUN_USAGES_ANSWER_H_

#include <sys/socket.h>

#include <cstdint>

#include "tarnwick/stun/stunmessage.h"

typedef enum {
  STUN_USAGE_ERROR_INVALID,    // no readable ERROR-CODE
  STUN_USAGE_ERROR_ALTERNATE,  // 3xx with ALTERNATE-SERVER
  STUN_USAGE_ERROR_OTHER
} StunUsageErrorKind;

// alternate_server may be null when the caller does not want the address.
StunUsageErrorKind stun_usage_read_error(StunMessage* msg, int* code,
                                         struct sockaddr_storage* alternate_server,
                                         socklen_t* alternate_server_len);

// The first 4 bytes of the transaction id (the cookie when it has one).
uint32_t transaction_prefix(const StunMessage* msg);

// With the cookie: XOR-MAPPED-ADDRESS (XORed with xor_cookie), else
// MAPPED-ADDRESS. Without it: MAPPED-ADDRESS, else XOR-MAPPED-ADDRESS XORed
// with the transaction id's first 4 bytes (or the caller's other value).
StunMessageReturn stun_usage_find_mapped(StunMessage* msg, struct sockaddr_storage* addr,
                                         socklen_t* addrlen, uint32_t xor_cookie);

#endif  // TARNWICK_STUN_USAGES_ANSWER_H_
