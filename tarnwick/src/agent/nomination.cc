/*
 * Turns check results into a chosen pair and a ready component. mark_pair_nominated flags pairs
 * and passes the valid ones to update_selected_pair, then runs update_check_list_state_for_ready,
 * which cancels checks no longer worth waiting for and starts, keeps or ends the wait for better
 * ones. That wait lives in one field, nomination_grace_end_ms, where zero means none is running.
 * end_nomination_grace has to be called from time to time, or a silent better check holds
 * readiness back until something else updates the list.
 */
#include "agent/nomination.h"

#include "agent/conncheck_priv.h"
#include "agent/discovery.h"
#include "agent/keepalive.h"

// Looks at neither the nominated flag nor the state, so the caller must pass a pair that is
// nominated and valid. An equal priority keeps the present pair: with 100 selected, another 100
// returns here and 101 replaces it.
void update_selected_pair(TarnAgent* agent, Component* component, CandidateCheckPair* pair) {
  if (component->selected_pair.local != nullptr && pair->priority <= component->selected_pair.priority)
    return;
  tarn_debug("Agent %p : changing SELECTED PAIR for component %u: %s:%s (prio:%llu).",
             static_cast<void*>(agent), component->id, pair->local->foundation,
             pair->remote->foundation, static_cast<unsigned long long>(pair->priority));
  component_clear_selected_pair(component);
  component->selected_pair.local = pair->local;
  component->selected_pair.remote = pair->remote;
  component->selected_pair.priority = pair->priority;
  CandidatePairKeepalive* keepalive = &component->selected_pair.keepalive;
  keepalive->agent = agent;
  keepalive->stream_id = pair->stream_id;
  keepalive->component_id = component->id;
  // Comes after the fields above are filled, since the round works from the selected pair and its
  // keepalive record.
  keepalive_round(agent);
  agent_signal_new_selected_pair(agent, pair->stream_id, component->id, pair->local->foundation,
                                 pair->remote->foundation);
}

void update_check_list_state_for_ready(TarnAgent* agent, Stream* stream, Component* component) {
  unsigned succeeded = 0, nominated = 0;
  uint64_t highest = 0;
  // This pass must finish first, because the cancellations below compare with the highest
  // nominated priority, known only at the end of the list.
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->component_id != component->id) continue;
    if (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED) {
      succeeded++;
      if (p->nominated) {
        nominated++;
        if (p->priority > highest) highest = p->priority;
      }
    }
  }
  if (nominated > 0) {
    uint64_t now = tarn_monotonic_ms();
    bool grace_over =
        component->nomination_grace_end_ms != 0 && now >= component->nomination_grace_end_ms;
    unsigned in_progress = 0;
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      if (p->component_id != component->id) continue;
      if (p->state == TARN_CHECK_WAITING || p->state == TARN_CHECK_FROZEN) {
        set_pair_state(agent, p, TARN_CHECK_CANCELLED);
      } else if (p->state == TARN_CHECK_IN_PROGRESS) {
        // One of equal priority can be no better than the nominated pair;
        // a better one unanswered after the grace period most likely never
        // will be (an address the peer's NAT hides), and would hold
        // readiness back until its retransmissions give up.
        if (stream->prune_on_nomination || p->priority <= highest || grace_over) {
          // A cancelled check forgets its transaction, so no slot leaks.
          forget_pair_transaction(agent, p);
          set_pair_state(agent, p, TARN_CHECK_CANCELLED);
        } else {
          // With a highest of 100, a check at 120 is counted here while one at 90 was cancelled
          // above.
          in_progress++;
        }
      }
    }
    if (in_progress == 0) {
      component->nomination_grace_end_ms = 0;
      agent_signal_component_state_change(agent, stream->id, component->id,
                                          TARN_COMPONENT_STATE_READY);
    } else if (component->nomination_grace_end_ms == 0) {
      // Set only when no grace is running, so further calls do not push the deadline back.
      component->nomination_grace_end_ms = now + kNominationGraceMs;
    }
  }
  tarn_debug("Agent %p : conn.check list status: %u nominated, %u succeeded, c-id %u.",
             static_cast<void*>(agent), nominated, succeeded, component->id);
}

// now must come from tarn_monotonic_ms, because the update reads that clock again to decide that
// the grace is over. It then clears the field, so the next call passes the component by.
void end_nomination_grace(TarnAgent* agent, uint64_t now) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* c = stream->components; c != nullptr; c = c->next) {
      Component* component = static_cast<Component*>(c->data);
      if (component->nomination_grace_end_ms != 0 && now >= component->nomination_grace_end_ms)
        update_check_list_state_for_ready(agent, stream, component);
    }
  }
}

void mark_pair_nominated(TarnAgent* agent, Stream* stream, Component* component,
                         TarnCandidate* remote) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->remote != remote) continue;
    // Set whatever the state, so that a pair whose check is still running is already marked when
    // it succeeds.
    p->nominated = true;
    if (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)
      update_selected_pair(agent, component, p);
  }
  update_check_list_state_for_ready(agent, stream, component);
}
