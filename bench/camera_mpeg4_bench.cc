// MPEG-4/H.264 pictures.
// Decode + PNG: a 250-picture H.264 file (the SMPTE bars) at 320x240,
// 640x480 and 1280x720, demultiplexed, decoded on one thread and encoded by
// the decoder's own PngPictureEncoder, pictures/s against
// `ffmpeg -benchmark -threads 1 -i f.mp4 -vf format=rgb24 -c:v png
// -compression_level 0 -threads 1 -filter_threads 1 -f null -` on the same
// file (its time includes starting the process). The second -threads and
// -filter_threads hold the program's encoder and filters to one thread as
// well (the first reaches only its decoder; alone, the encoder runs a
// thread per core). Beside wall time, the CPU time of each (the benchmark
// thread's, the program's), which a shared machine disturbs less.
// First picture: from MPEG4Client::start to the first PNG at its callback,
// on a local file and on the simulated RTSP camera's live H.264, against the
// ffmpeg program with the same probe options taking one picture (process
// start included).
// Relay: the decoder on the live 640x480 H.264 through its relay (HTTP
// mode: a direct tunnel to the simulated camera's RTSP over HTTP, passed on
// to the RTSP camera) against the same decoder reading the same mount
// straight from the RTSP camera, in the same run: the time to the first
// picture (what the relay adds to the start) and the pictures a second
// over the following seconds (the camera sends 25 a second either way).
// Loop stall: the longest gap between ticks of a 5 ms repeating timer on
// the event loop over a few seconds, idle and with four decoders of the
// live 640x480 H.264 showing their pictures.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/MPEG4Client.h"
#include "camera/PngPictureEncoder.h"
#include "camera/VideoDecoder.h"
#include "camera/mpeg4_media.h"
#include "camera_bench_peers.h"
#include "process_cpu.h"
#include "support/peer_process.h"
#include "core/timer/Timer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 250;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The files and the cameras.
struct Peers : CameraBenchPeers {
  Peers() {
    for (const mpeg4media::Video& v : {mpeg4media::Video{"h264", 320, 240}, mpeg4media::Video{"h264", 640, 480},
                                       mpeg4media::Video{"h264", 1280, 720}}) {
      files.push_back(mpeg4media::make(dir.path(), std::to_string(v.width) + ".mp4", v, kPictures / 25.0));
      if (files.back().empty()) return;
    }
    start();
  }

  testsupport::TempDir dir;
  std::vector<std::string> files;  // 320x240, 640x480, 1280x720
};

Peers& peers() {
  static Peers p;
  return p;
}

// False, with the benchmark skipped, when a peer is missing.
bool ready(const Peers& p, benchmark::State& state) {
  if (!p.ok) state.SkipWithError("the files or the simulated cameras are missing");
  return p.ok;
}

// Demultiplexes, decodes and encodes every picture of path; the count.
int decodeToPng(const std::string& path) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return -1;
  int pictures = -1;
  const AVCodec* codec = nullptr;
  const int index = avformat_find_stream_info(input, nullptr) >= 0
                        ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                        : -1;
  AVCodecContext* context = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  if (context && avcodec_parameters_to_context(context, input->streams[index]->codecpar) >= 0 &&
      avcodec_open2(context, codec, nullptr) >= 0) {
    PngPictureEncoder encoder;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    pictures = 0;
    bool more = true;
    while (more) {
      more = av_read_frame(input, packet) >= 0;
      if (more && packet->stream_index != index) {
        av_packet_unref(packet);
        continue;
      }
      avcodec_send_packet(context, more ? packet : nullptr);
      av_packet_unref(packet);
      while (avcodec_receive_frame(context, frame) == 0) {
        pictures += !encoder.encode(frame).empty();
        av_frame_unref(frame);
      }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  avcodec_free_context(&context);
  avformat_close_input(&input);
  return pictures;
}

void BM_DecodeToPng(benchmark::State& state) {
  Peers& p = peers();
  if (p.files.size() != 3 || p.files.back().empty()) {
    state.SkipWithError("ffmpeg could not make the files");
    return;
  }
  const std::string& file = p.files[static_cast<size_t>(state.range(0))];
  double ours = 0, ffmpeg = 0, oursCpu = 0, ffmpegCpu = 0;
  for (auto _ : state) {
    double cpu = benchsupport::rusageCpuSeconds(RUSAGE_THREAD);
    Clock::time_point start = Clock::now();
    const int pictures = decodeToPng(file);
    ours += secondsSince(start);
    oursCpu += benchsupport::rusageCpuSeconds(RUSAGE_THREAD) - cpu;
    if (pictures != kPictures) {
      state.SkipWithError(("decoded " + std::to_string(pictures) + " pictures").c_str());
      return;
    }
    cpu = benchsupport::rusageCpuSeconds(RUSAGE_CHILDREN);
    start = Clock::now();
    const int status = testsupport::runCommand(
        {testsupport::findProgram("ffmpeg"), "-nostdin", "-benchmark", "-threads", "1", "-i", file, "-vf",
         "format=rgb24", "-c:v", "png", "-compression_level", "0", "-threads", "1", "-filter_threads", "1", "-f",
         "null", "-"});
    ffmpeg += secondsSince(start);
    ffmpegCpu += benchsupport::rusageCpuSeconds(RUSAGE_CHILDREN) - cpu;
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_pictures/s"] = kPictures * n / ours;
  state.counters["ffmpeg_pictures/s"] = kPictures * n / ffmpeg;
  state.counters["ours/ffmpeg"] = ffmpeg / ours;
  state.counters["ours_cpu_pictures/s"] = kPictures * n / oursCpu;
  state.counters["ffmpeg_cpu_pictures/s"] = kPictures * n / ffmpegCpu;
  state.counters["ours/ffmpeg_cpu"] = ffmpegCpu / oursCpu;
}

class FirstPicture : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == kImagePNG) {
      done_ = true;
      ++pictures_;
    }
    changed_.notify_all();
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    error = message;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ || !error.empty(); }) && done_;
  }
  int pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  std::string error;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int pictures_ = 0;
};

void BM_FirstPicture(benchmark::State& state) {
  Peers& p = peers();
  if (!ready(p, state)) return;
  const bool live = state.range(0) == 1;
  const std::string input = live ? p.rtsp.url(testsupport::RtspCamera::kH264) : p.files[1];
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    auto first = std::make_shared<FirstPicture>();
    auto decoder = std::dynamic_pointer_cast<MPEG4Client>(
        VideoDecoderRegistry::instance().Create("H264", p.record(), p.tunnel, first));
    decoder->setInput(input);
    Clock::time_point start = Clock::now();
    decoder->start(false);
    const bool shown = first->wait();
    ours += secondsSince(start);
    decoder->stop();
    if (!shown) {
      state.SkipWithError(("no picture: " + first->error).c_str());
      return;
    }
    std::vector<std::string> args = {testsupport::findProgram("ffmpeg"), "-nostdin", "-probesize", "102400",
                                     "-analyzeduration", "5000000"};
    if (live) args.insert(args.end(), {"-rtsp_transport", "tcp"});
    args.insert(args.end(), {"-i", input, "-frames:v", "1", "-f", "null", "-"});
    start = Clock::now();
    const int status = testsupport::runCommand(args);
    ffmpeg += secondsSince(start);
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["ffmpeg_s"] = ffmpeg / n;
}

// Starts a decoder of the live 640x480 H.264, through its relay or
// straight from the RTSP camera; null when it gave no picture.
std::shared_ptr<MPEG4Client> startLive(bool relay, const std::shared_ptr<FirstPicture>& callback) {
  Peers& p = peers();
  auto decoder = std::dynamic_pointer_cast<MPEG4Client>(
      VideoDecoderRegistry::instance().Create("H264", p.record(), p.tunnel, callback));
  if (!relay) decoder->setInput(p.rtsp.url(testsupport::RtspCamera::kH264));
  // Low: the relay reads the record's low stream, the live mount.
  if (!decoder->start(true) || !callback->wait()) {
    decoder->stop();
    return nullptr;
  }
  return decoder;
}

void BM_Relay(benchmark::State& state) {
  Peers& p = peers();
  if (!ready(p, state)) return;
  const auto window = std::chrono::seconds(4);
  double first[2] = {0, 0}, rate[2] = {0, 0};  // straight, relay
  for (auto _ : state) {
    for (int relay = 0; relay < 2; ++relay) {
      auto callback = std::make_shared<FirstPicture>();
      Clock::time_point start = Clock::now();
      std::shared_ptr<MPEG4Client> decoder = startLive(relay == 1, callback);
      if (!decoder) {
        state.SkipWithError(("no picture: " + callback->error).c_str());
        return;
      }
      first[relay] += secondsSince(start);
      const int before = callback->pictures();
      start = Clock::now();
      std::this_thread::sleep_for(window);
      rate[relay] += (callback->pictures() - before) / secondsSince(start);
      decoder->stop();
      if (!callback->error.empty()) {
        state.SkipWithError(callback->error.c_str());
        return;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["straight_first_s"] = first[0] / n;
  state.counters["relay_first_s"] = first[1] / n;
  state.counters["relay/straight_first"] = first[1] / first[0];
  state.counters["straight_pictures/s"] = rate[0] / n;
  state.counters["relay_pictures/s"] = rate[1] / n;
  state.counters["relay/straight_rate"] = rate[1] / rate[0];
}

// The longest gap between the ticks of a 5 ms repeating timer on the loop
// over the window, in seconds.
double longestLoopGap(std::chrono::seconds window) {
  struct Ticks {
    std::mutex mutex;
    Clock::time_point last{};
    double longest = 0;
  };
  auto ticks = std::make_shared<Ticks>();
  std::shared_ptr<Timer> timer = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  timer->start(
      [ticks] {
        std::lock_guard<std::mutex> lock(ticks->mutex);
        const Clock::time_point now = Clock::now();
        if (ticks->last != Clock::time_point{}) {
          ticks->longest = std::max(ticks->longest, std::chrono::duration<double>(now - ticks->last).count());
        }
        ticks->last = now;
      },
      0.005f, true);
  std::this_thread::sleep_for(window);
  timer->stop();
  std::lock_guard<std::mutex> lock(ticks->mutex);
  return ticks->longest;
}

void BM_LoopStall(benchmark::State& state) {
  Peers& p = peers();
  if (!ready(p, state)) return;
  const auto window = std::chrono::seconds(4);
  double idle = 0, busy = 0;
  int pictures = 0;
  for (auto _ : state) {
    idle += longestLoopGap(window);
    std::vector<std::shared_ptr<FirstPicture>> callbacks;
    std::vector<std::shared_ptr<MPEG4Client>> decoders;
    for (int i = 0; i < 4; ++i) {
      callbacks.push_back(std::make_shared<FirstPicture>());
      decoders.push_back(startLive(false, callbacks.back()));
      if (!decoders.back()) {
        state.SkipWithError(("no picture: " + callbacks.back()->error).c_str());
        return;
      }
    }
    const int before = callbacks[0]->pictures();
    busy += longestLoopGap(window);
    pictures += callbacks[0]->pictures() - before;
    for (auto& decoder : decoders) decoder->stop();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_longest_ms"] = idle * 1000 / n;
  state.counters["four_decoders_longest_ms"] = busy * 1000 / n;
  state.counters["four/idle"] = busy / idle;
  state.counters["pictures/s_each"] = pictures / (n * static_cast<double>(window.count()));
}

}  // namespace

BENCHMARK(BM_DecodeToPng)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPicture)->ArgName("live")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopStall)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
