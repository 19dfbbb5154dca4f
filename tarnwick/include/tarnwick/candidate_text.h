// The candidate-list text that two peers exchange through the service: one
// line of comma-separated items, each a letter followed by fields separated
// by ':' and '|':
//
//   h:192.168.1.20|40000:user|-:-|0:1000|1,a:1,k:<44 Base64 characters>
//
// Candidate items are h (host), m (server-reflexive, expanded to 14 ports),
// s (server-reflexive), p (peer-reflexive) and r (relayed); "a" carries the
// prune-on-nomination flag and "k" the peer's 32-byte public key.
//
// The text comes from the network and is untrusted: every field is checked
// and a malformed candidate item rejects the whole text.
#ifndef TARNWICK_CANDIDATE_TEXT_H_
#define TARNWICK_CANDIDATE_TEXT_H_

#include "tarnwick/candidate.h"
#include "tarnwick/util/gslist.h"

typedef struct _TarnAgent TarnAgent;

// Size of the public key carried by the "k" item.
#define TARN_CANDIDATES_KEY_LEN 32

// A new text (free with g_free) for the IPv4 candidates of the list, followed
// by ",a:1" when prune is 1 and by ",k:" and the Base64 of key when key is
// given. Null when a candidate has an unknown type.
char* tarn_candidates_to_string(const GSList* candidates, const unsigned char* key, int prune);

// The candidates of the text in item order, or null when the text is null,
// holds no candidate or has a malformed candidate or flag item. Relayed
// candidates get a new relay record; free the result with
// tarn_candidates_list_free. When key is given it receives the last key
// item's 32 bytes, or 32 zero bytes when there is none or it is not exactly
// 32 bytes of Base64. When agent is given the "a" item sets its
// prune-on-nomination flag.
GSList* tarn_candidates_from_string(const char* text, unsigned char* key, TarnAgent* agent);

// Frees every candidate of a parsed list, the relay records the parser made,
// and the list.
void tarn_candidates_list_free(GSList* candidates);

#endif  // TARNWICK_CANDIDATE_TEXT_H_
