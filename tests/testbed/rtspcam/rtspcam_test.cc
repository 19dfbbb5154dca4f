// The simulated RTSP camera against the reference reader: ffprobe and
// ffmpeg read every mount over RTSP (interleaved in the TCP connection) and
// find its codecs and size, and decode still pictures of that size; a raw
// RTSP exchange shows what freezing and killing the camera do to a client.
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>

#include "support/json_text.h"
#include "support/peer_process.h"
#include "support/rtsp_camera.h"

namespace testsupport {
namespace {

class RtspCameraMountTest : public ::testing::TestWithParam<RtspMount> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.start(&error)) << error;
  }

  RtspCamera camera_;
  TempDir scratch_;
};

TEST_P(RtspCameraMountTest, FfprobeFindsTheMountsCodecsAndSize) {
  const RtspMount& m = GetParam();
  const std::string out = scratch_.path() + "/probe.json";
  ASSERT_EQ(runCommand({findProgram("ffprobe"), "-v", "error", "-rtsp_transport", "tcp", "-timeout", "20000000",
                        "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "json",
                        camera_.url(m.path)},
                       out),
            0)
      << readFile(out);
  std::string video, audio;
  int width = 0, height = 0, streams = 0;
  Json::Value probe;
  EXPECT_TRUE(parseJson(readFile(out), &probe)) << readFile(out);
  for (const Json::Value& s : probe["streams"]) {
    streams++;
    if (s["codec_type"].asString() == "video") {
      video = s["codec_name"].asString();
      width = s["width"].asInt();
      height = s["height"].asInt();
    } else if (s["codec_type"].asString() == "audio") {
      audio = s["codec_name"].asString();
    }
  }
  EXPECT_EQ(video, m.video) << readFile(out);
  EXPECT_EQ(width, m.width);
  EXPECT_EQ(height, m.height);
  EXPECT_EQ(audio, m.audio);
  EXPECT_EQ(streams, m.audio.empty() ? 1 : 2);
}

// 25 pictures (one second, from the first key frame on) decode at the
// mount's size, and the last matches the first: the pattern stands still.
TEST_P(RtspCameraMountTest, FfmpegDecodesStillPicturesOfTheMountsSize) {
  const RtspMount& m = GetParam();
  const int count = 25;
  const std::string raw = scratch_.path() + "/pictures.gray";
  const std::string log = scratch_.path() + "/ffmpeg.log";
  ASSERT_EQ(runCommand({findProgram("ffmpeg"), "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-timeout",
                        "20000000", "-i", camera_.url(m.path), "-frames:v", std::to_string(count), "-f",
                        "rawvideo", "-pix_fmt", "gray", "-y", raw},
                       log),
            0)
      << readFile(log);
  const std::string pictures = readFile(raw);
  const size_t size = static_cast<size_t>(m.width) * static_cast<size_t>(m.height);
  ASSERT_EQ(pictures.size(), size * count);
  uint64_t difference = 0;
  for (size_t i = 0; i < size; i++) {
    difference += static_cast<uint64_t>(
        std::abs(static_cast<int>(static_cast<uint8_t>(pictures[i])) -
                 static_cast<int>(static_cast<uint8_t>(pictures[size * (count - 1) + i]))));
  }
  EXPECT_LT(static_cast<double>(difference) / static_cast<double>(size), 2.0);
  // Not a blank picture: the bars span dark and light.
  uint8_t darkest = 255, lightest = 0;
  for (size_t i = 0; i < size; i++) {
    darkest = std::min(darkest, static_cast<uint8_t>(pictures[i]));
    lightest = std::max(lightest, static_cast<uint8_t>(pictures[i]));
  }
  EXPECT_LT(darkest, 40);
  EXPECT_GT(lightest, 200);
}

INSTANTIATE_TEST_SUITE_P(Mounts, RtspCameraMountTest, ::testing::ValuesIn(RtspCamera::mounts()),
                         [](const ::testing::TestParamInfo<RtspMount>& info) { return mountTestName(info.param); });

// What arrives on fd within the time; stops early once an RTSP head ended.
std::string readFor(int fd, std::chrono::milliseconds within) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
    if (got.find("\r\n\r\n") != std::string::npos) return got;
  }
}

std::string options(int cseq, const RtspCamera& camera) {
  return "OPTIONS " + camera.url(RtspCamera::kH264) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

// A started camera and a client connection to it.
class RtspCameraFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera.start(&error)) << error;
    fd = connectLoopback(camera.port());
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }

  RtspCamera camera;
  int fd = -1;
};

TEST_F(RtspCameraFaultTest, AFrozenCameraAnswersNothingUntilThawed) {
  std::string request = options(1, camera);
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(readFor(fd, std::chrono::seconds(20)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);

  ASSERT_TRUE(camera.freeze());
  request = options(2, camera);
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(readFor(fd, std::chrono::milliseconds(500)), "");
  ASSERT_TRUE(camera.thaw());
  const std::string late = readFor(fd, std::chrono::seconds(20));
  EXPECT_EQ(late.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << late;
  EXPECT_NE(late.find("CSeq: 2\r\n"), std::string::npos) << late;
}

TEST_F(RtspCameraFaultTest, AKilledCameraEndsItsConnectionsAndRefusesNewOnes) {
  ASSERT_TRUE(camera.freeze());  // a frozen camera dies as well
  ASSERT_TRUE(camera.kill());
  EXPECT_FALSE(camera.running());
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  char byte;
  EXPECT_LE(recv(fd, &byte, 1, 0), 0);
  EXPECT_LT(connectLoopback(camera.port()), 0);
}

}  // namespace
}  // namespace testsupport
