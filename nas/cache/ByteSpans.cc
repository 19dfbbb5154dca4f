/*
 * Builds and cuts lists of borrowed buffers without copying any bytes.
 */
#include "nas/cache/ByteSpans.h"

#include <algorithm>

ByteSpans::ByteSpans(const void* data, int64_t length) { append(data, length); }

void ByteSpans::append(const void* data, int64_t length) {
  if (length <= 0) return;
  buffers_.push_back(iovec{const_cast<void*>(data), static_cast<size_t>(length)});
  size_ += length;
}

// With buffers of 10 and 20 bytes, slice(5, 10) yields the last 5 bytes of the first and the first
// 5 of the second; a range past the end yields fewer or none.
ByteSpans ByteSpans::slice(int64_t from, int64_t count) const {
  ByteSpans out;
  int64_t start = 0;  // of the current buffer within these bytes
  for (const iovec& buffer : buffers_) {
    const int64_t length = static_cast<int64_t>(buffer.iov_len);
    const int64_t begin = std::max(from, start), end = std::min(from + count, start + length);
    if (begin < end) out.append(static_cast<const uint8_t*>(buffer.iov_base) + (begin - start), end - begin);
    start += length;
    if (start >= from + count) break;
  }
  return out;
}
