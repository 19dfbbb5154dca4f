/*
 * Wraps the C allocator so that running out of memory ends the process instead of returning null,
 * which lets the other utilities use results unchecked. The duplicating and formatting helpers
 * build on g_malloc and g_malloc0, and their results belong to the caller, to be released with
 * g_free.
 */
#include "tarnwick/util/gmem.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void out_of_memory(size_t size) {
  std::fprintf(stderr, "out of memory allocating %zu bytes\n", size);
  std::abort();
}

}  // namespace

void* g_malloc(size_t size) {
  // malloc(0) may return null; callers take null as failure, so give a byte.
  void* mem = std::malloc(size ? size : 1);
  if (!mem) out_of_memory(size);
  return mem;
}

void* g_malloc0(size_t size) {
  void* mem = std::calloc(1, size ? size : 1);
  if (!mem) out_of_memory(size);
  return mem;
}

// Size 0 frees the block and returns null, so here null does not signal a failure.
void* g_realloc(void* mem, size_t size) {
  if (size == 0) {
    std::free(mem);
    return nullptr;
  }
  void* grown = std::realloc(mem, size);
  if (!grown) out_of_memory(size);
  return grown;
}

void g_free(void* mem) { std::free(mem); }

void* g_memdup(const void* source, size_t size) {
  // A null source yields a zeroed block of the requested size rather than null.
  if (!source) return g_malloc0(size);
  void* mem = g_malloc(size);
  if (size) std::memcpy(mem, source, size);
  return mem;
}

char* g_strdup(const char* text) {
  if (!text) return nullptr;
  return static_cast<char*>(g_memdup(text, std::strlen(text) + 1));
}

char* g_strndup(const char* text, size_t n) {
  if (!text) return nullptr;
  // The block has n + 1 bytes even when the text is shorter; the zeroed last byte terminates a
  // copy that strncpy cut off at n characters.
  char* copy = static_cast<char*>(g_malloc0(n + 1));
  std::strncpy(copy, text, n);
  return copy;
}

// Returns the full source length, so a result of at least size means truncation: copying "abcdef"
// with size 4 stores "abc" and returns 6. With size 0 nothing is written.
size_t g_strlcpy(char* dest, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size > 0) {
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dest, source, n);
    dest[n] = '\0';
  }
  return length;
}

int g_ascii_strncasecmp(const char* a, const char* b, size_t n) {
  return strncasecmp(a, b, n);
}

// The returned text lasts until the same thread calls this again, and callers must not free it.
const char* g_strerror(int errnum) {
  // One buffer per thread: the text of one caller is never overwritten by
  // another thread's call. GNU strerror_r may return a static text instead
  // of filling the buffer, so copy that in.
  static thread_local char buffer[1024];
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  if (text != buffer) g_strlcpy(buffer, text, sizeof buffer);
  return buffer;
}

namespace {

char* strdup_vprintf(const char* format, va_list args) {
  va_list measure;
  // Measuring consumes an argument list, so it runs on a copy and leaves args intact for the
  // second pass.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A formatting error gives an allocated empty text, so callers can free the result in every
  // case.
  if (length < 0) return g_strdup("");
  char* text = static_cast<char*>(g_malloc(static_cast<size_t>(length) + 1));
  std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  return text;
}

}  // namespace

char* g_strdup_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = strdup_vprintf(format, args);
  va_end(args);
  return text;
}

// The result is the length the full text needs, which may exceed what fitted in the buffer.
int g_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}
