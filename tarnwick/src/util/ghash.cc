/*
 * Keeps pairs in chains hung from a bucket array. Lookup, insertion and removal go through
 * find_link, which returns the link to change rather than the node, so a chain's head needs no
 * special case. Adding or removing a pair ends in maybe_resize, which relinks the same nodes into
 * a new array: node addresses survive, bucket positions and chain order may not. A null table, or
 * one with no references left, is ignored.
 */
#include "util/ghash.h"

#include <cstdint>

#include "tarnwick/util/gmem.h"

namespace {

const int32_t kMinSize = 11;
const int32_t kMaxSize = 13845163;
// Must stay in ascending order, since spaced_prime_above returns the first entry larger than the
// count.
const int32_t kSpacedPrimes[] = {
    11,      19,      37,      73,      109,     163,     251,     367,     557,
    823,     1237,    1861,    2777,    4177,    6247,    9371,    14057,   21089,
    31627,   47431,   71143,   106721,  160073,  240101,  360163,  540217,  810343,
    1215497, 1823231, 2734867, 4102283, 6153409, 9230113, 13845163};

// Without a hash function the pointer itself is hashed, its upper 32 bits folded into the lower; a
// null key is then valid and hashes to 0.
uint32_t hash_of(const GHashTable* table, const void* key) {
  if (table->hash_func) return table->hash_func(key);
  uintptr_t bits = reinterpret_cast<uintptr_t>(key);
  return static_cast<uint32_t>(bits ^ (static_cast<uint64_t>(bits) >> 32));
}

bool keys_equal(const GHashTable* table, const void* a, const void* b) {
  return table->key_equal_func ? table->key_equal_func(a, b) : a == b;
}

// The link that points at the node with an equal key, or at the chain's end.
GHashNode** find_link(GHashTable* table, const void* key) {
  // The division is unsigned because a hash with its top bit set would give a negative index in
  // signed arithmetic.
  GHashNode** link = &table->nodes[hash_of(table, key) % static_cast<uint32_t>(table->size)];
  while (*link && !keys_equal(table, (*link)->key, key)) link = &(*link)->next;
  return link;
}

// The result is strictly greater than the count: 33 gives 37, and 37 gives 73.
int32_t spaced_prime_above(int32_t count) {
  for (int32_t prime : kSpacedPrimes) {
    if (prime > count) return prime;
  }
  return kMaxSize;
}

GHashNode** new_buckets(int32_t size) {
  return static_cast<GHashNode**>(g_malloc0(sizeof(GHashNode*) * static_cast<size_t>(size)));
}

// Growing starts at three pairs per bucket: 33 pairs in 11 buckets move to 37. Shrinking starts at
// three buckets per pair: 37 buckets left with 12 pairs move to 19. The gap between both limits
// keeps alternating inserts and removals from resizing each time.
void maybe_resize(GHashTable* table) {
  // Widened to 64 bits so that tripling a large pair count cannot overflow.
  int64_t size = table->size;
  int64_t nnodes = table->nnodes;
  bool too_big = size >= 3 * nnodes && size > kMinSize;
  bool too_small = nnodes >= 3 * size && size < kMaxSize;
  if (!too_big && !too_small) return;

  int32_t new_size = spaced_prime_above(table->nnodes);
  if (new_size < kMinSize) new_size = kMinSize;
  if (new_size > kMaxSize) new_size = kMaxSize;
  GHashNode** buckets = new_buckets(new_size);
  for (int32_t i = 0; i < table->size; ++i) {
    GHashNode* node = table->nodes[i];
    while (node) {
      // Saved first, because relinking the node overwrites its next pointer.
      GHashNode* next = node->next;
      uint32_t bucket = hash_of(table, node->key) % static_cast<uint32_t>(new_size);
      node->next = buckets[bucket];
      buckets[bucket] = node;
      node = next;
    }
  }
  g_free(table->nodes);
  table->nodes = buckets;
  table->size = new_size;
}

void destroy_node(GHashTable* table, GHashNode* node) {
  if (table->key_destroy_func) table->key_destroy_func(node->key);
  if (table->value_destroy_func) table->value_destroy_func(node->value);
  g_free(node);
}

void destroy_all_nodes(GHashTable* table) {
  for (int32_t i = 0; i < table->size; ++i) {
    GHashNode* node = table->nodes[i];
    // The bucket is cleared before its nodes are freed, so it does not point at freed memory while
    // the destroy functions run.
    table->nodes[i] = nullptr;
    while (node) {
      GHashNode* next = node->next;
      destroy_node(table, node);
      node = next;
    }
  }
  table->nnodes = 0;
}

}  // namespace

GHashTable* g_hash_table_new_full(GHashFunc hash_func, GEqualFunc key_equal_func,
                                  GDestroyNotify key_destroy_func,
                                  GDestroyNotify value_destroy_func) {
  GHashTable* table = static_cast<GHashTable*>(g_malloc0(sizeof(GHashTable)));
  table->size = kMinSize;
  table->nnodes = 0;
  table->nodes = new_buckets(kMinSize);
  table->hash_func = hash_func;
  table->key_equal_func = key_equal_func;
  table->ref_count = 1;
  table->key_destroy_func = key_destroy_func;
  table->value_destroy_func = value_destroy_func;
  return table;
}

// The text must not be null. For example, "ab" gives 97 * 31 + 98 = 3105, which lands in bucket 3
// of 11. Bytes above 127 are sign-extended before they are added.
uint32_t g_str_hash(const void* text) {
  const signed char* p = static_cast<const signed char*>(text);
  uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(*p));
  if (*p) {
    for (++p; *p; ++p) h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(*p));
  }
  return h;
}

// Null can also mean that the key is present with a null value.
void* g_hash_table_lookup(GHashTable* table, const void* key) {
  if (!table || table->ref_count <= 0) return nullptr;
  GHashNode* node = *find_link(table, key);
  return node ? node->value : nullptr;
}

void g_hash_table_insert(GHashTable* table, void* key, void* value) {
  if (!table || table->ref_count <= 0) return;
  GHashNode** link = find_link(table, key);
  // Replacing a value leaves the pair count alone, so this path returns without a resize check.
  if (*link) {
    GHashNode* node = *link;
    if (table->key_destroy_func) table->key_destroy_func(key);
    if (table->value_destroy_func) table->value_destroy_func(node->value);
    node->value = value;
    return;
  }
  GHashNode* node = static_cast<GHashNode*>(g_malloc(sizeof(GHashNode)));
  node->key = key;
  node->value = value;
  node->next = nullptr;
  *link = node;
  ++table->nnodes;
  maybe_resize(table);
}

bool g_hash_table_remove(GHashTable* table, const void* key) {
  if (!table || table->ref_count <= 0) return false;
  GHashNode** link = find_link(table, key);
  GHashNode* node = *link;
  if (!node) return false;
  *link = node->next;
  // The node is already unlinked and is uncounted here, before the destroy functions see its key
  // and value.
  --table->nnodes;
  destroy_node(table, node);
  maybe_resize(table);
  return true;
}

void g_hash_table_unref(GHashTable* table) {
  if (!table || table->ref_count <= 0) return;
  if (--table->ref_count > 0) return;
  destroy_all_nodes(table);
  g_free(table->nodes);
  g_free(table);
}

void g_hash_table_destroy(GHashTable* table) {
  if (!table || table->ref_count <= 0) return;
  destroy_all_nodes(table);
  g_free(table->nodes);
  // Other holders of a reference keep a usable empty table; if this was the last reference, the
  // unref below frees the new array too.
  table->nodes = new_buckets(kMinSize);
  table->size = kMinSize;
  g_hash_table_unref(table);
}
