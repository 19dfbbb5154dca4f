// Pictures by reference, newest only: the server keeps one picture per
// image view, so its memory stays flat whatever the frame rate and whether
// or not a page loads them; any generation asked for is answered with the
// newest.

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/renderer/server_fixture.h"
#include "support/proc_counts.h"
#include "support/sanitizers.h"

namespace platform::renderer {
namespace {

using testsupport::residentBytes;

std::string pictureBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(RendererServerTest, MemoryStaysFlatWithFourViewsAt25FramesASecond) {
  constexpr int kViews = 4;
  constexpr std::size_t kPictureSize = 150 * 1024;
  constexpr auto kFrame = std::chrono::milliseconds(40);
  constexpr int kFrames = 100;                 // 4 s at least
  constexpr int kFetches = 20;                 // by a page loading pictures
  constexpr long kAllowedGrowth = 4L << 20;    // a few pictures' worth, far below one per frame
  std::mt19937 random(7);
  // A handful of pictures per view, so the bytes differ from frame to frame.
  std::vector<std::string> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(pictureBytes(random, kPictureSize));

  struct Case {
    const char* name;
    bool reader;
  };
  const Case cases[] = {{"no page loading pictures", false}, {"a page loading each newest picture", true}};
  std::uint64_t generation = 0;
  int lastFrame = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> done{false};
    std::atomic<int> fetched{0};
    std::thread reader;
    if (row.reader) {
      reader = std::thread([&] {
        testsupport::TempDir scratch;
        for (int view = 0; !done; view = (view + 1) % kViews) {
          std::string out;
          const std::string url = withToken("/img/" + std::to_string(view) + "/0");
          if (testsupport::runCurl(scratch, {"-f", "-o", "/dev/null", url}, &out) == 0) ++fetched;
        }
      });
    }
    long atOneSecond = 0;
    auto next = std::chrono::steady_clock::now();
    // A loading page keeps the frames coming until it loaded a few pictures,
    // however slowly curl starts on a busy machine.
    const int maxFrames = static_cast<int>(kPatienceSeconds * 25);
    for (int frame = 0; frame < maxFrames && (frame < kFrames || (row.reader && fetched < kFetches)); ++frame) {
      lastFrame = frame;
      ++generation;
      for (int view = 0; view < kViews; ++view) {
        server_->putImage(view, generation, pictures[(frame + view) % pictures.size()], "image/jpeg");
      }
      if (frame == 25) atOneSecond = testsupport::residentBytes();
      next += kFrame;
      std::this_thread::sleep_until(next);  // the frame rate, not a wait for the server
    }
    const long atEnd = testsupport::residentBytes();
    done = true;
    if (reader.joinable()) reader.join();
    if (!testsupport::kAddressSanitizer) {
      EXPECT_LT(atEnd - atOneSecond, kAllowedGrowth) << "at 1 s " << atOneSecond << ", at the end " << atEnd;
    }
    if (row.reader) {
      EXPECT_GE(fetched.load(), kFetches);
    }
  }
  // Any generation, older or not, is answered with the newest picture.
  for (const std::string& asked : std::vector<std::string>{"0", "1", std::to_string(generation), std::to_string(generation + 5)}) {
    SCOPED_TRACE(asked);
    const std::string body = scratch_.path() + "/picture";
    const std::string out = curl({"-D", "-", "-o", body, withToken("/img/2/" + asked)});
    EXPECT_NE(out.find("X-Generation: " + std::to_string(generation) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Type: image/jpeg"), std::string::npos) << out;
    EXPECT_TRUE(testsupport::readFile(body) == pictures[(lastFrame + 2) % pictures.size()]);
  }
  EXPECT_NE(curl({"-o", "/dev/null", "-w", "%{http_code}", withToken("/img/9/1")}), "200");
}

}  // namespace
}  // namespace platform::renderer
