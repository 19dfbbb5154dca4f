/*
 * Manages the life of a component: its creation, its selected pair, the watches that report input
 * on its sockets, and the final release of all it owns. Watches and sockets live in separate
 * lists, and a watch only borrows its socket, so watches can be removed and attached again while
 * the sockets stay open. A watch calls tarn_agent_socket_recv_cb with its IOCtx as data.
 */
#include "agent/component.h"

#include "agent/agent_priv.h"
#include "tarnwick/util/gmem.h"

namespace {

void free_candidate(void* data, void*) { tarn_candidate_free(static_cast<TarnCandidate*>(data)); }
void free_socket(void* data, void*) { tarn_socket_free(static_cast<TarnSocket*>(data)); }
void free_turn(void* data, void*) { tarn_turn_server_free(static_cast<TurnServer*>(data)); }
void free_check(void* data, void*) { incoming_check_free(static_cast<IncomingCheck*>(data)); }

void free_io_ctx(IOCtx* ctx) {
  // Destroying the source stops further callbacks, which use ctx as their data; only then may ctx
  // be freed. The unref drops the reference held since the source was created.
  g_source_destroy(ctx->source);
  g_source_unref(ctx->source);
  g_io_channel_unref(ctx->channel);
  g_free(ctx);
}

void free_io_ctx_cb(void* data, void*) { free_io_ctx(static_cast<IOCtx*>(data)); }

}  // namespace

// Zeroed memory gives empty lists, no selected pair and no context. Until a context is set,
// component_attach_socket does nothing.
Component* component_new(unsigned int id) {
  Component* component = static_cast<Component*>(g_malloc0(sizeof(Component)));
  component->id = id;
  component->state = TARN_COMPONENT_STATE_DISCONNECTED;
  return component;
}

void component_free(Component* component) {
  // The order matters: the selected pair points at candidates freed below and has a running timer,
  // and the watches point at the sockets. Both must go before the lists they refer to.
  component_clear_selected_pair(component);
  component_detach_all_sockets(component);
  g_slist_foreach(component->local_candidates, free_candidate, nullptr);
  g_slist_free(component->local_candidates);
  g_slist_foreach(component->remote_candidates, free_candidate, nullptr);
  g_slist_free(component->remote_candidates);
  g_slist_foreach(component->sockets, free_socket, nullptr);
  g_slist_free(component->sockets);
  g_slist_foreach(component->incoming_checks, free_check, nullptr);
  g_slist_free(component->incoming_checks);
  // Relay records are freed through this list, since free_candidate leaves a candidate's turn
  // pointer alone.
  g_slist_foreach(component->turn_servers, free_turn, nullptr);
  g_slist_free(component->turn_servers);
  tarn_candidate_free(component->restart_candidate);
  if (component->context != nullptr) g_main_context_unref(component->context);
  g_free(component);
}

// Returns the first match, still owned by the component's list, or null.
TarnCandidate* component_find_remote_candidate(const Component* component,
                                               const TarnAddress* addr) {
  for (GSList* i = component->remote_candidates; i != nullptr; i = i->next) {
    TarnCandidate* candidate = static_cast<TarnCandidate*>(i->data);
    if (tarn_address_equal(&candidate->addr, addr)) return candidate;
  }
  return nullptr;
}

void component_clear_selected_pair(Component* component) {
  CandidatePair* pair = &component->selected_pair;
  agent_source_stop(&pair->keepalive.tick_source);
  // The agent is null while no keep-alive was ever set up, and then there is no transaction to
  // forget. This must come before the buffer is cleared below, because the message identifies the
  // request.
  if (pair->keepalive.agent != nullptr)
    agent_forget_transaction(&pair->keepalive.agent->stun_agent, &pair->keepalive.stun_message);
  pair->local = nullptr;
  pair->remote = nullptr;
  pair->priority = 0;
  pair->keepalive.stun_message.buffer = nullptr;
}

void component_attach_socket(TarnAgent* agent, unsigned int stream_id, Component* component,
                             TarnSocket* socket) {
  if (component->context == nullptr) return;
  // One watch per descriptor: a TURN socket shares its relay connection's.
  for (GSList* i = component->io_sources; i != nullptr; i = i->next) {
    if (static_cast<IOCtx*>(i->data)->socket->fileno == socket->fileno) return;
  }
  IOCtx* ctx = static_cast<IOCtx*>(g_malloc0(sizeof(IOCtx)));
  ctx->agent = agent;
  ctx->stream_id = stream_id;
  ctx->component_id = component->id;
  ctx->socket = socket;
  // The channel and the source each start with one reference that belongs to ctx; free_io_ctx
  // gives both back.
  ctx->channel = g_io_channel_unix_new(socket->fileno);
  ctx->source = g_io_create_watch(ctx->channel, G_IO_IN | G_IO_ERR);
  // The watch calls its callback with channel and condition, not as a plain GSourceFunc, hence the
  // cast. No destroy notifier is passed, so ctx is freed by free_io_ctx alone.
  g_source_set_callback(ctx->source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(tarn_agent_socket_recv_cb)),
                        ctx, nullptr);
  tarn_debug("Agent %p : Attach source %p (stream %u).", static_cast<void*>(agent),
             static_cast<void*>(ctx->source), stream_id);
  g_source_attach(ctx->source, component->context);
  component->io_sources = g_slist_append(component->io_sources, ctx);
}

void component_detach_all_sockets(Component* component) {
  g_slist_foreach(component->io_sources, free_io_ctx_cb, nullptr);
  g_slist_free(component->io_sources);
  // Resetting the list lets sockets be attached again and makes a second call harmless.
  component->io_sources = nullptr;
}

// ctx must come from this component's list and is invalid afterwards. The socket itself stays open
// in the component's socket list.
void component_detach_socket_source(Component* component, IOCtx* ctx) {
  component->io_sources = g_slist_remove(component->io_sources, ctx);
  free_io_ctx(ctx);
}

// Frees the check and its username; local_socket is not closed here.
void incoming_check_free(IncomingCheck* check) {
  g_free(check->username);
  g_free(check);
}
