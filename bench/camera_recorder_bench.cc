// The segment recorder: a 60-second H.264 file (the SMPTE bars, 640x480, a
// key picture every 25 at 25 a second) demultiplexed and copied into
// one-second MPEG-TS segments as fast as possible, seconds of video
// recorded per second against `ffmpeg -i f.mp4 -c copy -f segment
// -segment_time 1 -segment_format mpegts` on the same file in the same run
// (its time includes starting the process).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "camera/SegmentRecorder.h"
#include "camera/mpeg4_media.h"
#include "support/peer_process.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 60;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every video packet of file into segments in folder; false on any failure.
bool recordFile(const std::string& file, const std::string& folder) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return false;
  bool recorded = avformat_find_stream_info(input, nullptr) >= 0;
  int video = recorded ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  if (video >= 0) {
    SegmentRecorder recorder(folder, 1, input->streams[video]);
    AVPacket* packet = av_packet_alloc();
    while (recorded && av_read_frame(input, packet) >= 0) {
      if (packet->stream_index == video) recorded = recorder.record(packet);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  } else {
    recorded = false;
  }
  avformat_close_input(&input);
  return recorded;
}

void BM_RecordSegments(benchmark::State& state) {
  av_log_set_level(AV_LOG_WARNING);
  testsupport::TempDir dir;
  const std::string file = mpeg4media::make(dir.path(), "movie.mp4", {"h264", 640, 480}, kSeconds);
  if (file.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  const std::string ours = dir.path() + "/ours", theirs = dir.path() + "/ffmpeg";
  if (::mkdir(ours.c_str(), 0755) != 0 || ::mkdir(theirs.c_str(), 0755) != 0) {
    state.SkipWithError("no folders");
    return;
  }
  double oursSeconds = 0, ffmpegSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!recordFile(file, ours)) {
      state.SkipWithError("the recorder failed");
      return;
    }
    oursSeconds += secondsSince(start);
    start = Clock::now();
    const int status = testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-y", "-loglevel",
                                                "error", "-i", file, "-c", "copy", "-f", "segment", "-segment_time",
                                                "1", "-segment_format", "mpegts", theirs + "/%05d.ts"});
    ffmpegSeconds += secondsSince(start);
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_video_s/s"] = kSeconds * n / oursSeconds;
  state.counters["ffmpeg_video_s/s"] = kSeconds * n / ffmpegSeconds;
  state.counters["ours/ffmpeg"] = ffmpegSeconds / oursSeconds;
}
BENCHMARK(BM_RecordSegments)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
