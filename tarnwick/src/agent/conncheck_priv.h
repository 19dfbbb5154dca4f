// What the parts of the checks (the check list, nomination, keep-alives and
// the inbound dispatcher) share of the check list: the check timing, pair
// states and the sending and scheduling of checks. Everything runs under
// the agent lock.
#ifndef TARNWICK_AGENT_CONNCHECK_PRIV_H_
#define TARNWICK_AGENT_CONNCHECK_PRIV_H_

#include "agent/conncheck.h"

const unsigned kCheckTimeoutMs = 600;
const unsigned kCheckRetransmissions = 3;
// How long a component with a nominated valid pair still waits for better
// pairs in progress before cancelling them: enough for answers already on
// their way, a fraction of the checks' retransmission life.
const unsigned kNominationGraceMs = kCheckTimeoutMs / 2;

void send_stun(TarnSocket* socket, const TarnAddress* to, StunMessage* msg);
// Forgets the transaction of the pair's request in flight, if any.
void forget_pair_transaction(TarnAgent* agent, CandidateCheckPair* pair);
void set_pair_state(TarnAgent* agent, CandidateCheckPair* pair, TarnCheckState state);
// A pair not yet in any list.
CandidateCheckPair* new_pair(TarnAgent* agent, unsigned int stream_id, Component* component,
                             TarnCandidate* local, TarnCandidate* remote, TarnCheckState state,
                             bool nominated);
void add_new_check_pair(TarnAgent* agent, Stream* stream, Component* component,
                        TarnCandidate* local, TarnCandidate* remote, TarnCheckState state,
                        bool nominated);
// Sends the pair's check now, or leaves it waiting while no transaction id
// is free.
void initiate_check(TarnAgent* agent, CandidateCheckPair* pair);
// After a pair succeeded: unfreezes the pairs of its foundation (of other
// streams too once this stream is connected), else the next frozen pair.
void unfreeze_related(TarnAgent* agent, Stream* stream, CandidateCheckPair* ok);
// Starts the check timer when it is not running.
void ensure_checks_running(TarnAgent* agent);

#endif  // TARNWICK_AGENT_CONNCHECK_PRIV_H_
