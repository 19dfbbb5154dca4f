/*
 * Drives a back end from its own thread at the pace of the format's rate. start opens the back end
 * before the thread exists, and stop joins the thread before closing, so play runs only between
 * the two.
 */
#include "audio/OutputUnit.h"

#include <chrono>
#include <vector>

namespace platform::audio {

OutputUnit::OutputUnit(PcmFormat format, std::unique_ptr<BackEnd> backEnd, RenderCallback render)
    : format_(format), backEnd_(std::move(backEnd)), render_(std::move(render)) {}

OutputUnit::~OutputUnit() { stop(); }

bool OutputUnit::start() {
  if (running()) return true;
  if (!format_.playable() || !backEnd_ || !backEnd_->open(format_)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Still true after an earlier stop; left so, the new loop would return at once.
    stopping_ = false;
  }
  thread_ = std::thread([this] { renderLoop(); });
  return true;
}

void OutputUnit::stop() {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the loop cannot miss it between its check and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  backEnd_->close();
}

void OutputUnit::renderLoop() {
  using Clock = std::chrono::steady_clock;
  // Reused for every block and not cleared between them, so the callback must fill all of it.
  std::vector<std::uint8_t> block(kFramesPerRender * format_.bytesPerFrame());
  const auto begin = Clock::now();
  for (std::uint64_t k = 0;; ++k) {
    // Exact to the nanosecond however many periods have passed.
    auto deadline = begin + std::chrono::nanoseconds(k * kFramesPerRender * 1000000000ull / format_.rate);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The first deadline is begin itself, so the first block is rendered without a wait. The
      // lock is released before rendering, so stop can set the flag meanwhile.
      if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) return;
    }
    render_(kFramesPerRender, block.data());
    backEnd_->play(block.data(), block.size());
  }
}

}  // namespace platform::audio
