/*
 * Tests a double-ended queue built on list nodes against a std::deque that holds the expected
 * items as indexes. A shared helper walks the queue and compares length, order, back links and
 * both ends with that model. Random steps mix the operations, while fixed tests cover single
 * links, removal during a walk and null queues.
 */
#include "util/gqueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace gqueue_test {
namespace {

// The elements are all zero; items are told apart by address, not by content.
int values[64];

// Checks head, tail, length and every link against the model.
void expect_matches(GQueue* queue, const std::deque<int>& model) {
  ASSERT_EQ(g_queue_get_length(queue), model.size());
  EXPECT_EQ(g_queue_is_empty(queue), model.empty());
  GList* prev = nullptr;
  GList* node = queue->head;
  for (int expected : model) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->prev, prev);
    EXPECT_EQ(node->data, &values[expected]);
    prev = node;
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);
  // Here prev is the last node visited, or null if there was none, so an empty queue must also
  // have a null tail.
  EXPECT_EQ(queue->tail, prev);
}

TEST(GQueueTest, RandomOperationsMatchADeque) {
  std::mt19937 rng(42);
  GQueue* queue = g_queue_new();
  std::deque<int> model;
  for (int step = 0; step < 4000; ++step) {
    int v = static_cast<int>(rng() % 64);
    switch (rng() % 6) {
      case 0:
        // The model changes first, so its size is already the new length that the push must
        // return.
        model.push_front(v);
        EXPECT_EQ(g_queue_push_head(queue, &values[v]), model.size());
        break;
      case 1:
        model.push_back(v);
        EXPECT_EQ(g_queue_push_tail(queue, &values[v]), model.size());
        break;
      case 2: {
        void* got = g_queue_pop_head(queue);
        if (model.empty()) {
          EXPECT_EQ(got, nullptr);
        } else {
          EXPECT_EQ(got, &values[model.front()]);
          model.pop_front();
        }
        break;
      }
      case 3: {
        // Reaches two places past the last valid index: with 3 items n runs from 0 to 4, and 3 and
        // 4 must give null. Adding 2 also keeps the divisor above zero for an empty queue.
        uint32_t n = static_cast<uint32_t>(rng() % (model.size() + 2));
        void* got = g_queue_pop_nth(queue, n);
        if (n >= model.size()) {
          EXPECT_EQ(got, nullptr);
        } else {
          EXPECT_EQ(got, &values[model[n]]);
          model.erase(model.begin() + n);
        }
        break;
      }
      case 4: {
        // Values can repeat, and remove must take the one nearest the head, as std::find does.
        auto it = std::find(model.begin(), model.end(), v);
        EXPECT_EQ(g_queue_remove(queue, &values[v]), it != model.end());
        if (it != model.end()) model.erase(it);
        break;
      }
      case 5: {
        uint32_t n = static_cast<uint32_t>(rng() % (model.size() + 2));
        void* got = g_queue_peek_nth(queue, n);
        EXPECT_EQ(got, n < model.size() ? &values[model[n]] : nullptr);
        break;
      }
    }
    expect_matches(queue, model);
    // A failed ASSERT inside expect_matches returns only from that helper, so the loop has to stop
    // itself.
    if (HasFailure()) break;
  }
  g_queue_free(queue);
}

TEST(GQueueTest, PeekNthLinkAtBothEndsAndPastTheEnd) {
  GQueue* queue = g_queue_new();
  for (int i = 0; i < 5; ++i) g_queue_push_tail(queue, &values[i]);
  EXPECT_EQ(g_queue_peek_nth_link(queue, 0), queue->head);
  EXPECT_EQ(g_queue_peek_nth_link(queue, 4), queue->tail);
  EXPECT_EQ(g_queue_peek_nth_link(queue, 3), queue->tail->prev);
  EXPECT_EQ(g_queue_peek_nth_link(queue, 5), nullptr);
  EXPECT_EQ(g_queue_peek_head_link(queue), queue->head);

  GList* last = queue->tail;
  // The node is detached but still allocated, so the test frees it after checking it.
  g_queue_unlink(queue, last);
  EXPECT_EQ(last->prev, nullptr);
  expect_matches(queue, {0, 1, 2, 3});
  g_list_free_1(last);
  g_queue_delete_link(queue, queue->head);
  expect_matches(queue, {1, 2, 3});

  g_queue_clear(queue);
  // Clearing drops the items but keeps the queue itself, which still needs g_queue_free.
  expect_matches(queue, {});
  g_queue_free(queue);
}

TEST(GQueueTest, ForeachVisitsFromTheHeadAndMayRemove) {
  GQueue* queue = g_queue_new();
  for (int i = 0; i < 4; ++i) g_queue_push_tail(queue, &values[i]);
  struct State {
    GQueue* queue;
    std::vector<void*> seen;
  } state{queue, {}};
  g_queue_foreach(
      queue,
      [](void* data, void* user) {
        State* s = static_cast<State*>(user);
        s->seen.push_back(data);
        // Removes the node being visited, so the walk must have its next link before calling back.
        g_queue_remove(s->queue, data);
      },
      &state);
  EXPECT_EQ(state.seen, (std::vector<void*>{&values[0], &values[1], &values[2], &values[3]}));
  expect_matches(queue, {});
  g_queue_foreach(queue, nullptr, nullptr);
  g_queue_free(queue);
}

TEST(GQueueTest, NullQueueIsEmptyEverywhere) {
  EXPECT_TRUE(g_queue_is_empty(nullptr));
  EXPECT_EQ(g_queue_get_length(nullptr), 0u);
  // A push returns the new length, so 0 reports that nothing was stored.
  EXPECT_EQ(g_queue_push_head(nullptr, &values[0]), 0u);
  EXPECT_EQ(g_queue_push_tail(nullptr, &values[0]), 0u);
  EXPECT_EQ(g_queue_pop_head(nullptr), nullptr);
  EXPECT_EQ(g_queue_pop_nth(nullptr, 0), nullptr);
  EXPECT_EQ(g_queue_peek_nth(nullptr, 0), nullptr);
  EXPECT_EQ(g_queue_peek_head_link(nullptr), nullptr);
  EXPECT_FALSE(g_queue_remove(nullptr, &values[0]));
  g_queue_clear(nullptr);
  g_queue_free(nullptr);
}

}  // namespace
}  // namespace gqueue_test
