/*
 * Writes candidate lists as one line of text and reads them back. Commas part the items; a
 * candidate item is a type letter followed by address, credentials, relay address, priority and
 * foundation, while "a" and "k" items carry the prune flag and a key. The reader cuts items at
 * both ':' and '|', so it finds a field by its position alone. The writer therefore puts a
 * placeholder in each empty field and refuses texts that contain a separator. One bad candidate or
 * flag makes the whole read fail.
 */
#include "tarnwick/candidate_text.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/agent.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace {

// Field positions of a candidate item.
enum {
  kFieldLetter = 0,
  kFieldAddress,
  kFieldPort,
  kFieldUsername,
  kFieldPassword,
  kFieldRelayAddress,
  kFieldRelayPort,
  kFieldPriority,
  kFieldFoundation,
  kCandidateFields,
};

// Ports a server-reflexive "m" item stands for after its own.
const unsigned kPortExpansion = 13;
// Base64 text of a 32-byte key: 43 characters and one '='.
const size_t kKeyTextLen = 44;

// Server-reflexive candidates are written as "m", which the reader expands to further ports, and
// not as "s", which it reads as a single candidate. A value outside the four types gives 0, and
// the writer then gives up.
char type_letter(TarnCandidateType type) {
  switch (type) {
    case TARN_CANDIDATE_TYPE_HOST: return 'h';
    case TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE: return 'm';
    case TARN_CANDIDATE_TYPE_PEER_REFLEXIVE: return 'p';
    case TARN_CANDIDATE_TYPE_RELAYED: return 'r';
  }
  return 0;
}

bool has_separator(const char* text) {
  return text != nullptr && strpbrk(text, ",:|") != nullptr;
}

// The dash keeps the field's place: split() drops empty pieces, so an empty username would
// otherwise move the password into its position.
void append_text_or_dash(std::string* out, const char* text) {
  *out += (text != nullptr && *text != '\0') ? text : "-";
}

void append_ipv4(std::string* out, const TarnAddress* addr) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr->s.ip4.sin_addr, text, sizeof(text));
  *out += text;
  *out += '|';
  *out += std::to_string(tarn_address_get_port(addr));
}

// Splits at every separator, skipping empty pieces.
std::vector<std::string_view> split(std::string_view text, const char* separators) {
  // The pieces are views into the caller's text, which must outlive them. For "a,,b" the second
  // comma is found at its own start position, so nothing is pushed there and the result is "a" and
  // "b".
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A decimal number of at most max_digits digits that is not above max.
bool parse_decimal(std::string_view field, uint64_t max, uint64_t* value) {
  // Ten digits are enough for the largest 32-bit value and cannot overflow the 64-bit sum.
  // "4294967296" passes this test but fails the later comparison when max is UINT32_MAX. On
  // failure *value is left untouched.
  if (field.empty() || field.size() > 10) return false;
  uint64_t result = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > max) return false;
  *value = result;
  return true;
}

bool parse_ipv4(std::string_view field, std::string_view port_field, TarnAddress* addr) {
  char text[INET_ADDRSTRLEN];
  uint64_t port;
  // A view has no terminating zero and inet_pton needs one, so the text is copied into a 16-byte
  // buffer; an address of more than 15 characters is refused before the copy.
  if (field.size() >= sizeof(text)) return false;
  if (!parse_decimal(port_field, 65535, &port)) return false;
  memcpy(text, field.data(), field.size());
  text[field.size()] = '\0';
  tarn_address_init(addr);
  addr->s.ip4.sin_family = AF_INET;
  if (inet_pton(AF_INET, text, &addr->s.ip4.sin_addr) != 1) return false;
  tarn_address_set_port(addr, static_cast<unsigned>(port));
  return true;
}

// Reverses append_text_or_dash: a lone dash becomes null, so an empty string that was written
// comes back as null.
char* dup_or_null(std::string_view field) {
  if (field == "-") return nullptr;
  return g_strndup(field.data(), field.size());
}

// The relay record goes first because tarn_candidate_free does not touch it and the pointer is
// lost with the candidate.
void free_candidate_with_relay(void* data, void*) {
  TarnCandidate* candidate = static_cast<TarnCandidate*>(data);
  tarn_turn_server_free(candidate->turn);
  tarn_candidate_free(candidate);
}

// A candidate from the fields of one item, or null when a field is bad.
TarnCandidate* parse_candidate(TarnCandidateType type,
                               const std::vector<std::string_view>& fields) {
  // Fields after the ninth are ignored, so longer items still parse.
  if (fields.size() < kCandidateFields) return nullptr;
  uint64_t priority;
  std::string_view foundation = fields[kFieldFoundation];
  if (!parse_decimal(fields[kFieldPriority], UINT32_MAX, &priority)) return nullptr;
  // A foundation must be shorter than its array so that a terminating zero fits. This and the
  // priority are tested before anything is allocated, so these returns have nothing to free.
  if (foundation.size() >= TARN_CANDIDATE_MAX_FOUNDATION) return nullptr;

  TarnCandidate* candidate = tarn_candidate_new(type);
  if (!parse_ipv4(fields[kFieldAddress], fields[kFieldPort], &candidate->addr)) {
    tarn_candidate_free(candidate);
    return nullptr;
  }
  if (type == TARN_CANDIDATE_TYPE_RELAYED) {
    TarnAddress relay;
    if (!parse_ipv4(fields[kFieldRelayAddress], fields[kFieldRelayPort], &relay)) {
      tarn_candidate_free(candidate);
      return nullptr;
    }
    // The text has no relay credentials or transport, hence the null strings and the fixed UDP
    // type. For other candidate types the two relay fields must be present but their content is
    // not looked at.
    candidate->turn = tarn_turn_server_new(&relay, nullptr, nullptr, TARN_RELAY_TYPE_TURN_UDP);
  }
  candidate->username = dup_or_null(fields[kFieldUsername]);
  candidate->password = dup_or_null(fields[kFieldPassword]);
  candidate->priority = static_cast<uint32_t>(priority);
  // No terminator is copied; the zeroed block from tarn_candidate_new supplies it. A dash leaves
  // the foundation empty.
  if (foundation != "-") memcpy(candidate->foundation, foundation.data(), foundation.size());
  return candidate;
}

// The key of a "k" item into key; 32 zero bytes unless the text is exactly
// the Base64 of 32 bytes. Spaces stand for '+' (the text may have been
// URL-decoded on its way).
void parse_key(const std::vector<std::string_view>& fields, unsigned char* key) {
  // Clearing first means every early return leaves a zero key. A malformed key does not fail the
  // whole read, and a later "k" item replaces the result of an earlier one.
  memset(key, 0, TARN_CANDIDATES_KEY_LEN);
  if (fields.size() < 2) return;
  std::string text(fields[1]);
  if (text.size() != kKeyTextLen && text.size() != kKeyTextLen - 1) return;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == ' ') c = text[i] = '+';
    // '=' is accepted only as the 44th character, index 43.
    bool last_pad = (i == kKeyTextLen - 1 && c == '=');
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !last_pad) return;
  }
  size_t len = 0;
  unsigned char* decoded = g_base64_decode(text.c_str(), &len);
  // The length test is still needed: 44 characters without '=' pass the loop but decode to 44 / 4
  // * 3 = 33 bytes, which would not fit the key.
  if (decoded != nullptr && len == TARN_CANDIDATES_KEY_LEN) {
    memcpy(key, decoded, TARN_CANDIDATES_KEY_LEN);
  }
  g_free(decoded);
}

// Both "m" and "s" give a server-reflexive candidate, but only "m" asks for the extra ports. *type
// is not set when the result is false.
bool candidate_type_of(char letter, TarnCandidateType* type, bool* expand) {
  *expand = false;
  switch (letter) {
    case 'h': *type = TARN_CANDIDATE_TYPE_HOST; return true;
    case 'm': *expand = true; *type = TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE; return true;
    case 's': *type = TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE; return true;
    case 'p': *type = TARN_CANDIDATE_TYPE_PEER_REFLEXIVE; return true;
    case 'r': *type = TARN_CANDIDATE_TYPE_RELAYED; return true;
    default: return false;
  }
}

// Appends copies of candidate on the 13 ports after its own, stopping at the
// last valid port.
GSList* expand_ports(GSList* list, const TarnCandidate* candidate) {
  unsigned port = tarn_address_get_port(&candidate->addr);
  // Port 5000 adds 5001 to 5013; port 65530 adds only 65531 to 65535. Only "m" items get here and
  // they have no relay record, so the copies share none that could be freed twice.
  for (unsigned i = 1; i <= kPortExpansion && port + i <= 65535; i++) {
    TarnCandidate* copy = tarn_candidate_copy(candidate);
    tarn_address_set_port(&copy->addr, port + i);
    list = g_slist_append(list, copy);
  }
  return list;
}

}  // namespace

// The caller owns the returned string. Null means that a candidate has an unknown type or a
// separator in one of its texts.
char* tarn_candidates_to_string(const GSList* candidates, const unsigned char* key, int prune) {
  std::string out;
  bool first = true;
  for (const GSList* node = candidates; node != nullptr; node = node->next) {
    const TarnCandidate* candidate = static_cast<const TarnCandidate*>(node->data);
    char letter = type_letter(candidate->type);
    if (letter == 0) return nullptr;
    // The format carries IPv4 only.
    if (candidate->addr.s.addr.sa_family != AF_INET) continue;
    // A separator inside a field would shift every later field.
    if (has_separator(candidate->username) || has_separator(candidate->password) ||
        has_separator(candidate->foundation)) {
      return nullptr;
    }
    // The comma is decided after the IPv4 test, so a skipped candidate leaves no empty item
    // behind.
    if (!first) out += ',';
    first = false;
    out += letter;
    out += ':';
    append_ipv4(&out, &candidate->addr);
    out += ':';
    append_text_or_dash(&out, candidate->username);
    out += '|';
    append_text_or_dash(&out, candidate->password);
    out += ':';
    if (candidate->type == TARN_CANDIDATE_TYPE_RELAYED && candidate->turn != nullptr &&
        candidate->turn->server.s.addr.sa_family == AF_INET) {
      append_ipv4(&out, &candidate->turn->server);
    } else {
      // Two placeholder fields, so that priority and foundation keep their positions.
      out += "-|0";
    }
    out += ':';
    out += std::to_string(candidate->priority);
    out += '|';
    append_text_or_dash(&out, candidate->foundation);
  }
  // Other prune values write no item, and the reader then leaves the agent's setting as it is.
  if (prune == 1) out += ",a:1";
  if (key != nullptr) {
    char* encoded = g_base64_encode(key, TARN_CANDIDATES_KEY_LEN);
    out += ",k:";
    out += encoded;
    g_free(encoded);
  }
  return g_strdup(out.c_str());
}

// The caller owns the list and frees it with tarn_candidates_list_free. Null is returned on
// failure and also for a text without candidates. A null key or agent just means that this part is
// not delivered.
GSList* tarn_candidates_from_string(const char* text, unsigned char* key, TarnAgent* agent) {
  if (key != nullptr) memset(key, 0, TARN_CANDIDATES_KEY_LEN);
  if (text == nullptr) return nullptr;
  GSList* list = nullptr;
  // The flag is applied only when the whole text was read.
  int prune = -1;
  for (std::string_view item : split(text, ",")) {
    std::vector<std::string_view> fields = split(item, ":|");
    if (fields.empty()) continue;
    // Only the first character of the item counts, in either case.
    char letter = static_cast<char>(tolower(static_cast<unsigned char>(fields[0][0])));
    TarnCandidateType type;
    bool expand;
    if (candidate_type_of(letter, &type, &expand)) {
      TarnCandidate* candidate = parse_candidate(type, fields);
      if (candidate == nullptr) {
        tarn_candidates_list_free(list);
        // An earlier "k" item may already have filled the key, so it is cleared again along with
        // dropping the list.
        if (key != nullptr) memset(key, 0, TARN_CANDIDATES_KEY_LEN);
        return nullptr;
      }
      list = g_slist_append(list, candidate);
      // The extra ports follow their own candidate directly, so the list keeps the order of the
      // text.
      if (expand) list = expand_ports(list, candidate);
    } else if (letter == 'a') {
      uint64_t value;
      if (fields.size() < 2 || !parse_decimal(fields[1], UINT32_MAX, &value)) {
        tarn_candidates_list_free(list);
        if (key != nullptr) memset(key, 0, TARN_CANDIDATES_KEY_LEN);
        return nullptr;
      }
      // Any nonzero number switches the flag on, and the last "a" item wins.
      prune = value != 0 ? 1 : 0;
    } else if (letter == 'k') {
      if (key != nullptr) parse_key(fields, key);
    }
    // Unknown letters belong to newer peers and are skipped.
  }
  if (agent != nullptr && prune >= 0) tarn_agent_set_prune_on_nomination(agent, prune == 1);
  return list;
}

// Each candidate's relay record is freed with it, so no two entries may share one and nothing else
// may own it.
void tarn_candidates_list_free(GSList* candidates) {
  g_slist_foreach(candidates, free_candidate_with_relay, nullptr);
  g_slist_free(candidates);
}
