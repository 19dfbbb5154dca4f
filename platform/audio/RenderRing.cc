/*
 * Buffers audio between a writer and a renderer in a circular byte array. The buffered bytes are
 * the size_ bytes from head_ on, wrapping at the end; write adds behind them and render takes from
 * the front.
 */
#include "audio/RenderRing.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

RenderRing::RenderRing(unsigned bytesPerFrame, std::size_t capacityFrames)
    : bytesPerFrame_(bytesPerFrame), ring_(bytesPerFrame * capacityFrames) {}

void RenderRing::write(const std::uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t capacity = ring_.size();
  // A frame size of 0 makes the capacity 0 too, so this also guards the division below.
  if (capacity == 0 || length == 0) return;
  if (size_ + length > capacity) {
    // Whole frames from the front of what is buffered and then of data, so
    // that the oldest byte kept still starts a frame.
    std::size_t excess = size_ + length - capacity;
    // Rounds up to whole frames. With 4-byte frames, capacity 16, 12 bytes buffered and 6
    // arriving, the excess is 2 and 4 bytes go.
    std::size_t drop = (excess + bytesPerFrame_ - 1) / bytesPerFrame_ * bytesPerFrame_;
    if (drop >= size_) {
      std::size_t skip = drop - size_;
      head_ = 0;
      size_ = 0;
      if (skip >= length) return;
      data += skip;
      length -= skip;
    } else {
      dropFront(drop);
    }
  }
  std::size_t tail = (head_ + size_) % capacity;
  // Splits at the end of the ring: with capacity 16 and tail 12, 8 bytes go as 4 at the end and 4
  // at the start.
  std::size_t first = std::min(length, capacity - tail);
  std::memcpy(ring_.data() + tail, data, first);
  std::memcpy(ring_.data(), data + first, length - first);
  size_ += length;
}

std::size_t RenderRing::render(std::size_t frames, std::uint8_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytesPerFrame_ == 0) return 0;
  // A partial frame stays buffered. With 10 bytes of 4-byte frames and 3 frames wanted, 2 are
  // played, 1 is silence and 2 bytes remain.
  std::size_t played = std::min(frames, size_ / bytesPerFrame_);
  std::size_t bytes = played * bytesPerFrame_;
  if (bytes > 0) {
    copyOut(out, bytes);
    dropFront(bytes);
  }
  std::memset(out + bytes, 0, (frames - played) * bytesPerFrame_);
  return played;
}

std::size_t RenderRing::bufferedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

// The caller holds mutex_ and passes n no larger than size_; the ring must not be empty.
void RenderRing::dropFront(std::size_t n) {
  head_ = (head_ + n) % ring_.size();
  size_ -= n;
}

void RenderRing::copyOut(std::uint8_t* out, std::size_t n) {
  std::size_t first = std::min(n, ring_.size() - head_);
  std::memcpy(out, ring_.data() + head_, first);
  std::memcpy(out + first, ring_.data(), n - first);
}

}  // namespace platform::audio
