// The camera's side of the relay's RTSP stream: frames pass as they come,
// text messages whole, damaged frame lengths resynchronise, in pieces of
// any size; hostile text fails once with bounded memory.
#include "camera/RtspCameraStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtsp_test_frames.h"

namespace {

// What came out: the bytes in order (a text message marked with '|' on
// either side) and the stream's outcome.
struct Out {
  std::string bytes;
  bool ok = true;
  std::size_t mostHeld = 0;
};

Out run(const std::string& stream, std::size_t piece) {
  RtspCameraStream cut;
  Out out;
  RtspCameraStream::Sink sink;
  sink.pass = [&](const char* data, std::size_t n) { out.bytes.append(data, n); };
  sink.message = [&](std::string header, const char* body, std::size_t n) {
    out.bytes += "|" + header + std::string(body, n) + "|";
  };
  for (std::size_t at = 0; at < stream.size() && out.ok; at += piece) {
    out.ok = cut.feed(stream.data() + at, std::min(piece, stream.size() - at), sink);
    out.mostHeld = std::max(out.mostHeld, cut.buffered());
  }
  return out;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::string out;
};

std::vector<StreamCase> streamCases() {
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc";
  const std::string request = "GET_PARAMETER rtsp://cam/live RTSP/1.0\r\nCSeq: 7\r\n\r\n";
  // A video frame and its control frame: both channels seen.
  const std::string a = interleavedFrame(0, std::string(40, 'a')) + interleavedFrame(1, std::string(8, 'r'));
  const std::string c = interleavedFrame(1, std::string(30, 'c'));
  const std::string halved = std::string("$\x00\x00\x0a", 4) + std::string(20, 'b');
  // A '$' on an unseen channel and one too short are not taken for frames.
  const std::string decoys = std::string("x$\x05\x00\x20y$\x00\x00\x02z", 12);
  return {
      {"replies and frames", reply + a + request + c, "|" + reply + "|" + a + "|" + request + "|" + c},
      {"halved length", a + halved + c + reply, a + halved + c + "|" + reply + "|"},
      {"garbage with decoys", a + "junk" + decoys + c + reply, a + "junk" + decoys + c + "|" + reply + "|"},
      {"length 0xFFFF", a + std::string("$\x00\xff\xff", 4) + reply + c, a + std::string("$\x00\xff\xff", 4) + reply + c},
      {"not RTSP at all", "HTTP/1.1 200 OK\r\n\r\n" + a, "HTTP/1.1 200 OK\r\n\r\n" + a},
  };
}

class RtspCameraStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RtspCameraStreamTest, EveryByteOnceInOrderWhateverThePieces) {
  for (std::size_t piece : {GetParam().stream.size(), std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(piece);
    const Out out = run(GetParam().stream, piece);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.bytes, GetParam().out);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RtspCameraStreamTest, ::testing::ValuesIn(streamCases()),
                         rowName<::testing::TestParamInfo<StreamCase>>);

// A frame's payload leaves with the piece that brought it, not once whole.
TEST(RtspCameraStreamFrames, PassBeforeTheyAreWhole) {
  const std::string frame = interleavedFrame(0, std::string(1000, 'p'));
  const Out out = run(frame.substr(0, 500), 500);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.bytes, frame.substr(0, 500));
  EXPECT_EQ(out.mostHeld, 0u);
}

// A text message that cannot end fails the stream once, holding no more
// than the bound.
TEST(RtspCameraStreamHostile, TextThatCannotEndFailsOnce) {
  const std::string endless = "RTSP/1.0 200 OK\r\n" + std::string(2 * RtspCameraStream::kMaxHeaderBytes, 'h');
  const std::string huge = "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n";
  for (const std::string& stream : {endless, huge}) {
    const Out out = run(stream, 4096);
    EXPECT_FALSE(out.ok);
    EXPECT_LE(out.mostHeld, RtspCameraStream::kMaxHeaderBytes + 4096);
  }
}

}  // namespace
