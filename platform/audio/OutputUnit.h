// OutputUnit: an audio output of the pull model. While started, its render
// thread asks the render callback for kFramesPerRender frames every
// kFramesPerRender / rate seconds and hands each block to its back end.
// Deadlines are absolute on the monotonic clock (start + k periods), so a
// late wake-up shortens the next wait instead of drifting.
//
// start and stop are called from one controlling thread at a time; the
// render callback runs only on the render thread, never after stop returns.
#ifndef PLATFORM_AUDIO_OUTPUTUNIT_H_
#define PLATFORM_AUDIO_OUTPUTUNIT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/BackEnd.h"
#include "audio/PcmFormat.h"

namespace platform::audio {

class OutputUnit {
 public:
  static constexpr std::size_t kFramesPerRender = 512;
  // Fills frames × bytesPerFrame bytes of out.
  using RenderCallback = std::function<void(std::size_t frames, std::uint8_t* out)>;

  OutputUnit(PcmFormat format, std::unique_ptr<BackEnd> backEnd, RenderCallback render);
  ~OutputUnit();
  OutputUnit(const OutputUnit&) = delete;
  OutputUnit& operator=(const OutputUnit&) = delete;

  // Opens the back end and starts the render thread. True when running
  // (also when it already was); false for an unplayable format or a back
  // end that refused it.
  bool start();
  // Ends the render thread and closes the back end; nothing when stopped.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void renderLoop();

  const PcmFormat format_;
  const std::unique_ptr<BackEnd> backEnd_;
  const RenderCallback render_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_OUTPUTUNIT_H_
