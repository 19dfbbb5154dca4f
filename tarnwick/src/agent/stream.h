// Stream: a group of components with shared local and remote credentials
// and one check list. Ids count from 1 in creation order; a stream lives
// until its agent is freed.
#ifndef TARNWICK_AGENT_STREAM_H_
#define TARNWICK_AGENT_STREAM_H_

#include <cstdint>

#include "agent/component.h"

#define TARN_STREAM_MAX_UFRAG 257
#define TARN_STREAM_MAX_PWD 257
// Lengths of generated local credentials.
#define TARN_STREAM_DEF_UFRAG 4
#define TARN_STREAM_DEF_PWD 22

typedef struct _Stream {
  unsigned int id;
  unsigned int n_components;
  bool initial_binding_request_received;
  GSList* components;
  GSList* conncheck_list;
  char local_ufrag[TARN_STREAM_MAX_UFRAG];
  char local_password[TARN_STREAM_MAX_PWD];
  char remote_ufrag[TARN_STREAM_MAX_UFRAG];
  char remote_password[TARN_STREAM_MAX_PWD];
  bool gathering;
  int tos;
  bool prune_on_nomination;
  // Controlled role: when a stream with valid pairs but no nomination
  // gives up waiting for the peer's (0 while checks still run).
  uint64_t nomination_deadline_ms;
} Stream;

// A stream with components 1..n_components.
Stream* stream_new(unsigned int n_components);
void stream_free(Stream* stream);
Component* stream_find_component_by_id(const Stream* stream, unsigned int id);
// Fresh random local ufrag and password.
void stream_initialize_credentials(Stream* stream, TarnRNG* rng);

#endif  // TARNWICK_AGENT_STREAM_H_
