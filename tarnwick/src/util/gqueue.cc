/*
 * Maintains a head, a tail and a count over GList nodes, so that both ends can be reached without
 * a walk. Removals by position, by data or by node all pass through g_queue_unlink, the one place
 * that repairs the three fields together. Changing the nodes through the list functions directly
 * would leave tail and length stale.
 */
#include "util/gqueue.h"

#include "tarnwick/util/gmem.h"

// Zeroed memory is already a valid empty queue: null head, null tail, length 0.
GQueue* g_queue_new() { return static_cast<GQueue*>(g_malloc0(sizeof(GQueue))); }

void g_queue_free(GQueue* queue) {
  if (!queue) return;
  g_list_free(queue->head);
  g_free(queue);
}

void g_queue_clear(GQueue* queue) {
  if (!queue) return;
  g_list_free(queue->head);
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->length = 0;
}

bool g_queue_is_empty(GQueue* queue) { return !queue || !queue->head; }

uint32_t g_queue_get_length(GQueue* queue) { return queue ? queue->length : 0; }

void g_queue_foreach(GQueue* queue, GFunc function, void* user_data) {
  if (!queue || !function) return;
  g_list_foreach(queue->head, function, user_data);
}

uint32_t g_queue_push_head(GQueue* queue, void* data) {
  if (!queue) return 0;
  queue->head = g_list_prepend(queue->head, data);
  // Only a push onto an empty queue finds a null tail; the new node is then both ends.
  if (!queue->tail) queue->tail = queue->head;
  return ++queue->length;
}

// Links the node by hand from the tail, because g_list_append would walk the whole list.
uint32_t g_queue_push_tail(GQueue* queue, void* data) {
  if (!queue) return 0;
  GList* node = static_cast<GList*>(g_malloc(sizeof(GList)));
  node->data = data;
  node->next = nullptr;
  node->prev = queue->tail;
  if (queue->tail) {
    queue->tail->next = node;
  } else {
    queue->head = node;
  }
  queue->tail = node;
  return ++queue->length;
}

void* g_queue_pop_head(GQueue* queue) { return g_queue_pop_nth(queue, 0); }

GList* g_queue_peek_head_link(GQueue* queue) { return queue ? queue->head : nullptr; }

GList* g_queue_peek_nth_link(GQueue* queue, uint32_t n) {
  if (!queue || n >= queue->length) return nullptr;
  GList* node;
  // With length 5, position 3 is past 5 / 2 = 2 and takes one step back from the tail, while
  // position 2 takes two steps from the head.
  if (n > queue->length / 2) {
    node = queue->tail;
    for (uint32_t i = queue->length - 1; i > n; --i) node = node->prev;
  } else {
    node = queue->head;
    for (uint32_t i = 0; i < n; ++i) node = node->next;
  }
  return node;
}

void* g_queue_peek_nth(GQueue* queue, uint32_t n) {
  GList* node = g_queue_peek_nth_link(queue, n);
  return node ? node->data : nullptr;
}

// Null means that n is out of range or that the element's data was null.
void* g_queue_pop_nth(GQueue* queue, uint32_t n) {
  GList* node = g_queue_peek_nth_link(queue, n);
  if (!node) return nullptr;
  void* data = node->data;
  g_queue_delete_link(queue, node);
  return data;
}

// The node must belong to this queue, since the length drops without a membership check.
void g_queue_unlink(GQueue* queue, GList* node) {
  if (!queue || !node) return;
  // The tail moves first, because g_list_remove_link clears node->prev.
  if (node == queue->tail) queue->tail = node->prev;
  queue->head = g_list_remove_link(queue->head, node);
  --queue->length;
}

void g_queue_delete_link(GQueue* queue, GList* node) {
  if (!queue || !node) return;
  g_queue_unlink(queue, node);
  g_list_free_1(node);
}

bool g_queue_remove(GQueue* queue, const void* data) {
  if (!queue) return false;
  GList* node = g_list_find(queue->head, data);
  if (!node) return false;
  g_queue_delete_link(queue, node);
  return true;
}
