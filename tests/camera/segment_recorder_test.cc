// The segment recorder on a local H.264 file made by ffmpeg (25 pictures a
// second, a key picture every 5, so that a segment time taken as anything
// shorter than a second shows; behind an audio stream that comes first):
// one second per segment, the video stream alone, decodable; nothing
// without a folder.
#include "camera/SegmentRecorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/peer_process.h"

namespace {

constexpr unsigned kDevice = 7;
constexpr int kSeconds = 5;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string segmentName(const std::string& folder, int n) {
  char name[64];
  std::snprintf(name, sizeof(name), "/%u_200000_%05d.ts", kDevice, n);
  return folder + name;
}

class SegmentRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = testsupport::findProgram("ffmpeg");
    ffprobe_ = testsupport::findProgram("ffprobe");
    ASSERT_FALSE(ffmpeg_.empty());
    ASSERT_FALSE(ffprobe_.empty());
    movie_ = dir_.path() + "/movie.mp4";
    // The audio stream first, so that stream 0 is not the video.
    ASSERT_EQ(testsupport::runCommand({ffmpeg_, "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                       "sine=frequency=1000:sample_rate=8000", "-t", std::to_string(kSeconds),
                                       "-map", "1:a", "-map", "0:v", "-c:v", "libx264", "-g", "5", "-keyint_min",
                                       "5", "-sc_threshold", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", movie_}),
              0);
  }

  // Feeds every video packet of the movie to a recorder into folder; false
  // at the first packet refused.
  bool record(const std::string& folder) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, movie_.c_str(), nullptr, nullptr) < 0) return false;
    bool recorded = false;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
      int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      EXPECT_EQ(video, 1);
      SegmentRecorder recorder(folder, kDevice, input->streams[video]);
      AVPacket* packet = av_packet_alloc();
      recorded = true;
      while (recorded && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video) recorded = recorder.record(packet);
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
      recorder.close();
    }
    avformat_close_input(&input);
    return recorded;
  }

  // ffprobe's words on a file: its duration and stream count, and the kind
  // of its streams (the last named).
  std::map<std::string, std::string> probe(const std::string& file) {
    const std::string out = dir_.path() + "/probe.txt";
    EXPECT_EQ(testsupport::runCommand({ffprobe_, "-v", "error", "-show_entries",
                                       "format=nb_streams,duration:stream=codec_type", "-of",
                                       "default=noprint_wrappers=1", file},
                                      out),
              0);
    std::istringstream lines(testsupport::readFile(out));
    std::map<std::string, std::string> words;
    for (std::string line; std::getline(lines, line);) {
      auto equals = line.find('=');
      if (equals != std::string::npos) words[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return words;
  }

  testsupport::TempDir dir_;
  std::string ffmpeg_, ffprobe_, movie_;
};

TEST_F(SegmentRecorderTest, WritesOneSecondSegmentsOfTheVideoAlone) {
  const std::string folder = dir_.path() + "/segments";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(record(folder));
  for (int n = 0; n < kSeconds; ++n) {
    const std::string segment = segmentName(folder, n);
    SCOPED_TRACE(segment);
    ASSERT_TRUE(exists(segment));
    std::map<std::string, std::string> words = probe(segment);
    EXPECT_EQ(words["nb_streams"], "1");
    EXPECT_EQ(words["codec_type"], "video");
    ASSERT_FALSE(words["duration"].empty());
    EXPECT_NEAR(std::stod(words["duration"]), 1.0, 0.1);
    const std::string errors = dir_.path() + "/decode.txt";
    EXPECT_EQ(testsupport::runCommand({ffmpeg_, "-nostdin", "-v", "error", "-i", segment, "-f", "null", "-"}, errors),
              0);
    EXPECT_EQ(testsupport::readFile(errors), "");
  }
  EXPECT_FALSE(exists(segmentName(folder, kSeconds)));
}

// Without a folder nothing is recorded: neither in the working folder nor
// at the root of the file system.
TEST_F(SegmentRecorderTest, WithoutAFolderWritesNothing) {
  ASSERT_FALSE(exists(segmentName("", 0)));
  EXPECT_FALSE(record(""));
  EXPECT_FALSE(exists(segmentName("", 0)));
  EXPECT_FALSE(exists(segmentName(".", 0)));
}

}  // namespace
