/*
 * Tests a doubly linked list whose nodes hold pointers into a shared array, so items match by
 * address. One helper builds lists by appending, another reads them back while checking the back
 * links. Removal can change the first node, so the tests go on with the pointer it returns.
 */
#include "util/glist.h"

#include <gtest/gtest.h>

#include <vector>

#include "tarnwick/util/gmem.h"

namespace {

int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Walks forward and checks every back link on the way.
std::vector<int> contents(GList* list) {
  std::vector<int> out;
  GList* prev = nullptr;
  for (GList* node = list; node; node = node->next) {
    EXPECT_EQ(node->prev, prev);
    out.push_back(*static_cast<int*>(node->data));
    prev = node;
  }
  return out;
}

GList* make(std::initializer_list<int> items) {
  GList* list = nullptr;
  for (int i : items) list = g_list_append(list, &values[i]);
  return list;
}

TEST(GListTest, AppendKeepsOrderAndReturnsFirst) {
  GList* list = g_list_append(nullptr, &values[1]);
  GList* first = list;
  list = g_list_append(list, &values[2]);
  list = g_list_append(list, &values[3]);
  EXPECT_EQ(list, first);
  EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 3}));
  g_list_free(list);
}

TEST(GListTest, PrependLinksBeforeTheGivenNode) {
  GList* list = make({1, 3});
  GList* three = list->next;
  // Returns the new node, not the head, so list keeps its value here; only the prepend at the head
  // below has to replace it.
  GList* two = g_list_prepend(three, &values[2]);
  EXPECT_EQ(two->prev, list);
  EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 3}));
  list = g_list_prepend(list, &values[0]);
  EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 2, 3}));
  g_list_free(list);
}

// Item 7 is not in the list, so removing it must leave 1, 2, 3 as they were; removing 1 moves the
// head.
TEST(GListTest, RemovalsFromEveryPosition) {
  struct Case {
    int remove;
    std::vector<int> expected;
  } cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}, {7, {1, 2, 3}}};
  for (const Case& c : cases) {
    GList* list = make({1, 2, 3});
    list = g_list_remove(list, &values[c.remove]);
    EXPECT_EQ(contents(list), c.expected) << "remove " << c.remove;
    g_list_free(list);
  }
}

TEST(GListTest, RemoveLinkKeepsTheNodeWithClearedLinks) {
  GList* list = make({1, 2, 3});
  GList* two = g_list_find(list, &values[2]);
  ASSERT_NE(two, nullptr);
  // Unlinking does not free the node, hence the g_list_free_1 below; g_list_delete_link does both.
  list = g_list_remove_link(list, two);
  EXPECT_EQ(two->next, nullptr);
  EXPECT_EQ(two->prev, nullptr);
  EXPECT_EQ(contents(list), (std::vector<int>{1, 3}));
  g_list_free_1(two);
  list = g_list_delete_link(list, list);
  EXPECT_EQ(contents(list), (std::vector<int>{3}));
  g_list_free(list);
  EXPECT_EQ(g_list_find(nullptr, &values[1]), nullptr);
}

TEST(GListTest, ForeachMayFreeTheCurrentNode) {
  struct State {
    GList* list;
    std::vector<int> seen;
  } state{make({1, 2, 3, 4}), {}};
  g_list_foreach(
      state.list,
      [](void* data, void* user) {
        State* s = static_cast<State*>(user);
        s->seen.push_back(*static_cast<int*>(data));
        // Frees the node being visited, so g_list_foreach has to read its next link before calling
        // back. The head changes each time and is stored back in the state.
        s->list = g_list_remove(s->list, data);
      },
      &state);
  EXPECT_EQ(state.seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(state.list, nullptr);
}

}  // namespace
