// The segment recorder on a local H.264 file made by ffmpeg (25 pictures a
// second, a key picture every 5, so that a segment time taken as anything
// shorter than a second shows; behind an audio stream that comes first):
// one second per segment, the video stream alone, decodable; nothing
// without a folder.
#include "camera/SegmentRecorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "segment_files.h"
#include "support/peer_process.h"

namespace {

constexpr unsigned kDevice = 7;
constexpr int kSeconds = 5;

using segmentfiles::exists;

std::string segmentName(const std::string& folder, int n) { return segmentfiles::name(folder, kDevice, n); }

class SegmentRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = testsupport::findProgram("ffmpeg");
    ASSERT_FALSE(ffmpeg_.empty());
    ASSERT_FALSE(testsupport::findProgram("ffprobe").empty());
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

  testsupport::TempDir dir_;
  std::string ffmpeg_, movie_;
};

TEST_F(SegmentRecorderTest, WritesOneSecondSegmentsOfTheVideoAlone) {
  const std::string folder = dir_.path() + "/segments";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(record(folder));
  for (int n = 0; n < kSeconds; ++n) {
    const std::string segment = segmentName(folder, n);
    SCOPED_TRACE(segment);
    ASSERT_TRUE(exists(segment));
    std::map<std::string, std::string> words = segmentfiles::probe(segment, dir_.path());
    EXPECT_EQ(words["nb_streams"], "1");
    EXPECT_EQ(words["codec_type"], "video");
    ASSERT_FALSE(words["duration"].empty());
    EXPECT_NEAR(std::stod(words["duration"]), 1.0, 0.1);
    EXPECT_EQ(segmentfiles::decodeErrors(segment, dir_.path()), "");
  }
  EXPECT_FALSE(exists(segmentName(folder, kSeconds)));
}

// A second recording into the folder continues after the highest number
// the camera's segments there have, and leaves the earlier ones as they
// were; files of other cameras or other names do not count.
TEST_F(SegmentRecorderTest, ARestartContinuesTheNumbering) {
  const std::string folder = dir_.path() + "/segments";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (const std::string& other : {segmentfiles::name(folder, kDevice + 1, 90), folder + "/7_200000_00099.mp4",
                                   folder + "/7_200000_x0098.ts"}) {
    std::ofstream(other) << "not ours";
  }
  ASSERT_TRUE(record(folder));
  std::vector<std::string> first;
  for (int n = 0; n < kSeconds; ++n) first.push_back(testsupport::readFile(segmentName(folder, n)));
  ASSERT_TRUE(record(folder));
  for (int n = 0; n < kSeconds; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(testsupport::readFile(segmentName(folder, n)), first[n]);
    const std::string later = segmentName(folder, kSeconds + n);
    ASSERT_TRUE(exists(later));
    EXPECT_EQ(segmentfiles::decodeErrors(later, dir_.path()), "");
  }
  EXPECT_FALSE(exists(segmentName(folder, 2 * kSeconds)));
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
