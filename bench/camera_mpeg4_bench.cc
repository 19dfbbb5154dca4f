// MPEG-4/H.264 pictures.
// Decode + PNG: a 250-picture H.264 file (the SMPTE bars) at 320x240,
// 640x480 and 1280x720, demultiplexed, decoded on one thread and encoded by
// the decoder's own PngPictureEncoder, pictures/s against
// `ffmpeg -benchmark -threads 1 -i f.mp4 -vf format=rgb24 -c:v png
// -compression_level 0 -f null -` on the same file (its time includes
// starting the process).
// First picture: from MPEG4Client::start to the first PNG at its callback,
// on a local file and on the simulated RTSP camera's live H.264, against the
// ffmpeg program with the same probe options taking one picture (process
// start included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "camera/MPEG4Client.h"
#include "camera/PngPictureEncoder.h"
#include "camera/VideoDecoder.h"
#include "camera/mpeg4_media.h"
#include "camera_bench_peers.h"
#include "support/peer_process.h"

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
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const int pictures = decodeToPng(file);
    ours += secondsSince(start);
    if (pictures != kPictures) {
      state.SkipWithError(("decoded " + std::to_string(pictures) + " pictures").c_str());
      return;
    }
    start = Clock::now();
    const int status = testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-benchmark",
                                                "-threads", "1", "-i", file, "-vf", "format=rgb24", "-c:v", "png",
                                                "-compression_level", "0", "-f", "null", "-"});
    ffmpeg += secondsSince(start);
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_pictures/s"] = kPictures * n / ours;
  state.counters["ffmpeg_pictures/s"] = kPictures * n / ffmpeg;
  state.counters["ours/ffmpeg"] = ffmpeg / ours;
}

class FirstPicture : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == kImagePNG) done_ = true;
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
  std::string error;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

void BM_FirstPicture(benchmark::State& state) {
  Peers& p = peers();
  if (!p.ok) {
    state.SkipWithError("the files or the simulated cameras are missing");
    return;
  }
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

}  // namespace

BENCHMARK(BM_DecodeToPng)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPicture)->ArgName("live")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
