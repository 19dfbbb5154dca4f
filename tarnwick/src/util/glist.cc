/*
 * Edits doubly linked lists whose only handle is the first node's pointer, so callers must store
 * the pointer that an editing call returns. Removal by data finds the node, unlinks it and then
 * frees it, leaving the data untouched.
 */
#include "util/glist.h"

#include "tarnwick/util/gmem.h"

namespace {

GList* new_node(void* data) {
  GList* node = static_cast<GList*>(g_malloc(sizeof(GList)));
  node->data = data;
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

}  // namespace

// Walks the whole list to find its end, so building a list this way takes quadratic time.
GList* g_list_append(GList* list, void* data) {
  GList* node = new_node(data);
  if (!list) return node;
  GList* last = list;
  while (last->next) last = last->next;
  last->next = node;
  node->prev = last;
  return list;
}

// Given a node inside a list, this inserts before it, and the result is then not the list's first
// node.
GList* g_list_prepend(GList* node, void* data) {
  GList* added = new_node(data);
  if (!node) return added;
  added->next = node;
  added->prev = node->prev;
  if (node->prev) node->prev->next = added;
  node->prev = added;
  return added;
}

GList* g_list_find(GList* list, const void* data) {
  for (GList* node = list; node; node = node->next) {
    if (node->data == data) return node;
  }
  return nullptr;
}

void g_list_foreach(GList* list, GFunc function, void* user_data) {
  while (list) {
    // Read before the call because the function may free the current node; the following node must
    // survive the call.
    GList* next = list->next;
    function(list->data, user_data);
    list = next;
  }
}

GList* g_list_remove_link(GList* list, GList* node) {
  if (!node) return list;
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  // Must come before the links are cleared, since the new first node is read from node->next.
  if (node == list) list = node->next;
  node->next = nullptr;
  node->prev = nullptr;
  return list;
}

GList* g_list_delete_link(GList* list, GList* node) {
  list = g_list_remove_link(list, node);
  g_list_free_1(node);
  return list;
}

GList* g_list_remove(GList* list, const void* data) {
  GList* node = g_list_find(list, data);
  return node ? g_list_delete_link(list, node) : list;
}

void g_list_free_1(GList* node) { g_free(node); }

void g_list_free(GList* list) {
  while (list) {
    GList* next = list->next;
    g_free(list);
    list = next;
  }
}
