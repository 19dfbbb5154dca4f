// What a connectivity check carries in each compatibility mode: the
// username built from both sides' parts, the password it is signed with and
// the priority it announces. MSN and OC2007 credentials are Base64 and
// checks carry them decoded; WLM2009 and MSN usernames are padded to 4-byte
// words. An empty username means none can be built: no check is sent.
#ifndef TARNWICK_AGENT_CHECK_CREDENTIALS_H_
#define TARNWICK_AGENT_CHECK_CREDENTIALS_H_

#include <cstdint>
#include <string>

#include "agent/agent_priv.h"

// RFC 5245 and the WLM2009 modes: checks carry roles, and triggered checks
// of the controlling side re-nominate.
bool is_standard(TarnAgent* agent);
std::string decode_base64(const char* text);
// One side's part: its candidate's username, else the stream's ufrag.
std::string username_part(Stream* stream, TarnCandidate* candidate, bool local);
// Outgoing puts the remote part first.
std::string compose_username(TarnAgent* agent, Stream* stream, unsigned int component_id,
                             TarnCandidate* local, TarnCandidate* remote, bool outgoing);
// Empty in Google mode (checks there are not signed).
std::string outgoing_password(TarnAgent* agent, Stream* stream, TarnCandidate* remote);
uint32_t check_priority(TarnCandidate* local);

#endif  // TARNWICK_AGENT_CHECK_CREDENTIALS_H_
