// A STUN agent: one dialect (compatibility), usage flags, the attribute types
// it understands, an optional SOFTWARE text and the transaction ids of the
// requests it has sent, so that responses can be matched and authenticated
// with the key of their request. The agent keeps its own copies of those
// keys, so callers may free theirs once a call returns; the record holds no
// owned pointers and may be copied by assignment (saved ids included).
// A saved id is in use from the finishing of a request until its response
// validates or the owner forgets the transaction.
#ifndef TARNWICK_STUN_STUNAGENT_H_
#define TARNWICK_STUN_STUNAGENT_H_

#include <cstddef>
#include <cstdint>

#include "tarnwick/stun/stunmessage.h"

// Room for every check of a Google-mode check list in flight at 20 ms pacing
// (a check lives about 9 s); requests beyond wait for a free id.
#define STUN_AGENT_MAX_SAVED_IDS 128
#define STUN_AGENT_MAX_UNKNOWN_ATTRIBUTES 64
// SOFTWARE written when the agent has no text of its own.
#define STUN_DEFAULT_SOFTWARE "tarnwick 1.0"
#define STUN_MAX_SOFTWARE_CHARS 128

typedef enum {
  STUN_COMPATIBILITY_RFC3489 = 0,
  STUN_COMPATIBILITY_RFC5389 = 1,
  STUN_COMPATIBILITY_WLM2009 = 2,
  STUN_COMPATIBILITY_OC2007 = 3
} StunCompatibility;

typedef enum {
  STUN_VALIDATION_SUCCESS = 0,
  STUN_VALIDATION_NOT_STUN = 1,
  STUN_VALIDATION_INCOMPLETE_STUN = 2,
  STUN_VALIDATION_BAD_REQUEST = 3,
  STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST = 4,
  STUN_VALIDATION_UNAUTHORIZED = 5,
  STUN_VALIDATION_UNMATCHED_RESPONSE = 6,
  STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE = 7,
  STUN_VALIDATION_UNKNOWN_ATTRIBUTE = 8
} StunValidationStatus;

typedef enum {
  STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS = 1 << 0,
  STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS = 1 << 1,
  STUN_AGENT_USAGE_USE_FINGERPRINT = 1 << 2,
  STUN_AGENT_USAGE_ADD_SOFTWARE = 1 << 3,
  STUN_AGENT_USAGE_IGNORE_CREDENTIALS = 1 << 4,
  STUN_AGENT_USAGE_NO_INDICATION_AUTH = 1 << 5,
  STUN_AGENT_USAGE_FORCE_VALIDATER = 1 << 6,
  STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES = 1 << 7
} StunAgentUsageFlags;

typedef struct {
  StunTransactionId id;
  StunMethod method;
  bool has_key;
  uint8_t key[STUN_MAX_KEY_LENGTH];
  size_t key_len;
  uint8_t long_term_key[STUN_LONG_TERM_KEY_LENGTH];
  bool long_term_valid;
  bool valid;  // in use
} StunAgentSavedId;

struct stun_agent_t {
  StunCompatibility compatibility;
  StunAgentSavedId sent_ids[STUN_AGENT_MAX_SAVED_IDS];
  const uint16_t* known_attributes;  // zero-terminated, constant data
  unsigned int usage_flags;
  const char* software_attribute;  // not owned; null for none
};

// Zero-terminated known-attribute lists.
extern const uint16_t STUN_ALL_KNOWN_ATTRIBUTES[];
extern const uint16_t STUN_OC2007_KNOWN_ATTRIBUTES[];

// Returns the key for a USERNAME value through password/password_len, or
// FALSE to refuse it. The key need stay valid only until the call returns.
typedef bool (*StunMessageIntegrityValidate)(StunAgent* agent, StunMessage* message,
                                             uint8_t* username, uint16_t username_len,
                                             uint8_t** password, size_t* password_len,
                                             void* user_data);

void stun_agent_init(StunAgent* agent, const uint16_t* known_attributes,
                     StunCompatibility compatibility, unsigned int usage_flags);
void stun_agent_set_software(StunAgent* agent, const char* software);

bool stun_agent_init_request(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                             size_t buffer_len, StunMethod m);
bool stun_agent_init_indication(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                size_t buffer_len, StunMethod m);
bool stun_agent_init_response(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                              size_t buffer_len, const StunMessage* request);
bool stun_agent_init_error(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                           size_t buffer_len, const StunMessage* request, StunError err);

// Completes the message (MESSAGE-INTEGRITY, FINGERPRINT) and returns its
// length, 0 on failure. A request is recorded among the saved ids.
size_t stun_agent_finish_message(StunAgent* agent, StunMessage* msg, const uint8_t* key,
                                 size_t key_len);

StunValidationStatus stun_agent_validate(StunAgent* agent, StunMessage* msg,
                                         const uint8_t* buffer, size_t buffer_len,
                                         StunMessageIntegrityValidate validater,
                                         void* validater_data);

bool stun_agent_forget_transaction(StunAgent* agent, const StunTransactionId id);

// Saved ids not in use: requests that can still be finished now.
unsigned int stun_agent_free_ids(const StunAgent* agent);

// Builds a 420 error response listing the request's unknown mandatory
// attributes; returns its length, 0 on failure.
size_t stun_agent_build_unknown_attributes_error(StunAgent* agent, StunMessage* msg,
                                                 uint8_t* buffer, size_t buffer_len,
                                                 const StunMessage* request);

#endif  // TARNWICK_STUN_STUNAGENT_H_
