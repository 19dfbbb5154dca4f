// The storage application's player streaming a 200 MiB movie from a
// device's local server ("?transport=stream", forward tunnel, simulated
// device on loopback), in one run beside curl reading the same URL:
// - the player stand-in's rate until the whole movie arrived, played as
//   fast as it arrives, against curl's: the ratio (goal at least 0.9);
// - this process's peak resident memory after the first round and after
//   the last (flat: played bytes are not kept).
// The movie is pattern bytes under an .mp4 name: the stand-in decodes
// nothing, so a real encoding of that size would add nothing but set-up.
// Run: nas_player_bench [rounds, default 3].
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "MainLoop.h"
#include "NetworkThread.h"
#include "Url.h"
#include "media/MoviePlayer.h"
#include "nas_local_server_rig.h"
#include "support/nas_device.h"
#include "support/http_probe.h"

namespace {

using nasbench::kMiB;
constexpr uint64_t kSize = 200 * kMiB;

struct Loaded : platform::MoviePlayerObserver {
  void preloadDidFinish(platform::MoviePlayer&, const std::optional<platform::MovieError>& error) override {
    done = true;
    ok = !error;
  }
  bool done = false, ok = false;
};

// Seconds until the player stand-in has the whole movie; negative on failure.
double ours(const std::string& url) {
  auto loaded = std::make_shared<Loaded>();
  auto player = platform::MoviePlayer::create(*platform::Url::parse(url));
  player->setObserver(loaded);
  // Played as fast as it comes: what arrived is consumed at every tick.
  player->setPlaybackBytesPerSecond(double(kSize) * 10);
  const auto start = std::chrono::steady_clock::now();
  player->play();
  platform::MainLoop::current()->runUntil([&] { return loaded->done; }, 600);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool whole = loaded->ok && player->loadedBytes() == kSize;
  player->stop();
  return whole ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  nasbench::LocalServerRig server;
  if (!server.start()) return 1;
  const testsupport::NasDevice device(server.net(), nasbench::LocalServerRig::kDevice);
  if (!nasbench::writePatternFile(device.pathOf("/Disk1/movie.mp4"), kSize)) {
    std::fprintf(stderr, "cannot write the device's file\n");
    return 1;
  }
  const std::string url = server.base() + "/Disk1/movie.mp4?transport=stream";
  auto loop = platform::MainLoop::create();

  if (ours(url) < 0 || testsupport::curlSeconds({"-o", "/dev/null", url}) < 0) {
    std::fprintf(stderr, "the warm-up stream failed\n");
    return 1;
  }
  double oursTotal = 0, curlTotal = 0;
  long firstPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    const double a = ours(url);
    const double b = testsupport::curlSeconds({"-o", "/dev/null", url});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "round %d failed (player %.2f, curl %.2f)\n", round, a, b);
      return 1;
    }
    if (round == 0) firstPeak = benchsupport::peakResidentKiB();
    oursTotal += a;
    curlTotal += b;
  }
  const double mib = double(kSize) * rounds / kMiB;
  std::printf("200 MiB movie streamed through the local server, %d rounds\n", rounds);
  std::printf("player stand-in            %8.1f MiB/s\n", mib / oursTotal);
  std::printf("curl, same URL             %8.1f MiB/s  ratio player/curl %.2f (goal >= 0.9)\n", mib / curlTotal,
              curlTotal / oursTotal);
  std::printf("peak resident memory       %8ld KiB after round 1, %ld KiB after round %d\n", firstPeak,
              benchsupport::peakResidentKiB(), rounds);

  loop.reset();
  platform::NetworkThread::stopShared();
  return 0;
}
