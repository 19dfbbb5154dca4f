// Nomination and selection: which succeeded pair carries a component's data
// and when the component is ready. The selected pair only ever changes to a
// nominated valid pair of higher priority; each change sends a keep-alive
// round at once and raises new-selected-pair. Once a component has a
// nominated valid pair its waiting and frozen pairs are cancelled, and so
// are its checks in progress of no higher priority (all of them when the
// stream prunes on nomination). Better checks in progress get a short grace
// period (kNominationGraceMs) to succeed and are cancelled after it; the
// component is ready when none is left in progress.
// Everything runs under the agent lock.
#ifndef TARNWICK_AGENT_NOMINATION_H_
#define TARNWICK_AGENT_NOMINATION_H_

#include "agent/conncheck.h"

void update_selected_pair(TarnAgent* agent, Component* component, CandidateCheckPair* pair);
void update_check_list_state_for_ready(TarnAgent* agent, Stream* stream, Component* component);
// Runs the ready update of every component whose grace period is over.
void end_nomination_grace(TarnAgent* agent, uint64_t now);
// The peer nominated the pairs with this remote candidate.
void mark_pair_nominated(TarnAgent* agent, Stream* stream, Component* component,
                         TarnCandidate* remote);

#endif  // TARNWICK_AGENT_NOMINATION_H_
