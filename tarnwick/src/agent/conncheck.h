// The check list of each stream: pairs of local and remote candidates
// ordered by pair priority, and the paced check timer that sends one new
// check a tick and retransmits those in flight. Nomination and selection
// (nomination.h), keep-alives (keepalive.h) and the dispatcher of received
// STUN messages (inbound_stun.h) work on these pairs.
//
// Pair states: frozen -> waiting -> in progress -> succeeded / failed (or
// waiting again after a role conflict); waiting, frozen and in-progress
// pairs may be cancelled by a nomination; discovered pairs appear directly.
// A pair with a request in flight has stun_message.buffer set; whoever
// clears it also forgets the transaction. Everything runs under the agent
// lock.
#ifndef TARNWICK_AGENT_CONNCHECK_H_
#define TARNWICK_AGENT_CONNCHECK_H_

#include <cstdint>

#include "agent/agent_priv.h"

typedef enum : int {
  TARN_CHECK_WAITING = 1,
  TARN_CHECK_IN_PROGRESS = 2,
  TARN_CHECK_SUCCEEDED = 3,
  TARN_CHECK_FAILED = 4,
  TARN_CHECK_FROZEN = 5,
  TARN_CHECK_CANCELLED = 6,
  TARN_CHECK_DISCOVERED = 7,
} TarnCheckState;

#define TARN_CANDIDATE_PAIR_MAX_FOUNDATION 65

typedef struct {
  TarnAgent* agent;
  unsigned int stream_id;
  unsigned int component_id;
  TarnCandidate* local;
  TarnCandidate* remote;
  char foundation[TARN_CANDIDATE_PAIR_MAX_FOUNDATION];
  TarnCheckState state;
  bool nominated;
  bool controlling;
  bool timer_restarted;
  uint64_t priority;
  uint64_t next_tick_ms;
  StunTimer timer;
  uint8_t stun_buffer[TARN_STUN_BUFFER_LEN];
  StunMessage stun_message;
} CandidateCheckPair;

CandidateCheckPair* conn_check_find_pair(Stream* stream, TarnCandidate* local,
                                         TarnCandidate* remote);
// Pairs the two unless their transport or family differ or the mode does
// not check from this local type; TRUE when a pair was added.
bool conn_check_add_for_candidate_pair(TarnAgent* agent, unsigned int stream_id,
                                       Component* component, TarnCandidate* local,
                                       TarnCandidate* remote);
// Pairs one candidate with every candidate of the other side; pairs added.
int conn_check_add_for_candidate(TarnAgent* agent, unsigned int stream_id, Component* component,
                                 TarnCandidate* remote);
int conn_check_add_for_local_candidate(TarnAgent* agent, unsigned int stream_id,
                                       Component* component, TarnCandidate* local);
// Starts checking; TRUE while checks run.
bool conn_check_schedule_next(TarnAgent* agent);
// Frees every stream's check list and stops the check timer.
void conn_check_free(TarnAgent* agent);
// Frees the check list of one stream.
void conn_check_prune_stream(TarnAgent* agent, Stream* stream);

#endif  // TARNWICK_AGENT_CONNCHECK_H_
