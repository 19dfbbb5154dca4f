/*
 * Builds, signs and checks STUN messages for an agent whose dialect and usage flags decide on
 * cookie, padding, integrity and fingerprint. An outgoing message is started in the caller's
 * buffer by an init function, filled by the caller and closed by stun_agent_finish_message, which
 * for a request also saves its id and keys in sent_ids. stun_agent_validate looks up an answer's
 * request there, takes over its keys and frees the slot once the checks pass. An unanswered
 * request keeps its slot until stun_agent_forget_transaction. Nothing here locks the agent, so
 * threads sharing one have to take turns.
 */
#include "tarnwick/stun/stunagent.h"

#include <openssl/crypto.h>

#include <cstring>

#include "tarnwick/stun/debug.h"
#include "tarnwick/stun/stunhmac.h"
#include "stun/stunrandom.h"

// Both lists end in 0, which is where collect_unknown stops. A mandatory attribute type missing
// from the agent's list is reported as unknown by validation; 0x000E, for instance, is only in the
// second list.
const uint16_t STUN_ALL_KNOWN_ATTRIBUTES[] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B,
    0x000C, 0x000D, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0};

const uint16_t STUN_OC2007_KNOWN_ATTRIBUTES[] = {0x0001, 0x0006, 0x0008, 0x0009, 0x000A,
                                                 0x000D, 0x000E, 0x000F, 0x0010, 0x0011,
                                                 0x0012, 0x0013, 0x0015, 0x0014, 0};

namespace {

inline uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The dialects whose transaction id starts with the magic cookie. SOFTWARE and FINGERPRINT are
// limited to them too, so the usage flags for these have no effect in the others.
bool uses_cookie(const StunAgent* agent) {
  return agent->compatibility == STUN_COMPATIBILITY_RFC5389 ||
         agent->compatibility == STUN_COMPATIBILITY_WLM2009;
}

bool has_padding(const StunAgent* agent) {
  return !(agent->usage_flags & STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES);
}

// Classic and Microsoft dialects pad the hashed text with zeros to 64 bytes.
bool integrity_zero_pad(const StunAgent* agent) {
  return agent->compatibility == STUN_COMPATIBILITY_RFC3489 ||
         agent->compatibility == STUN_COMPATIBILITY_OC2007 ||
         agent->compatibility == STUN_COMPATIBILITY_WLM2009;
}

// Bytes of the first max_chars UTF-8 sequences of text.
size_t utf8_prefix_len(const char* text, size_t max_chars) {
  size_t len = strlen(text);
  size_t pos = 0;
  // The lead byte alone gives the length of a sequence. Continuation bytes are not checked, and a
  // stray one counts as a character of one byte.
  for (size_t chars = 0; chars < max_chars && pos < len; chars++) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t seq = 1;
    if (c >= 0xF0 && c < 0xF8) {
      seq = 4;
    } else if (c >= 0xE0 && c < 0xF0) {
      seq = 3;
    } else if (c >= 0xC0 && c < 0xE0) {
      seq = 2;
    }
    pos += seq;
  }
  // A sequence cut off by the end of the text carries pos past it: a lone 0xE2 gives pos 3 with
  // len 1, and the result is 1.
  return pos < len ? pos : len;
}

void add_software(StunAgent* agent, StunMessage* msg) {
  if (!uses_cookie(agent)) return;
  // A text set on the agent is sent even without the usage flag; the flag alone brings in the
  // default text.
  if (agent->software_attribute == nullptr && !(agent->usage_flags & STUN_AGENT_USAGE_ADD_SOFTWARE)) {
    return;
  }
  const char* text =
      agent->software_attribute != nullptr ? agent->software_attribute : STUN_DEFAULT_SOFTWARE;
  // SOFTWARE is informative: a buffer too small for it still gets the message.
  stun_message_append_bytes(msg, STUN_ATTRIBUTE_SOFTWARE, text,
                            utf8_prefix_len(text, STUN_MAX_SOFTWARE_CHARS));
}

// msg points into the caller's buffer and copies nothing, so the buffer has to outlive it.
// Clearing the key keeps one left in a reused msg from signing or checking the new message.
void attach(StunAgent* agent, StunMessage* msg, uint8_t* buffer, size_t buffer_len) {
  msg->agent = agent;
  msg->buffer = buffer;
  msg->buffer_len = buffer_len;
  stun_message_clear_key(msg);
}

bool init_new_transaction(StunAgent* agent, StunMessage* msg, uint8_t* buffer, size_t buffer_len,
                          StunClass c, StunMethod m) {
  attach(agent, msg, buffer, buffer_len);
  if (buffer == nullptr || buffer_len < STUN_MESSAGE_HEADER_LENGTH) return false;
  StunTransactionId id;
  if (!stun_random_bytes(id, sizeof(id))) return false;
  // The cookie replaces the first four random bytes and the others stay random. In the remaining
  // dialects the whole id is random.
  if (uses_cookie(agent)) write32(id, STUN_MAGIC_COOKIE);
  return stun_message_init(msg, c, m, id);
}

// Lets stun_agent_finish_message sign the answer without being given a key: it finds has_key set
// and uses what is stored here. The long-term key comes along with its flag, so it need not be
// derived again, which an answer without USERNAME and REALM would not allow.
bool copy_request_key(StunMessage* msg, const StunMessage* request) {
  msg->has_key = request->has_key;
  msg->key_len = request->key_len;
  if (request->has_key && request->key_len > 0) memcpy(msg->key, request->key, request->key_len);
  memcpy(msg->long_term_key, request->long_term_key, sizeof(msg->long_term_key));
  msg->long_term_valid = request->long_term_valid;
  return true;
}

// A response or error response to a request: its method and transaction
// id, and the key that authenticated it.
bool init_answer(StunAgent* agent, StunMessage* msg, uint8_t* buffer, size_t buffer_len,
                 const StunMessage* request, StunClass c) {
  attach(agent, msg, buffer, buffer_len);
  // Only a request can be answered; an indication or another answer is refused. The length is
  // tested before the class, because the class is read from the header.
  if (request == nullptr || request->buffer == nullptr ||
      request->buffer_len < STUN_MESSAGE_HEADER_LENGTH ||
      stun_message_get_class(request) != STUN_REQUEST) {
    return false;
  }
  StunTransactionId id;
  stun_message_id(request, id);
  if (!stun_message_init(msg, c, stun_message_get_method(request), id)) return false;
  copy_request_key(msg, request);
  add_software(agent, msg);
  return true;
}

int free_slot(const StunAgent* agent) {
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++) {
    if (!agent->sent_ids[i].valid) return i;
  }
  return -1;
}

// Method and id both have to match, so an answer with a saved id but another method finds nothing.
// Returns -1 then.
int matching_slot(const StunAgent* agent, const StunMessage* msg) {
  StunTransactionId id;
  stun_message_id(msg, id);
  StunMethod method = stun_message_get_method(msg);
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++) {
    const StunAgentSavedId& s = agent->sent_ids[i];
    if (s.valid && s.method == method && memcmp(s.id, id, sizeof(id)) == 0) return i;
  }
  return -1;
}

// Derives the long-term key from the message's USERNAME and REALM and the
// key; FALSE when either attribute is missing or hashing fails.
bool derive_long_term_key(StunMessage* msg, const uint8_t* key, size_t key_len) {
  uint16_t realm_len, username_len;
  const uint8_t* realm =
      static_cast<const uint8_t*>(stun_message_find(msg, STUN_ATTRIBUTE_REALM, &realm_len));
  const uint8_t* username =
      static_cast<const uint8_t*>(stun_message_find(msg, STUN_ATTRIBUTE_USERNAME, &username_len));
  if (realm == nullptr || username == nullptr) return false;
  if (!stun_hash_creds(realm, realm_len, username, username_len, key, key_len,
                       msg->long_term_key)) {
    return false;
  }
  // Marks the key as ready, so later steps and the saved request reuse it instead of hashing
  // again.
  msg->long_term_valid = true;
  return true;
}

// Length value placed in the hashed header for a MESSAGE-INTEGRITY starting
// at mi_offset; message_len is the whole message's attribute length as sent.
uint16_t hashed_length(const StunAgent* agent, size_t mi_offset, size_t message_attr_len) {
  // This dialect hashes the length as sent, FINGERPRINT included; the others count only up to the
  // end of MESSAGE-INTEGRITY. With MESSAGE-INTEGRITY at offset 40 and a FINGERPRINT behind it, the
  // others hash 40 + 4 + 20 - 20 = 44 and this one 52.
  if (agent->compatibility == STUN_COMPATIBILITY_WLM2009) {
    return static_cast<uint16_t>(message_attr_len);
  }
  return static_cast<uint16_t>(mi_offset + STUN_ATTRIBUTE_HEADER_LENGTH + 20 -
                               STUN_MESSAGE_HEADER_LENGTH);
}

// Counts the mandatory attributes the agent does not know, storing up to max.
unsigned int collect_unknown(const StunAgent* agent, const StunMessage* msg, uint16_t* list,
                             unsigned int max) {
  // The count goes on past max while list keeps only the first max types, so a caller that reads
  // list has to clamp the result. With a null known_attributes every mandatory attribute counts as
  // unknown.
  unsigned int count = 0;
  size_t length = stun_message_length(msg);
  size_t offset = STUN_MESSAGE_ATTRIBUTES_POS;
  bool padding = has_padding(agent);
  // An attribute header is read only when its four bytes lie inside the message and the message
  // lies inside the buffer.
  while (offset + STUN_ATTRIBUTE_HEADER_LENGTH <= length && length <= msg->buffer_len) {
    uint16_t atype = read16(msg->buffer + offset);
    uint16_t alen = read16(msg->buffer + offset + 2);
    bool known = false;
    for (const uint16_t* k = agent->known_attributes; k != nullptr && *k != 0; k++) {
      if (*k == atype) known = true;
    }
    if (!known && stun_message_comprehension_required(atype)) {
      stun_debug("STUN unknown: attribute 0x%04x(%u bytes)\n", atype, alen);
      if (list != nullptr && count < max) list[count] = atype;
      count++;
    }
    // alen leaves out the padding: a 5-byte value moves offset by 4 + 8 = 12 with padding and by 9
    // without.
    offset += STUN_ATTRIBUTE_HEADER_LENGTH + (padding ? ((alen + 3u) & ~3u) : alen);
  }
  if (count > 0) stun_debug("STUN unknown: %u mandatory attribute(s)!\n", count);
  return count;
}

bool fingerprint_ok(const StunAgent* agent, const StunMessage* msg) {
  uint16_t len;
  const uint8_t* fp =
      static_cast<const uint8_t*>(stun_message_find(msg, STUN_ATTRIBUTE_FINGERPRINT, &len));
  if (fp == nullptr) {
    stun_debug("STUN demux error: no FINGERPRINT attribute!\n");
    return false;
  }
  // fp points at the value; the attribute starts one header earlier, and the bytes under the CRC
  // end there.
  size_t fp_offset = static_cast<size_t>(fp - msg->buffer) - STUN_ATTRIBUTE_HEADER_LENGTH;
  // The CRC covers everything before it, so it must close the message.
  if (len != 4 || fp_offset + 8 != stun_message_length(msg)) {
    stun_debug("STUN demux error: no FINGERPRINT attribute!\n");
    return false;
  }
  uint32_t expected =
      stun_fingerprint(msg->buffer, fp_offset, agent->compatibility == STUN_COMPATIBILITY_WLM2009);
  uint32_t got = read32(fp);
  if (got != expected) {
    stun_debug("STUN demux error: bad fingerprint: 0x%08x, expected: 0x%08x!\n", got, expected);
    return false;
  }
  stun_debug("STUN demux: OK!\n");
  return true;
}

// Error answers servers send without MESSAGE-INTEGRITY because they could
// not (or must not) check the request's: 400, 401 and 438 (a stale NONCE
// comes with the fresh one the retry needs).
bool is_exempt_error(const StunMessage* msg) {
  int code;
  if (stun_message_get_class(msg) != STUN_ERROR) return false;
  // An error whose code cannot be read is not exempt.
  if (stun_message_find_error(msg, &code) != STUN_MESSAGE_RETURN_SUCCESS) return false;
  return code == STUN_ERROR_BAD_REQUEST || code == STUN_ERROR_UNAUTHORIZED ||
         code == STUN_ERROR_STALE_NONCE;
}

// Checks MESSAGE-INTEGRITY with the message's key.
StunValidationStatus check_integrity(StunAgent* agent, StunMessage* msg) {
  uint16_t mi_len;
  const uint8_t* mi = static_cast<const uint8_t*>(
      stun_message_find(msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, &mi_len));
  if (mi == nullptr) {
    stun_debug("STUN auth error: No message integrity attribute!\n");
    return STUN_VALIDATION_UNAUTHORIZED;
  }
  const uint8_t* key = msg->key;
  size_t key_len = msg->key_len;
  if (agent->usage_flags & STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS) {
    // For an answer, long_term_valid was copied from the saved request, so the key is at hand even
    // when the answer carries no USERNAME or REALM. For a request or indication it is derived from
    // the message's own attributes.
    if (!msg->long_term_valid && !derive_long_term_key(msg, msg->key, msg->key_len)) {
      return STUN_VALIDATION_UNAUTHORIZED;
    }
    key = msg->long_term_key;
    key_len = sizeof(msg->long_term_key);
  }
  // The comparison below reads 20 bytes from the message, so any other length has to be turned
  // away first.
  if (mi_len != 20) {
    stun_debug("STUN auth error: SHA1 fingerprint mismatch!\n");
    return STUN_VALIDATION_UNAUTHORIZED;
  }
  size_t mi_offset = static_cast<size_t>(mi - msg->buffer) - STUN_ATTRIBUTE_HEADER_LENGTH;
  uint8_t sha[20];
  bool computed = stun_sha1(
      msg->buffer, mi_offset,
      hashed_length(agent, mi_offset, stun_message_length(msg) - STUN_MESSAGE_HEADER_LENGTH),
      integrity_zero_pad(agent), key, key_len, sha);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so the timing does not
  // tell how many leading bytes were right.
  if (!computed || CRYPTO_memcmp(sha, mi, sizeof(sha)) != 0) {
    stun_debug("STUN auth error: SHA1 fingerprint mismatch!\n");
    return STUN_VALIDATION_UNAUTHORIZED;
  }
  stun_debug("STUN auth: OK!\n");
  return STUN_VALIDATION_SUCCESS;
}

// Credentials a request or indication must carry when no saved key applies.
StunValidationStatus check_credential_attributes(const StunAgent* agent, const StunMessage* msg) {
  bool username = stun_message_has_attribute(msg, STUN_ATTRIBUTE_USERNAME);
  bool integrity = stun_message_has_attribute(msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
  if (agent->usage_flags & STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS) {
    if (!username || !integrity) return STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST;
  }
  if (agent->usage_flags & STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS) {
    // A request needs all four attributes. An indication gets no answer that could name a realm
    // and nonce, so for it only a USERNAME without MESSAGE-INTEGRITY is refused.
    if (stun_message_get_class(msg) == STUN_REQUEST &&
        (!stun_message_has_attribute(msg, STUN_ATTRIBUTE_NONCE) ||
         !stun_message_has_attribute(msg, STUN_ATTRIBUTE_REALM) || !username || !integrity)) {
      return STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST;
    }
    if (username && !integrity) return STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST;
  }
  return STUN_VALIDATION_SUCCESS;
}

}  // namespace

void stun_agent_init(StunAgent* agent, const uint16_t* known_attributes,
                     StunCompatibility compatibility, unsigned int usage_flags) {
  // Zeroing marks each slot of sent_ids free, so calling this on an agent in use forgets its open
  // requests. known_attributes is kept as a pointer and has to outlive the agent.
  memset(agent, 0, sizeof(*agent));
  agent->known_attributes = known_attributes;
  agent->compatibility = compatibility;
  agent->usage_flags = usage_flags;
  agent->software_attribute = nullptr;
}

void stun_agent_set_software(StunAgent* agent, const char* software) {
  // Only the pointer is kept, so the text has to stay valid while the agent builds messages. Null
  // goes back to the default text, sent if the usage flag asks for it.
  agent->software_attribute = software;
}

bool stun_agent_init_request(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                             size_t buffer_len, StunMethod m) {
  // No slot in sent_ids is taken yet, so a request dropped before it is finished costs nothing.
  if (!init_new_transaction(agent, msg, buffer, buffer_len, STUN_REQUEST, m)) return false;
  add_software(agent, msg);
  return true;
}

bool stun_agent_init_indication(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                                size_t buffer_len, StunMethod m) {
  // No SOFTWARE is added, and finishing an indication saves no id, since nothing answers it.
  return init_new_transaction(agent, msg, buffer, buffer_len, STUN_INDICATION, m);
}

bool stun_agent_init_response(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                              size_t buffer_len, const StunMessage* request) {
  return init_answer(agent, msg, buffer, buffer_len, request, STUN_RESPONSE);
}

bool stun_agent_init_error(StunAgent* agent, StunMessage* msg, uint8_t* buffer,
                           size_t buffer_len, const StunMessage* request, StunError err) {
  // The error attribute is appended after whatever init_answer added; if that fails, the result is
  // false and msg is not fit to send.
  return init_answer(agent, msg, buffer, buffer_len, request, STUN_ERROR) &&
         stun_message_append_error(msg, err) == STUN_MESSAGE_RETURN_SUCCESS;
}

// Closes the message and returns its length, or 0 on failure. MESSAGE-INTEGRITY goes in before
// FINGERPRINT, because the CRC also covers the integrity value and has to end the message; append
// nothing afterwards. A key already in msg, such as one copied from a request, wins over the key
// argument.
size_t stun_agent_finish_message(StunAgent* agent, StunMessage* msg, const uint8_t* key,
                                 size_t key_len) {
  if (msg->buffer == nullptr || msg->buffer_len < STUN_MESSAGE_HEADER_LENGTH) return 0;
  if (!msg->has_key && key != nullptr && key_len > STUN_MAX_KEY_LENGTH) return 0;
  bool request = stun_message_get_class(msg) == STUN_REQUEST;
  int slot = -1;
  if (request) {
    // The slot is looked for before anything is appended, so a full table leaves the message
    // unchanged.
    slot = free_slot(agent);
    if (slot < 0) {
      stun_debug("Saved ids full\n");
      return 0;
    }
  }
  if (!msg->has_key && key != nullptr) stun_message_set_key(msg, key, key_len);

  bool fingerprint = uses_cookie(agent) && (agent->usage_flags & STUN_AGENT_USAGE_USE_FINGERPRINT);
  bool integrity = false;
  if (msg->has_key) {
    integrity = true;
    if ((agent->usage_flags & STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS) && !msg->long_term_valid) {
      // Without USERNAME or REALM there is no long-term key and the message goes out unsigned.
      // That is the usual first request, sent before the server has named its realm.
      integrity = derive_long_term_key(msg, msg->key, msg->key_len);
    }
    if (integrity) {
      uint8_t* mi =
          static_cast<uint8_t*>(stun_message_append(msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, 20));
      if (mi == nullptr) return 0;
      size_t mi_offset = static_cast<size_t>(mi - msg->buffer) - STUN_ATTRIBUTE_HEADER_LENGTH;
      // FINGERPRINT is appended later but already counts in the sent length, with 4 header and 4
      // value bytes. The receiver works from the finished message, and both sides have to hash the
      // same length.
      size_t sent_attr_len =
          stun_message_length(msg) - STUN_MESSAGE_HEADER_LENGTH + (fingerprint ? 8 : 0);
      bool long_term = agent->usage_flags & STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS;
      const uint8_t* k = long_term ? msg->long_term_key : msg->key;
      size_t klen = long_term ? sizeof(msg->long_term_key) : msg->key_len;
      // The digest is written straight into the attribute's value, which lies behind the mi_offset
      // bytes being hashed.
      if (!stun_sha1(msg->buffer, mi_offset, hashed_length(agent, mi_offset, sent_attr_len),
                     integrity_zero_pad(agent), k, klen, mi)) {
        return 0;
      }
    }
  }

  if (fingerprint) {
    uint8_t* fp = static_cast<uint8_t*>(stun_message_append(msg, STUN_ATTRIBUTE_FINGERPRINT, 4));
    if (fp == nullptr) return 0;
    size_t fp_offset = static_cast<size_t>(fp - msg->buffer) - STUN_ATTRIBUTE_HEADER_LENGTH;
    write32(fp, stun_fingerprint(msg->buffer, fp_offset,
                                 agent->compatibility == STUN_COMPATIBILITY_WLM2009));
  }

  if (request) {
    // Filled only after signing and fingerprinting have succeeded, so a failed finish takes no
    // slot.
    StunAgentSavedId& s = agent->sent_ids[slot];
    stun_message_id(msg, s.id);
    s.method = stun_message_get_method(msg);
    // A request sent without MESSAGE-INTEGRITY gets an unauthenticated answer.
    s.has_key = integrity;
    s.key_len = integrity ? msg->key_len : 0;
    if (integrity && msg->key_len > 0) memcpy(s.key, msg->key, msg->key_len);
    memcpy(s.long_term_key, msg->long_term_key, sizeof(s.long_term_key));
    s.long_term_valid = msg->long_term_valid;
    s.valid = true;
  }
  return stun_message_length(msg);
}

StunValidationStatus stun_agent_validate(StunAgent* agent, StunMessage* msg,
                                         const uint8_t* buffer, size_t buffer_len,
                                         StunMessageIntegrityValidate validater,
                                         void* validater_data) {
  attach(agent, msg, const_cast<uint8_t*>(buffer), buffer_len);
  if (buffer == nullptr) return STUN_VALIDATION_NOT_STUN;
  // Framing is checked first, because the later steps walk the attributes and rely on one whole
  // message being there.
  int len = stun_message_validate_buffer_length(buffer, buffer_len, has_padding(agent));
  if (len == STUN_MESSAGE_BUFFER_INVALID) return STUN_VALIDATION_NOT_STUN;
  if (len == STUN_MESSAGE_BUFFER_INCOMPLETE) return STUN_VALIDATION_INCOMPLETE_STUN;
  // The message has to fill the buffer exactly; two messages joined in one buffer are refused.
  if (static_cast<size_t>(len) != buffer_len) return STUN_VALIDATION_NOT_STUN;

  if (uses_cookie(agent)) {
    if (!stun_message_has_cookie(msg)) {
      stun_debug("STUN demux error: no cookie!\n");
      return STUN_VALIDATION_BAD_REQUEST;
    }
    if ((agent->usage_flags & STUN_AGENT_USAGE_USE_FINGERPRINT) && !fingerprint_ok(agent, msg)) {
      return STUN_VALIDATION_BAD_REQUEST;
    }
  }

  StunClass cls = stun_message_get_class(msg);
  int slot = -1;
  if (cls == STUN_RESPONSE || cls == STUN_ERROR) {
    slot = matching_slot(agent, msg);
    if (slot < 0) return STUN_VALIDATION_UNMATCHED_RESPONSE;
    const StunAgentSavedId& s = agent->sent_ids[slot];
    // The answer has to be signed with the key of its request, so the saved keys go into msg
    // before the integrity check. A request that was sent unsigned leaves has_key false.
    msg->has_key = s.has_key;
    msg->key_len = s.key_len;
    if (s.has_key && s.key_len > 0) memcpy(msg->key, s.key, s.key_len);
    memcpy(msg->long_term_key, s.long_term_key, sizeof(msg->long_term_key));
    msg->long_term_valid = s.long_term_valid;
  }

  bool authenticate = !(agent->usage_flags & STUN_AGENT_USAGE_IGNORE_CREDENTIALS) &&
                      !is_exempt_error(msg) &&
                      !(cls == STUN_INDICATION &&
                        (agent->usage_flags & STUN_AGENT_USAGE_NO_INDICATION_AUTH));
  // attach cleared the key, so only an answer can have one here. It is noted now because the
  // validater step below may set has_key as well.
  bool slot_key = msg->has_key;
  if (authenticate && !slot_key && (cls == STUN_REQUEST || cls == STUN_INDICATION)) {
    StunValidationStatus st = check_credential_attributes(agent, msg);
    if (st != STUN_VALIDATION_SUCCESS) return st;
  }

  // The validater supplies the key for a message that has none. With
  // STUN_AGENT_USAGE_FORCE_VALIDATER it is also asked when a saved key exists or authentication is
  // off, and can still refuse the message.
  if (stun_message_has_attribute(msg, STUN_ATTRIBUTE_MESSAGE_INTEGRITY) &&
      ((authenticate && !slot_key) || (agent->usage_flags & STUN_AGENT_USAGE_FORCE_VALIDATER))) {
    uint16_t username_len = 0;
    uint8_t* username = const_cast<uint8_t*>(static_cast<const uint8_t*>(
        stun_message_find(msg, STUN_ATTRIBUTE_USERNAME, &username_len)));
    uint8_t* key = nullptr;
    size_t key_len = 0;
    if (validater == nullptr ||
        !validater(agent, msg, username, username_len, &key, &key_len, validater_data)) {
      return STUN_VALIDATION_UNAUTHORIZED;
    }
    // A saved key wins: the one a forced validater returned is then ignored.
    if (!slot_key && !stun_message_set_key(msg, key, key_len)) return STUN_VALIDATION_UNAUTHORIZED;
  }

  // Once msg has a key, a missing MESSAGE-INTEGRITY fails here too, so an unsigned answer to a
  // signed request is refused unless authenticate is off.
  if (authenticate && msg->has_key) {
    StunValidationStatus st = check_integrity(agent, msg);
    if (st != STUN_VALIDATION_SUCCESS) return st;
  }

  // Freed only now, so an answer that failed a check leaves the request open for the right one. A
  // repeat of this answer finds no slot and is reported as unmatched. An answer with unknown
  // attributes ends the transaction too.
  if (slot >= 0) agent->sent_ids[slot].valid = false;

  if (collect_unknown(agent, msg, nullptr, 0) > 0) {
    // A request has a status of its own because it can be answered, with
    // stun_agent_build_unknown_attributes_error.
    return cls == STUN_REQUEST ? STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE
                               : STUN_VALIDATION_UNKNOWN_ATTRIBUTE;
  }
  return STUN_VALIDATION_SUCCESS;
}

// Gives up a request, for example after its last retransmission, and frees its slot. Otherwise
// unanswered requests fill sent_ids and stun_agent_finish_message returns 0 for new ones. The
// method is not compared; false means no open request has this id.
bool stun_agent_forget_transaction(StunAgent* agent, const StunTransactionId id) {
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++) {
    StunAgentSavedId& s = agent->sent_ids[i];
    if (s.valid && memcmp(s.id, id, sizeof(StunTransactionId)) == 0) {
      s.valid = false;
      return true;
    }
  }
  return false;
}

// The number of further requests stun_agent_finish_message can take before it fails for lack of a
// slot.
unsigned int stun_agent_free_ids(const StunAgent* agent) {
  unsigned int count = 0;
  for (int i = 0; i < STUN_AGENT_MAX_SAVED_IDS; i++)
    if (!agent->sent_ids[i].valid) count++;
  return count;
}

size_t stun_agent_build_unknown_attributes_error(StunAgent* agent, StunMessage* msg,
                                                 uint8_t* buffer, size_t buffer_len,
                                                 const StunMessage* request) {
  // One place more than is collected, for the entry repeated below when the count is odd.
  uint16_t ids[STUN_AGENT_MAX_UNKNOWN_ATTRIBUTES + 1];
  unsigned int counted =
      collect_unknown(agent, request, ids, STUN_AGENT_MAX_UNKNOWN_ATTRIBUTES);
  // counted can exceed what ids holds; types beyond the limit are left out of the answer.
  unsigned int count =
      counted < STUN_AGENT_MAX_UNKNOWN_ATTRIBUTES ? counted : STUN_AGENT_MAX_UNKNOWN_ATTRIBUTES;
  if (!stun_agent_init_error(agent, msg, buffer, buffer_len, request,
                             STUN_ERROR_UNKNOWN_ATTRIBUTE)) {
    return 0;
  }
  // Classic peers want a list of 4-byte words.
  if (!stun_message_has_cookie(msg) && (count & 1) && count > 0) ids[count++] = ids[0];
  // For classic peers count is even by now: three types would take 6 bytes, and the repeated first
  // one brings the value to 8.
  uint8_t* p = static_cast<uint8_t*>(
      stun_message_append(msg, STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES, 2 * count));
  if (p == nullptr) return 0;
  for (unsigned int i = 0; i < count; i++) {
    p[2 * i] = static_cast<uint8_t>(ids[i] >> 8);
    p[2 * i + 1] = static_cast<uint8_t>(ids[i]);
  }
  // No key is passed. If the request was authenticated, init_answer has copied its key and the
  // error is signed with it; otherwise it goes out unsigned.
  return stun_agent_finish_message(agent, msg, nullptr, 0);
}
