// TarnCandidate: one local or remote ICE candidate, and TurnServer, the relay
// server a relayed candidate was allocated on.
//
// A candidate owns its username and password texts; it never owns its relay
// record (the component's relay list does) nor its socket (the component's
// socket list does). The foundation is always zero-terminated.
#ifndef TARNWICK_CANDIDATE_H_
#define TARNWICK_CANDIDATE_H_

#include <cstdint>

#include "tarnwick/address.h"

typedef struct _TarnSocket TarnSocket;

typedef enum : int {
  TARN_CANDIDATE_TYPE_HOST = 0,
  TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE = 1,
  TARN_CANDIDATE_TYPE_PEER_REFLEXIVE = 2,
  TARN_CANDIDATE_TYPE_RELAYED = 3,
} TarnCandidateType;

typedef enum : int {
  TARN_CANDIDATE_TRANSPORT_UDP = 0,
} TarnCandidateTransport;

typedef enum : int {
  TARN_RELAY_TYPE_TURN_UDP = 0,
  TARN_RELAY_TYPE_TURN_TCP = 1,
  TARN_RELAY_TYPE_TURN_TLS = 2,
} TarnRelayType;

// Longest foundation plus its terminator.
#define TARN_CANDIDATE_MAX_FOUNDATION 33

typedef struct _TurnServer {
  TarnAddress server;
  char* username;
  char* password;
  TarnRelayType type;
} TurnServer;

typedef struct _TarnCandidate {
  TarnCandidateType type;
  unsigned int transport;
  TarnAddress addr;
  TarnAddress base_addr;
  uint32_t priority;
  unsigned int stream_id;
  unsigned int component_id;
  char foundation[TARN_CANDIDATE_MAX_FOUNDATION];
  char* username;
  char* password;
  TurnServer* turn;
  TarnSocket* sockptr;
} TarnCandidate;

// A zeroed candidate of the given type.
TarnCandidate* tarn_candidate_new(TarnCandidateType type);
// Frees the two texts and the record, never the relay record; null is ignored.
void tarn_candidate_free(TarnCandidate* candidate);
// A copy with its own username and password; relay record and socket shared.
TarnCandidate* tarn_candidate_copy(const TarnCandidate* candidate);

// A relay record with copies of the credentials; tarn_turn_server_free frees it.
TurnServer* tarn_turn_server_new(const TarnAddress* server, const char* username,
                                 const char* password, TarnRelayType type);
void tarn_turn_server_free(TurnServer* turn);

#endif  // TARNWICK_CANDIDATE_H_
