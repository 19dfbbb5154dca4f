/*
 * Walks a caller's item list for one response, once to find whose STUN agent recognises it and
 * once to find whose request has its transaction id, with callbacks hiding the item type.
 */
#include "agent/pending_request.h"

#include <cstring>

StunValidationStatus pending_request_validate(GSList* list, Stream* stream, Component* component,
                                              TarnSocket* socket, PendingAgentFor agent_for,
                                              StunMessage* msg, const uint8_t* buf, size_t len,
                                              void** found) {
  *found = nullptr;
  for (GSList* i = list; i != nullptr; i = i->next) {
    StunAgent* stun_agent = agent_for(i->data, stream, component, socket);
    if (stun_agent == nullptr) continue;
    StunValidationStatus status = stun_agent_validate(stun_agent, msg, buf, len, nullptr, nullptr);
    tarn_debug("Validating gave %d", static_cast<int>(status));
    // Any other status ends the search, a failed validation included, so a non-null *found does
    // not mean that msg is good.
    if (status != STUN_VALIDATION_UNMATCHED_RESPONSE) {
      *found = i->data;
      return status;
    }
  }
  return STUN_VALIDATION_UNMATCHED_RESPONSE;
}

void* pending_request_find(GSList* list, StunMessage* response, PendingRequestOf request_of) {
  StunTransactionId id;
  stun_message_id(response, id);
  for (GSList* i = list; i != nullptr; i = i->next) {
    StunMessage* request = request_of(i->data);
    // An item waiting on nothing has no id to compare.
    if (request == nullptr) continue;
    StunTransactionId request_id;
    stun_message_id(request, request_id);
    if (memcmp(id, request_id, sizeof(id)) == 0) return i->data;
  }
  return nullptr;
}
