/*
 * Tests the hash table's resizing, its ownership of keys and values, and its reference counting.
 * Number tests pass null functions and pack integers into pointers, so no key or value needs
 * freeing. String tests hand the table heap copies, and the destroy functions log each text in two
 * shared vectors that the fixture clears before each test. The last test runs random operations
 * beside a std::map and checks the table against it.
 */
#include "util/ghash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/util/gmem.h"

namespace {

// Compares by content, so a literal "k" finds an entry stored under a heap copy.
bool str_equal(const void* a, const void* b) {
  return std::string(static_cast<const char*>(a)) == static_cast<const char*>(b);
}

// Records what the destroy functions were given.
std::vector<std::string> destroyed_keys;
std::vector<std::string> destroyed_values;
// The text is copied into the log first, since p is gone after g_free.
void destroy_key(void* p) {
  destroyed_keys.push_back(static_cast<char*>(p));
  g_free(p);
}
void destroy_value(void* p) {
  destroyed_values.push_back(static_cast<char*>(p));
  g_free(p);
}

// Callers start at 1, because as_key(0) would look like the null that lookup returns for a missing
// key.
void* as_key(uintptr_t n) { return reinterpret_cast<void*>(n); }

class GHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyed_keys.clear();
    destroyed_values.clear();
  }
};

TEST_F(GHashTest, StrHashValues) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {{"", 0}, {"a", 97}, {"ab", 97 * 31 + 98}, {"abc", (97u * 31 + 98) * 31 + 99}};
  for (const Case& c : cases) EXPECT_EQ(g_str_hash(c.text), c.hash) << c.text;
  // Characters count as signed bytes.
  EXPECT_EQ(g_str_hash("\xff"), static_cast<uint32_t>(-1));
  EXPECT_EQ(g_str_hash("a\xff"), 97u * 31 - 1);
}

TEST_F(GHashTest, GrowsAndShrinksThroughTheSpacedPrimes) {
  GHashTable* table = g_hash_table_new_full(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(table->size, 11);
  for (uintptr_t i = 1; i <= 32; ++i) g_hash_table_insert(table, as_key(i), as_key(i));
  EXPECT_EQ(table->size, 11);
  // 32 entries stay below 3 * 11 = 33; the 33rd reaches that limit and the table grows.
  g_hash_table_insert(table, as_key(33), as_key(33));
  EXPECT_EQ(table->size, 37);
  for (uintptr_t i = 33; i > 13; --i) EXPECT_TRUE(g_hash_table_remove(table, as_key(i)));
  EXPECT_EQ(table->nnodes, 13);
  EXPECT_EQ(table->size, 37);
  // With 13 entries, 3 * 13 = 39 still exceeds the size 37; with 12, 3 * 12 = 36 does not, so the
  // table shrinks.
  EXPECT_TRUE(g_hash_table_remove(table, as_key(13)));
  EXPECT_EQ(table->size, 19);
  for (uintptr_t i = 1; i <= 12; ++i) EXPECT_EQ(g_hash_table_lookup(table, as_key(i)), as_key(i));
  for (uintptr_t i = 12; i >= 1; --i) g_hash_table_remove(table, as_key(i));
  EXPECT_EQ(table->size, 11);
  EXPECT_EQ(table->nnodes, 0);
  g_hash_table_unref(table);
}

TEST_F(GHashTest, ReplacingAKeyKeepsTheOldKeyAndDestroysTheRest) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, str_equal, destroy_key, destroy_value);
  g_hash_table_insert(table, g_strdup("k"), g_strdup("v1"));
  // An equal key replaces the value: one key copy and v1 go to the destroy functions, and the
  // count stays at 1.
  g_hash_table_insert(table, g_strdup("k"), g_strdup("v2"));
  EXPECT_EQ(table->nnodes, 1);
  EXPECT_STREQ(static_cast<char*>(g_hash_table_lookup(table, "k")), "v2");
  EXPECT_EQ(destroyed_keys, std::vector<std::string>{"k"});
  EXPECT_EQ(destroyed_values, std::vector<std::string>{"v1"});

  EXPECT_TRUE(g_hash_table_remove(table, "k"));
  EXPECT_FALSE(g_hash_table_remove(table, "k"));
  EXPECT_EQ(destroyed_values, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(g_hash_table_lookup(table, "k"), nullptr);

  g_hash_table_insert(table, g_strdup("a"), g_strdup("1"));
  g_hash_table_insert(table, g_strdup("b"), g_strdup("2"));
  g_hash_table_unref(table);
  // One key from the replacement, one from the removal and two from the unref make four; the
  // values add up the same way.
  EXPECT_EQ(destroyed_keys.size(), 4u);
  EXPECT_EQ(destroyed_values.size(), 4u);
}

TEST_F(GHashTest, DestroyEmptiesBeforeTheLastReferenceGoes) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, str_equal, destroy_key, destroy_value);
  ++table->ref_count;  // a second holder
  for (int i = 0; i < 40; ++i) {
    g_hash_table_insert(table, g_strdup_printf("key%d", i), g_strdup_printf("value%d", i));
  }
  EXPECT_GT(table->size, 11);
  // Destroy drops one reference but empties the table at once; the second holder can still read
  // and fill it until the last unref.
  g_hash_table_destroy(table);
  EXPECT_EQ(destroyed_values.size(), 40u);
  EXPECT_EQ(table->size, 11);
  EXPECT_EQ(table->nnodes, 0);
  EXPECT_EQ(g_hash_table_lookup(table, "key1"), nullptr);
  g_hash_table_insert(table, g_strdup("again"), g_strdup("x"));
  EXPECT_STREQ(static_cast<char*>(g_hash_table_lookup(table, "again")), "x");
  g_hash_table_unref(table);
  EXPECT_EQ(destroyed_values.size(), 41u);
  EXPECT_EQ(g_hash_table_lookup(nullptr, "x"), nullptr);
  g_hash_table_insert(nullptr, nullptr, nullptr);
}

TEST_F(GHashTest, RandomOperationsMatchAMap) {
  std::mt19937 rng(7);
  GHashTable* table = g_hash_table_new_full(nullptr, nullptr, nullptr, nullptr);
  std::map<uintptr_t, uintptr_t> model;
  for (int step = 0; step < 20000; ++step) {
    uintptr_t key = 1 + rng() % 3000;
    if (rng() % 3) {
      uintptr_t value = 1 + rng();
      g_hash_table_insert(table, as_key(key), as_key(value));
      model[key] = value;
    } else {
      // The model erases 0 or 1 entries, which remove must report as false or true.
      EXPECT_EQ(g_hash_table_remove(table, as_key(key)), model.erase(key) == 1);
    }
    ASSERT_EQ(table->nnodes, static_cast<int32_t>(model.size()));
    // Never three times too large or too small after an operation.
    ASSERT_FALSE(table->size > 11 && table->size >= 3 * table->nnodes);
    ASSERT_LT(table->nnodes, 3 * table->size);
  }
  // Sweeping the whole key range also checks that absent keys give null.
  for (uintptr_t key = 1; key <= 3000; ++key) {
    auto it = model.find(key);
    EXPECT_EQ(g_hash_table_lookup(table, as_key(key)), it == model.end() ? nullptr : as_key(it->second));
  }
  g_hash_table_unref(table);
}

}  // namespace
