// Callback types shared by the utility layer's lists, queue and hash table.
// Every container stores untyped data pointers and never owns them unless a
// destroy function is given (hash table only).
#ifndef TARNWICK_UTIL_GTYPES_H_
#define TARNWICK_UTIL_GTYPES_H_

#include <cstdint>

// Called once per element with the element's data and the caller's data.
typedef void (*GFunc)(void* data, void* user_data);
// Orders two elements: negative, 0 or positive.
typedef int (*GCompareFunc)(const void* a, const void* b);
typedef int (*GCompareDataFunc)(const void* a, const void* b, void* user_data);
// Hash of a key and equality of two keys for the hash table.
typedef uint32_t (*GHashFunc)(const void* key);
typedef bool (*GEqualFunc)(const void* a, const void* b);
// Releases a key, a value or a source's user data.
typedef void (*GDestroyNotify)(void* data);

#endif  // TARNWICK_UTIL_GTYPES_H_
