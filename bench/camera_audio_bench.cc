// The MPEG-4/H.264 decoder's sound path on the simulated RTSP camera's
// AMR-NB mount without video: CPU seconds per second of audio spent by the
// decoder's reader, audio and render threads (read, decode, convert, play
// into the capture output) from start until the output has played
// kSeconds, against `ffmpeg -rtsp_transport tcp -i <mount> -vn -t kSeconds
// -f wav -y /dev/null` on the same mount in the same run (its whole
// process, start and probe included, as ours include the probe).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "audio/Capture.h"
#include "camera/MPEG4Client.h"
#include "camera/VideoDecoder.h"
#include "camera_bench_peers.h"
#include "process_cpu.h"
#include "support/peer_process.h"

namespace {

// The decoder's output plays into the default back end: the benchmark
// listens, so it asks for the capture (unless the environment names another).
[[maybe_unused]] const bool kCaptureByDefault = setenv("HOMEREACH_AUDIO", "capture", 0) == 0;

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 5;

struct Peers : CameraBenchPeers {
  Peers() { start(); }
};

Peers& peers() {
  static Peers p;
  return p;
}

class Silent : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType) override {}
  void onError(std::shared_ptr<VideoDecoder>, std::string) override {}
};

// CPU seconds (user and system) of the decoder's reader and audio threads;
// the output's render thread is made by the reader and bears its name.
double threadSeconds() {
  double ticks = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    if (name != "mpeg4-reader" && name != "mpeg4-audio") continue;
    // Fields after the name: state is the 3rd field, utime and stime the
    // 14th and 15th.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
  }
  if (dir) closedir(dir);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_AudioCpuPerSecond(benchmark::State& state) {
  Peers& p = peers();
  if (!p.ok) {
    state.SkipWithError("the simulated cameras are missing");
    return;
  }
  const std::string url = p.rtsp.url(testsupport::RtspCamera::kAmr);
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    const auto before = platform::audio::captures();
    auto decoder = std::dynamic_pointer_cast<MPEG4Client>(
        VideoDecoderRegistry::instance().Create("H264", p.record(), p.tunnel, std::make_shared<Silent>()));
    decoder->setInput(url);
    decoder->start(false);
    std::shared_ptr<platform::audio::Capture> capture;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kSeconds * 4);
    while (Clock::now() < deadline) {
      for (const auto& c : platform::audio::captures()) {
        if (std::find(before.begin(), before.end(), c) == before.end()) capture = c;
      }
      if (capture && capture->format().rate > 0 && capture->frames() >= kSeconds * capture->format().rate) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool played = capture && capture->format().rate > 0 && capture->frames() >= kSeconds * capture->format().rate;
    ours += threadSeconds();
    decoder->stop();
    if (!played) {
      state.SkipWithError("the decoder did not play the sound");
      return;
    }
    const double children = benchsupport::waitedChildrenCpuSeconds();
    const int status = testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-rtsp_transport",
                                                "tcp", "-i", url, "-vn", "-t", std::to_string(kSeconds), "-f", "wav",
                                                "-y", "/dev/null"});
    ffmpeg += benchsupport::waitedChildrenCpuSeconds() - children;
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double seconds = kSeconds * static_cast<double>(state.iterations());
  state.counters["ours_cpu_ms/s"] = ours * 1000 / seconds;
  state.counters["ffmpeg_cpu_ms/s"] = ffmpeg * 1000 / seconds;
  state.counters["ffmpeg/ours"] = ours > 0 ? ffmpeg / ours : 0;
}

}  // namespace

BENCHMARK(BM_AudioCpuPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
