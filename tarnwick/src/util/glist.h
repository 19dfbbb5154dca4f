// Doubly linked list of untyped data pointers.
//
// A list is the pointer to its first node; the empty list is null. Nodes do
// not own their data: freeing a list frees its nodes only. Not thread-safe:
// callers hold the agent lock or stay on one thread.
#ifndef TARNWICK_UTIL_GLIST_H_
#define TARNWICK_UTIL_GLIST_H_

#include "tarnwick/util/gtypes.h"

struct GList {
  void* data;
  GList* next;
  GList* prev;
};

// Adds a node at the end; returns the first node.
GList* g_list_append(GList* list, void* data);
// Adds a node just before the given node (after its former predecessor);
// returns the new node. With a null node the new node is a list of one.
GList* g_list_prepend(GList* node, void* data);
// First node whose data pointer equals data, or null.
GList* g_list_find(GList* list, const void* data);
// Calls function(data, user_data) for each node in order; the function may
// free the node it is given.
void g_list_foreach(GList* list, GFunc function, void* user_data);
// Unlinks the node (keeping it, links cleared); returns the new first node.
GList* g_list_remove_link(GList* list, GList* node);
// Unlinks and frees the node; returns the new first node.
GList* g_list_delete_link(GList* list, GList* node);
// Frees the first node holding data; returns the new first node.
GList* g_list_remove(GList* list, const void* data);
void g_list_free_1(GList* node);
void g_list_free(GList* list);

#endif  // TARNWICK_UTIL_GLIST_H_
