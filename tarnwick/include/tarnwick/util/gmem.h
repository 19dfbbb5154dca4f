// Memory and string helpers of the utility layer.
//
// All blocks come from the system allocator and are released with g_free.
// Allocation failure aborts the process (no caller checks for null), so a
// non-null size always yields a usable block. Everything here is safe to
// call from any thread; g_strerror uses a buffer per thread.
#ifndef TARNWICK_UTIL_GMEM_H_
#define TARNWICK_UTIL_GMEM_H_

#include <cstddef>

void* g_malloc(size_t size);
// Like g_malloc, but the block is cleared to zero.
void* g_malloc0(size_t size);
// The system's reallocation; a size of 0 frees the block and returns null.
void* g_realloc(void* mem, size_t size);
// Null is allowed.
void g_free(void* mem);

// A new block of size bytes holding a copy of source; a null source gives a
// cleared block.
void* g_memdup(const void* source, size_t size);
// A new terminated copy; null gives null.
char* g_strdup(const char* text);
// A new terminated block of n + 1 bytes holding at most n characters of the
// text (the rest cleared); null gives null.
char* g_strndup(const char* text, size_t n);
// Bounded copy that always terminates when size > 0; returns strlen(source),
// so a result >= size means the copy was cut short.
size_t g_strlcpy(char* dest, const char* source, size_t size);
// Case-insensitive comparison (ASCII) of at most n characters.
int g_ascii_strncasecmp(const char* a, const char* b, size_t n);
// The system's text for an error number. The text lives in a buffer of the
// calling thread and stays valid until that thread's next call.
const char* g_strerror(int errnum);
// A new text holding the whole formatted result, however long.
char* g_strdup_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into buffer, cutting the text short and always terminating it when
// size > 0. Returns the length the whole text would have had.
int g_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif  // TARNWICK_UTIL_GMEM_H_
