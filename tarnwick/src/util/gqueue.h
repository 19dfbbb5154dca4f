// Double-ended queue of untyped data pointers on GList nodes.
//
// Invariants: head is the first node, tail the last, length the node count;
// an empty queue has null head and tail. Every function accepts a null
// queue and treats it as empty. The queue does not own its data. Not
// thread-safe: callers hold the agent lock or stay on one thread.
#ifndef TARNWICK_UTIL_GQUEUE_H_
#define TARNWICK_UTIL_GQUEUE_H_

#include <cstdint>

#include "util/glist.h"

struct GQueue {
  GList* head;
  GList* tail;
  uint32_t length;
};

GQueue* g_queue_new();
// Frees the nodes and the queue.
void g_queue_free(GQueue* queue);
// Frees the nodes and empties the queue.
void g_queue_clear(GQueue* queue);
bool g_queue_is_empty(GQueue* queue);
uint32_t g_queue_get_length(GQueue* queue);
// Calls function(data, user_data) from the head; the function may remove
// the element it is given. No effect when function is null.
void g_queue_foreach(GQueue* queue, GFunc function, void* user_data);
// Add at the head / tail; return the new length.
uint32_t g_queue_push_head(GQueue* queue, void* data);
uint32_t g_queue_push_tail(GQueue* queue, void* data);
// Removes the head and returns its data; null when empty.
void* g_queue_pop_head(GQueue* queue);
GList* g_queue_peek_head_link(GQueue* queue);
// The node at position n (0-based), walked from the nearer end; null when
// n >= length.
GList* g_queue_peek_nth_link(GQueue* queue, uint32_t n);
void* g_queue_peek_nth(GQueue* queue, uint32_t n);
// Removes the node at position n and returns its data; null when n >= length.
void* g_queue_pop_nth(GQueue* queue, uint32_t n);
// Unlinks a node of this queue (kept, links cleared).
void g_queue_unlink(GQueue* queue, GList* node);
// Unlinks and frees a node of this queue.
void g_queue_delete_link(GQueue* queue, GList* node);
// Removes the first element holding data; true when one was removed.
bool g_queue_remove(GQueue* queue, const void* data);

#endif  // TARNWICK_UTIL_GQUEUE_H_
