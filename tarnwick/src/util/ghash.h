// Chained hash table from untyped keys to untyped values.
//
// Invariants: nnodes is the number of pairs; every pair sits in the chain of
// bucket hash(key) % size; size is a spaced prime in [11, 13845163]. After
// every insertion of a new pair and every removal the table resizes when it
// is three times too large or too small. Destroy functions, when given, own
// the keys and values. Not thread-safe: callers hold the agent lock or stay
// on one thread.
#ifndef TARNWICK_UTIL_GHASH_H_
#define TARNWICK_UTIL_GHASH_H_

#include <cstdint>

#include "tarnwick/util/gtypes.h"

struct GHashNode {
  void* key;
  void* value;
  GHashNode* next;
};

struct GHashTable {
  int32_t size;    // bucket count
  int32_t nnodes;  // pair count
  GHashNode** nodes;
  GHashFunc hash_func;
  GEqualFunc key_equal_func;
  int32_t ref_count;
  GDestroyNotify key_destroy_func;
  GDestroyNotify value_destroy_func;
};

// A table of 11 buckets with reference count 1. A null hash function hashes
// the key's pointer value; a null equality function compares pointers.
GHashTable* g_hash_table_new_full(GHashFunc hash_func, GEqualFunc key_equal_func,
                                  GDestroyNotify key_destroy_func,
                                  GDestroyNotify value_destroy_func);
// Text hash: h = h * 31 + c over signed characters; "" hashes to 0.
uint32_t g_str_hash(const void* text);
// The value stored under an equal key, or null.
void* g_hash_table_lookup(GHashTable* table, const void* key);
// Stores the pair. For a key already present the node keeps its old key,
// the new key goes to the key destroy function and the old value to the
// value destroy function. No effect on a null or released table.
void g_hash_table_insert(GHashTable* table, void* key, void* value);
// Removes the pair, applying both destroy functions; true when removed.
bool g_hash_table_remove(GHashTable* table, const void* key);
// Lowers the reference count; at zero destroys every pair and frees the table.
void g_hash_table_unref(GHashTable* table);
// Destroys every pair, leaves an empty table of 11 buckets, then unrefs.
void g_hash_table_destroy(GHashTable* table);

#endif  // TARNWICK_UTIL_GHASH_H_
