// Smoke test of the ALSA back end on ALSA's "null" device, which takes
// every frame without pacing. Built only with HOMEREACH_ALSA.
#include <gtest/gtest.h>

#ifdef HOMEREACH_ALSA
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/AlsaBackEnd.h"
#include "audio/OutputUnit.h"
#endif

namespace platform::audio {
namespace {

#ifdef HOMEREACH_ALSA
TEST(AlsaBackEndTest, PlaysRenderedBlocksOnTheNullDevice) {
  auto backEnd = std::make_unique<AlsaBackEnd>("null");
  AlsaBackEnd* alsa = backEnd.get();
  std::mutex mutex;
  std::condition_variable cv;
  int renders = 0;
  OutputUnit unit(PcmFormat{2, 48000, 2, false}, std::move(backEnd), [&](std::size_t n, std::uint8_t* out) {
    std::memset(out, 0, n * 4);
    std::lock_guard<std::mutex> lock(mutex);
    ++renders;
    cv.notify_all();
  });
  ASSERT_TRUE(unit.start());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return renders >= 4; }));
  }
  unit.stop();
  EXPECT_GE(alsa->framesWritten(), 3 * OutputUnit::kFramesPerRender);
}
#else
TEST(AlsaBackEndTest, PlaysRenderedBlocksOnTheNullDevice) {
  GTEST_SKIP() << "built without HOMEREACH_ALSA";
}
#endif

}  // namespace
}  // namespace platform::audio
