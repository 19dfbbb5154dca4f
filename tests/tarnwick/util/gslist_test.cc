/*
 * Pins down the order, lookup, removal and traversal rules of the singly linked list. The nodes
 * point at Item objects on each test's stack, so freeing a list releases its nodes and not the
 * items. Calls that may change the head return it, and the tests store that result back. tags()
 * turns a list into a vector, so that one comparison checks both content and order.
 */
#include "tarnwick/util/gslist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
  int key;
  int tag;
};

std::vector<int> tags(GSList* list) {
  std::vector<int> out;
  for (GSList* node = list; node; node = node->next) out.push_back(static_cast<Item*>(node->data)->tag);
  return out;
}

// Subtraction gives the sign the list expects; it relies on keys small enough for the difference
// not to overflow.
int by_key(const void* a, const void* b) {
  return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
}

int by_key_reversed(const void* a, const void* b, void* sign) {
  return *static_cast<int*>(sign) * by_key(a, b);
}

TEST(GSListTest, InsertSortedPutsNewElementsBeforeEqualOnes) {
  Item items[] = {{5, 0}, {1, 1}, {5, 2}, {9, 3}, {1, 4}, {5, 5}};
  GSList* list = nullptr;
  for (Item& item : items) list = g_slist_insert_sorted(list, &item, by_key);
  // Tag 2 goes before tag 0 and tag 5 before both, as all three have key 5; tag 4 goes before tag
  // 1 in the same way.
  EXPECT_EQ(tags(list), (std::vector<int>{4, 1, 5, 2, 0, 3}));
  Item head_equal{1, 6};
  list = g_slist_insert_sorted(list, &head_equal, by_key);
  EXPECT_EQ(tags(list).front(), 6);
  Item ignored{0, 7};
  // Without a comparison function the list comes back as it was, so the length below is 7: six
  // items and head_equal.
  EXPECT_EQ(g_slist_insert_sorted(list, &ignored, nullptr), list);
  EXPECT_EQ(g_slist_length(list), 7u);
  g_slist_free(list);
}

TEST(GSListTest, InsertSortedWithDataPassesUserData) {
  Item items[] = {{1, 0}, {3, 1}, {2, 2}};
  int descending = -1;
  GSList* list = nullptr;
  // The sign -1 turns the comparison round, so keys 1, 3, 2 end up as 3, 2, 1.
  for (Item& item : items) list = g_slist_insert_sorted_with_data(list, &item, by_key_reversed, &descending);
  EXPECT_EQ(tags(list), (std::vector<int>{1, 2, 0}));
  g_slist_free(list);
}

TEST(GSListTest, FindNthLengthAndRemove) {
  Item items[] = {{1, 0}, {2, 1}, {3, 2}};
  GSList* list = nullptr;
  for (Item& item : items) list = g_slist_append(list, &item);
  EXPECT_EQ(g_slist_length(list), 3u);
  EXPECT_EQ(g_slist_length(nullptr), 0u);
  EXPECT_EQ(g_slist_nth(list, 0), list);
  EXPECT_EQ(g_slist_nth(list, 2)->data, &items[2]);
  EXPECT_EQ(g_slist_nth(list, 3), nullptr);

  Item probe{2, -1};
  EXPECT_EQ(g_slist_find_custom(list, &probe, by_key)->data, &items[1]);
  Item missing{7, -1};
  EXPECT_EQ(g_slist_find_custom(list, &missing, by_key), nullptr);
  EXPECT_EQ(g_slist_find_custom(list, &probe, nullptr), list);

  list = g_slist_remove(list, &items[1]);
  EXPECT_EQ(tags(list), (std::vector<int>{0, 2}));
  list = g_slist_remove(list, &items[0]);
  EXPECT_EQ(tags(list), (std::vector<int>{2}));
  // This item is already gone; removing data that is not in the list changes nothing.
  list = g_slist_remove(list, &items[0]);
  EXPECT_EQ(tags(list), (std::vector<int>{2}));
  list = g_slist_remove(list, &items[2]);
  EXPECT_EQ(list, nullptr);
}

TEST(GSListTest, ForeachMayFreeTheCurrentNode) {
  Item items[] = {{1, 0}, {2, 1}, {3, 2}};
  struct State {
    GSList* list;
    int sum;
  } state{nullptr, 0};
  for (Item& item : items) state.list = g_slist_append(state.list, &item);
  // The callback removes the node being visited, so the traversal has to fetch the next pointer
  // before it calls. A sum of 1 + 2 + 3 = 6 shows that no item was skipped.
  g_slist_foreach(
      state.list,
      [](void* data, void* user) {
        State* s = static_cast<State*>(user);
        s->sum += static_cast<Item*>(data)->key;
        s->list = g_slist_remove(s->list, data);
      },
      &state);
  EXPECT_EQ(state.sum, 6);
  EXPECT_EQ(state.list, nullptr);
}

}  // namespace
