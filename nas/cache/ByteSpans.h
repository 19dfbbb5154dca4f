// ByteSpans: a stretch of bytes that lies in several buffers, in order, as
// a list of (pointer, length) pairs it does not own. The writer stores a run
// of queued writes through it as they were queued, without joining them
// first; the buffers must outlive every use of the spans.
#ifndef NAS_CACHE_BYTESPANS_H_
#define NAS_CACHE_BYTESPANS_H_

#include <sys/uio.h>

#include <cstdint>
#include <vector>

class ByteSpans {
 public:
  ByteSpans() = default;
  ByteSpans(const void* data, int64_t length);

  // Adds length bytes at data after the others; empty buffers are skipped.
  void append(const void* data, int64_t length);
  int64_t size() const { return size_; }
  // The bytes [from, from + count) of these, in the same buffers; clamped
  // to what there is.
  ByteSpans slice(int64_t from, int64_t count) const;
  const std::vector<iovec>& buffers() const { return buffers_; }

 private:
  std::vector<iovec> buffers_;
  int64_t size_ = 0;
};

#endif  // NAS_CACHE_BYTESPANS_H_
