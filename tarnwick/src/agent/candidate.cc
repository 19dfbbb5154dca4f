/*
 * Creates, copies and frees candidates and relay server records as zeroed heap blocks that own
 * their username and password strings. Freeing a candidate leaves its relay record alone, so
 * whoever holds the record must free it separately.
 */
#include "tarnwick/candidate.h"

#include <cstring>

#include "tarnwick/util/gmem.h"

TarnCandidate* tarn_candidate_new(TarnCandidateType type) {
  TarnCandidate* candidate = static_cast<TarnCandidate*>(g_malloc0(sizeof(TarnCandidate)));
  candidate->type = type;
  tarn_address_init(&candidate->addr);
  tarn_address_init(&candidate->base_addr);
  return candidate;
}

void tarn_candidate_free(TarnCandidate* candidate) {
  if (candidate == nullptr) return;
  g_free(candidate->username);
  g_free(candidate->password);
  g_free(candidate);
}

// The block is copied byte for byte, so both strings must be duplicated or the two candidates
// would free the same memory. The turn pointer stays shared with the original.
TarnCandidate* tarn_candidate_copy(const TarnCandidate* candidate) {
  TarnCandidate* copy = static_cast<TarnCandidate*>(g_memdup(candidate, sizeof(TarnCandidate)));
  copy->username = g_strdup(candidate->username);
  copy->password = g_strdup(candidate->password);
  return copy;
}

TurnServer* tarn_turn_server_new(const TarnAddress* server, const char* username,
                                 const char* password, TarnRelayType type) {
  TurnServer* turn = static_cast<TurnServer*>(g_malloc0(sizeof(TurnServer)));
  turn->server = *server;
  turn->username = g_strdup(username);
  turn->password = g_strdup(password);
  turn->type = type;
  return turn;
}

void tarn_turn_server_free(TurnServer* turn) {
  if (turn == nullptr) return;
  g_free(turn->username);
  g_free(turn->password);
  g_free(turn);
}
