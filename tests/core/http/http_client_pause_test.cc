// Pausing a streamed answer against nginx over HTTP and HTTPS: while paused
// the client takes no more than what its last reads held, its watchdog stays
// quiet however long the pause, and after resuming every byte arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "codec/MD5.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "support/loop_fixture.h"
#include "support/nginx_server.h"

namespace {

constexpr uint64_t kSize = 50ull * 1024 * 1024;
// The watchdog of the exchange, and a pause several times as long.
constexpr float kWatchdogSeconds = 0.5f;
constexpr std::chrono::milliseconds kPause{2000};
// The pause comes once the stream runs at full speed. A paused plain socket
// still hands on the rest of the read it was in (at most 256 KiB); TLS only
// what the filter had opened of the piece it was given (a record and a
// piece at most): the rest of the read waits unopened and no further read
// is made.
constexpr uint64_t kPauseAfter = 8ull * 1024 * 1024;
constexpr uint64_t kTakenWhilePausedPlain = 512ull * 1024;
constexpr uint64_t kTakenWhilePausedTls = 64ull * 1024;

class HTTPClientPauseTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
  }
  testsupport::NginxServer nginx_;
};

struct Progress {
  std::mutex mutex;
  uint64_t bytes = 0;
  uint64_t atPause = 0;
  bool paused = false;
  bool done = false;
  bool error = false;
  std::string errorText;
  MD5 md5;
};

TEST_F(HTTPClientPauseTest, APausedStreamHoldsTheServerBackAndResumesWhole) {
  const std::string digest = nginx_.writeGeneratedFile("big.bin", kSize);
  const std::pair<std::string, uint64_t> cases[] = {{nginx_.httpUrl("/big.bin"), kTakenWhilePausedPlain},
                                                     {nginx_.httpsUrl("/big.bin"), kTakenWhilePausedTls}};
  for (const auto& [url, takenWhilePaused] : cases) {
    SCOPED_TRACE(url);
    auto progress = std::make_shared<Progress>();
    auto client = std::make_shared<HTTPClient>(
        [progress](std::shared_ptr<HTTPClient> c) {
          std::lock_guard<std::mutex> lock(progress->mutex);
          const std::string& piece = c->getBody();
          progress->md5.update(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
          progress->bytes += piece.size();
          if (!progress->paused && progress->bytes >= kPauseAfter) {
            progress->paused = true;
            progress->atPause = progress->bytes;
            c->pauseReading(true);
          }
          if (c->hasError() || c->isFinished()) {
            progress->done = true;
            progress->error = c->hasError();
            progress->errorText = c->getErrorText();
          }
        },
        true);
    client->send(std::make_shared<HTTPRequest>(url, 0), kWatchdogSeconds);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(progress->mutex);
      return progress->paused;
    }));
    // Absence is the point here: nothing may move, the watchdog included.
    std::this_thread::sleep_for(kPause);
    {
      std::lock_guard<std::mutex> lock(progress->mutex);
      EXPECT_FALSE(progress->done) << progress->errorText;
      EXPECT_LE(progress->bytes - progress->atPause, takenWhilePaused);
    }
    client->pauseReading(false);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(progress->mutex);
      return progress->done;
    }));
    std::lock_guard<std::mutex> lock(progress->mutex);
    EXPECT_FALSE(progress->error) << progress->errorText;
    EXPECT_EQ(progress->bytes, kSize);
    progress->md5.finalize();
    EXPECT_EQ(std::string(progress->md5.hex_digest().get()), digest);
  }
}

// A reader that pauses after every piece and is resumed from another thread
// at once: over TLS every byte still comes, in order (records already read
// from the socket wait for the filter; a resume must wake them).
TEST_F(HTTPClientPauseTest, PausedAfterEveryPieceOverTlsEveryByteComesInOrder) {
  constexpr uint64_t kSmaller = 16ull * 1024 * 1024;
  const std::string digest = nginx_.writeGeneratedFile("mid.bin", kSmaller);
  auto progress = std::make_shared<Progress>();
  uint64_t pauses = 0;  // under progress->mutex
  auto client = std::make_shared<HTTPClient>(
      [progress, &pauses](std::shared_ptr<HTTPClient> c) {
        std::lock_guard<std::mutex> lock(progress->mutex);
        const std::string& piece = c->getBody();
        progress->md5.update(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        progress->bytes += piece.size();
        if (c->hasError() || c->isFinished()) {
          progress->done = true;
          progress->error = c->hasError();
          progress->errorText = c->getErrorText();
        } else if (!progress->paused) {
          progress->paused = true;
          ++pauses;
          c->pauseReading(true);
        }
      },
      true);
  client->send(std::make_shared<HTTPRequest>(nginx_.httpsUrl("/mid.bin"), 0), 5.0f);
  // Resumes each pause as soon as it is seen; a lost wake-up leaves the
  // transfer paused for good, and `eventually` runs out.
  std::atomic<bool> stop{false};
  std::thread resumer([&] {
    while (!stop) {
      bool resume = false;
      {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (progress->paused && !progress->done) {
          progress->paused = false;
          resume = true;
        }
      }
      if (resume) client->pauseReading(false);
      std::this_thread::yield();
    }
  });
  const bool finished = eventually([&] {
    std::lock_guard<std::mutex> lock(progress->mutex);
    return progress->done;
  });
  stop = true;
  resumer.join();
  ASSERT_TRUE(finished) << progress->bytes << " bytes";
  std::lock_guard<std::mutex> lock(progress->mutex);
  EXPECT_FALSE(progress->error) << progress->errorText;
  EXPECT_EQ(progress->bytes, kSmaller);
  // A pause lets through at most what one wake-up read and the filter held.
  EXPECT_GE(pauses, kSmaller / (2 * 1024 * 1024));
  progress->md5.finalize();
  EXPECT_EQ(std::string(progress->md5.hex_digest().get()), digest);
}

}  // namespace
