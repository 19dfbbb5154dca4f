// Singly linked list of untyped data pointers.
//
// A list is the pointer to its first node; the empty list is null. Nodes do
// not own their data. Not thread-safe: callers hold the agent lock or the
// main loop's source-list lock, or stay on one thread.
#ifndef TARNWICK_UTIL_GSLIST_H_
#define TARNWICK_UTIL_GSLIST_H_

#include <cstdint>

#include "tarnwick/util/gtypes.h"

struct GSList {
  void* data;
  GSList* next;
};

// Adds a node at the end; returns the first node.
GSList* g_slist_append(GSList* list, void* data);
// Inserts before the first node for which compare(data, node data) <= 0 (so
// before equal elements), else at the end; returns the first node. No effect
// when compare is null.
GSList* g_slist_insert_sorted(GSList* list, void* data, GCompareFunc compare);
GSList* g_slist_insert_sorted_with_data(GSList* list, void* data,
                                        GCompareDataFunc compare, void* user_data);
// Frees the first node holding data; returns the new first node.
GSList* g_slist_remove(GSList* list, const void* data);
// First node for which compare(node data, data) == 0, or null; the list
// itself when compare is null.
GSList* g_slist_find_custom(GSList* list, const void* data, GCompareFunc compare);
// The node n steps from the first, or null past the end.
GSList* g_slist_nth(GSList* list, uint32_t n);
uint32_t g_slist_length(GSList* list);
// Calls function(data, user_data) for each node; the function may free the
// node it is given.
void g_slist_foreach(GSList* list, GFunc function, void* user_data);
void g_slist_free(GSList* list);

#endif  // TARNWICK_UTIL_GSLIST_H_
