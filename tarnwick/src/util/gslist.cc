/*
 * Edits singly linked lists held by their first node's pointer, which callers must replace with
 * the returned one. Sorted insertion and removal walk a pointer to the current link instead of to
 * the node, so a change at the front is written into the local list variable and returned like any
 * other. Nodes are allocated and freed here; the data they point to is left alone.
 */
#include "tarnwick/util/gslist.h"

#include "tarnwick/util/gmem.h"

namespace {

GSList* new_node(void* data, GSList* next) {
  GSList* node = static_cast<GSList*>(g_malloc(sizeof(GSList)));
  node->data = data;
  node->next = next;
  return node;
}

// Both sorted inserts: compare_at(node data) gives compare(data, node data).
template <typename Compare>
GSList* insert_sorted(GSList* list, void* data, Compare compare_at) {
  // The walk stops at the first node that does not sort before the new data, so equal elements end
  // up behind the newcomer. Inserting 3 into 1, 3, 5 passes 1 and stops at the old 3. The list
  // must already be in the comparator's order.
  GSList** link = &list;
  while (*link && compare_at((*link)->data) > 0) link = &(*link)->next;
  *link = new_node(data, *link);
  return list;
}

}  // namespace

GSList* g_slist_append(GSList* list, void* data) {
  GSList* node = new_node(data, nullptr);
  if (!list) return node;
  GSList* last = list;
  while (last->next) last = last->next;
  last->next = node;
  return list;
}

GSList* g_slist_insert_sorted(GSList* list, void* data, GCompareFunc compare) {
  // Without a comparator nothing is inserted, and the list comes back unchanged.
  if (!compare) return list;
  return insert_sorted(list, data, [&](const void* other) { return compare(data, other); });
}

GSList* g_slist_insert_sorted_with_data(GSList* list, void* data,
                                        GCompareDataFunc compare, void* user_data) {
  if (!compare) return list;
  return insert_sorted(list, data,
                       [&](const void* other) { return compare(data, other, user_data); });
}

GSList* g_slist_remove(GSList* list, const void* data) {
  for (GSList** link = &list; *link; link = &(*link)->next) {
    if ((*link)->data == data) {
      GSList* node = *link;
      *link = node->next;
      g_free(node);
      // Only the first match is removed; later nodes with the same data pointer stay.
      break;
    }
  }
  return list;
}

GSList* g_slist_find_custom(GSList* list, const void* data, GCompareFunc compare) {
  if (!compare) return list;
  for (GSList* node = list; node; node = node->next) {
    // The node's data is the first argument and the sought data the second, the reverse of the
    // sorted inserts.
    if (compare(node->data, data) == 0) return node;
  }
  return nullptr;
}

// Position 0 is the list itself; a position past the end gives null.
GSList* g_slist_nth(GSList* list, uint32_t n) {
  while (list && n > 0) {
    list = list->next;
    --n;
  }
  return list;
}

uint32_t g_slist_length(GSList* list) {
  uint32_t length = 0;
  for (; list; list = list->next) ++length;
  return length;
}

void g_slist_foreach(GSList* list, GFunc function, void* user_data) {
  while (list) {
    GSList* next = list->next;
    function(list->data, user_data);
    list = next;
  }
}

void g_slist_free(GSList* list) {
  while (list) {
    GSList* next = list->next;
    g_free(list);
    list = next;
  }
}
