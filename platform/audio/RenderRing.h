// RenderRing: the render core every back end pulls from. Written bytes wait
// in a ring of fixed capacity; render(frames, out) copies whole buffered
// frames, oldest first, and fills the rest of out with silence (zero bytes).
//
// Invariants: the oldest byte always starts a frame; a write that would pass
// the capacity drops the oldest whole frames first, so the newest audio is
// kept; with a frame size of 0 writes are dropped and render copies nothing.
// One lock guards write and render; render never allocates.
#ifndef PLATFORM_AUDIO_RENDERRING_H_
#define PLATFORM_AUDIO_RENDERRING_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::audio {

class RenderRing {
 public:
  RenderRing(unsigned bytesPerFrame, std::size_t capacityFrames);

  void write(const std::uint8_t* data, std::size_t length);
  // Fills frames × bytesPerFrame bytes of out; returns how many frames came
  // from the buffer (the rest are silence).
  std::size_t render(std::size_t frames, std::uint8_t* out);
  std::size_t bufferedBytes() const;
  unsigned bytesPerFrame() const { return bytesPerFrame_; }
  std::size_t capacityBytes() const { return ring_.size(); }

 private:
  void dropFront(std::size_t n);
  void copyOut(std::uint8_t* out, std::size_t n);

  const unsigned bytesPerFrame_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
};

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_RENDERRING_H_
