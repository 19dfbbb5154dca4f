// Which of a list's pending STUN requests a response answers. Discovery and
// relay refresh each keep their requests in a list of their own items: a
// response is first validated with the STUN agent of each item that sent on
// its socket, then matched to an item by transaction id alone.
#ifndef TARNWICK_AGENT_PENDING_REQUEST_H_
#define TARNWICK_AGENT_PENDING_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "agent/agent_priv.h"
#include "tarnwick/stun/stunmessage.h"
#include "tarnwick/util/gslist.h"

// The STUN agent of an item that sent its requests on socket for stream and
// component; null for an item that did not.
typedef StunAgent* (*PendingAgentFor)(void* item, Stream* stream, Component* component,
                                      TarnSocket* socket);

// Validates msg (buf, len) with each such item's agent in list order until
// one does not find it unmatched: that status, with *found the item.
// Otherwise STUN_VALIDATION_UNMATCHED_RESPONSE and *found null.
StunValidationStatus pending_request_validate(GSList* list, Stream* stream, Component* component,
                                              TarnSocket* socket, PendingAgentFor agent_for,
                                              StunMessage* msg, const uint8_t* buf, size_t len,
                                              void** found);

// The request an item waits on an answer for; null when it waits on none.
typedef StunMessage* (*PendingRequestOf)(void* item);

// The first item of list whose pending request has response's transaction
// id; null when none has.
void* pending_request_find(GSList* list, StunMessage* response, PendingRequestOf request_of);

#endif  // TARNWICK_AGENT_PENDING_REQUEST_H_
