/*
 * Checks that a byte stream mixing RTSP text messages and '$' frames is cut into the same messages
 * however it arrives. Each table row is joined into one stream, fed at several piece sizes through
 * a helper that renders every delivered message as a string, and compared with strings built from
 * the row itself. Two further tests drive the splitter directly, for a message left unfinished and
 * for input it must refuse.
 */
#include "camera/RtspMessageSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtsp_test_frames.h"

namespace {

// Each message rendered as "F:<bytes>" or "M<header length>:<bytes>".
std::vector<std::string> split(const std::string& stream, std::size_t piece, bool* ok) {
  RtspMessageSplitter splitter;
  std::vector<std::string> out;
  *ok = true;
  // The feed call stands left of "&& *ok", so feeding goes on after a failure and one failed piece
  // keeps ok false. A piece of 0 would never end the loop.
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    *ok = splitter.feed(stream.data() + at, std::min(piece, stream.size() - at),
                        [&](const RtspMessageSplitter::Message& m) {
                          out.push_back((m.frame ? std::string("F") : "M" + std::to_string(m.headerLength)) +
                                        ":" + std::string(m.data, m.length));
                        }) && *ok;
  }
  return out;
}

const std::string kOptions = "OPTIONS rtsp://localhost:1/s RTSP/1.0\r\nCSeq: 1\r\n\r\n";
// The body is exactly 13 bytes, and the field name's odd case and the spaces around the number
// must not matter.
const std::string kAnnounce =
    "SET_PARAMETER rtsp://localhost:1/s RTSP/1.0\r\nCSeq: 2\r\ncontent-LENGTH:  13 \r\n\r\n$\r\n\r\nbody\r\n\r\n";
// A payload holding what looks like a header block and a frame start.
const std::string kPayload = std::string("RTSP/1.0 200 OK\r\n\r\n$\x00\xff\xff", 23) + std::string(300, '\0');

struct Case {
  const char* name;
  std::vector<std::string> messages;
};

const Case kCases[] = {
    {"one request", {kOptions}},
    {"requests and frames coalesced", {kOptions, interleavedFrame(0, kPayload), interleavedFrame(1, ""), kAnnounce, interleavedFrame(255, "x"), kOptions}},
    {"frame of the largest length", {interleavedFrame(3, std::string(65535, 'r')), kOptions}},
    {"body holding CRLFCRLF and '$'", {kAnnounce, kAnnounce}},
};

class SplitterCases : public ::testing::TestWithParam<Case> {};

TEST_P(SplitterCases, GivesTheSameMessagesWhateverThePieces) {
  std::string stream;
  std::vector<std::string> expected;
  for (const std::string& message : GetParam().messages) {
    stream += message;
    const bool isFrame = message[0] == '$';
    // The first blank line ends the header even if the body holds another; kOptions, all header,
    // gives "M50:" and its 50 bytes.
    const std::size_t header = isFrame ? 0 : message.find("\r\n\r\n") + 4;
    expected.push_back((isFrame ? std::string("F") : "M" + std::to_string(header)) + ":" + message);
  }
  // Single bytes split every CRLFCRLF and frame head; the full size makes one feed deliver all the
  // messages.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    bool ok = false;
    EXPECT_EQ(split(stream, piece, &ok), expected) << "pieces of " << piece;
    EXPECT_TRUE(ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, SplitterCases, ::testing::ValuesIn(kCases),
                         rowName<::testing::TestParamInfo<Case>>);

TEST(RtspMessageSplitter, KeepsAnUnfinishedMessage) {
  RtspMessageSplitter splitter;
  int delivered = 0;
  // Without its last '\n' the request stays incomplete, so 49 of 50 bytes remain held.
  const std::string head = kOptions.substr(0, kOptions.size() - 1);
  EXPECT_TRUE(splitter.feed(head.data(), head.size(), [&](const RtspMessageSplitter::Message&) { ++delivered; }));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(splitter.buffered(), head.size());
  EXPECT_EQ(splitter.takeBuffered(), head);
  EXPECT_EQ(splitter.buffered(), 0u);
}

TEST(RtspMessageSplitter, FailsOnceOnWhatCannotBeBounded) {
  // The 19 bytes before the filler push this unended header past the limit.
  const std::string longHeader = "GET / RTSP/1.0\r\nX: " + std::string(RtspMessageSplitter::kMaxHeaderBytes, 'a');
  for (const std::string& stream :
       {longHeader, std::string("PLAY / RTSP/1.0\r\nContent-Length: 12x\r\n\r\n"),
        std::string("PLAY / RTSP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n"),
        std::string("PLAY / RTSP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")}) {
    RtspMessageSplitter splitter;
    bool delivered = false;
    EXPECT_FALSE(splitter.feed(stream.data(), stream.size(),
                               [&](const RtspMessageSplitter::Message&) { delivered = true; }));
    EXPECT_TRUE(splitter.failed());
    EXPECT_EQ(splitter.buffered(), 0u);
    // Failure is final: even a valid request is refused afterwards.
    EXPECT_FALSE(splitter.feed(kOptions.data(), kOptions.size(),
                               [&](const RtspMessageSplitter::Message&) { delivered = true; }));
    EXPECT_FALSE(delivered) << stream.substr(0, 60);
  }
}

}  // namespace
