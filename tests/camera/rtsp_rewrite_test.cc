/*
 * Pins how the RTSP helpers edit and search request text held in plain strings, comparing whole
 * results so that a lost CRLF or a shifted line shows. Stripping and inserting return a new
 * string, while appending and replacing edit through a pointer and return whether they found their
 * place. The port search changes nothing and reports offsets into the text it was given.
 */
#include "camera/RtspRewrite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names match whatever their case and only at the start of a line, so the request line's
// "/Host/User-Agent" and "X-Host" stay, as does the second "Host".
TEST(RtspRewrite, StripsTheFirstLineOfEachNamedHeaderOnly) {
  const std::string header =
      "DESCRIBE rtsp://localhost:9/Host/User-Agent RTSP/1.0\r\n"
      "CSeq: 2\r\n"
      "user-agent: Lavf\r\n"
      "Host: localhost\r\n"
      "X-Host: kept\r\n"
      "Connection: close\r\n"
      "Expires: 0\r\n"
      "Host: second\r\n"
      "Accept: application/sdp\r\n\r\n";
  EXPECT_EQ(rtspStripHeaders(header),
            "DESCRIBE rtsp://localhost:9/Host/User-Agent RTSP/1.0\r\n"
            "CSeq: 2\r\n"
            "X-Host: kept\r\n"
            "Host: second\r\n"
            "Accept: application/sdp\r\n\r\n");
}

TEST(RtspRewrite, InsertsALineAfterTheFirst) {
  // The inserted text brings its own CRLF.
  EXPECT_EQ(rtspInsertAfterFirstLine("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", "Set-Cookie: dest=10.0.0.5:554\r\n"),
            "OPTIONS * RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nCSeq: 1\r\n\r\n");
}

TEST(RtspRewrite, FindsPortPairs) {
  struct Case {
    const char* text;
    bool found;
    unsigned first;
    unsigned second;
    const char* pairText;
  };
  // A number above 65535 reads as 65536 however long it is, so 70000 and the 21-digit one both do,
  // yet the reported span still covers every digit. A missing first or second number, or no "=",
  // means not found.
  const Case cases[] = {
      {"Transport: RTP/AVP;unicast;client_port=5000-5001\r\n", true, 5000, 5001, "5000-5001"},
      {"Transport: RTP/AVP;client_port=0-1;x\r\n", true, 0, 1, "0-1"},
      {"Transport: RTP/AVP;client_port=65535-70000\r\n", true, 65535, 65536, "65535-70000"},
      {"Transport: RTP/AVP;client_port=123456789012345678901-2\r\n", true, 65536, 2, "123456789012345678901-2"},
      {"Transport: RTP/AVP;client_port=5000\r\n", false, 0, 0, ""},
      {"Transport: RTP/AVP;client_port=-5001\r\n", false, 0, 0, ""},
      {"Transport: RTP/AVP/TCP;interleaved=0-1\r\n", false, 0, 0, ""},
      {"Transport: client_port 5000-5001\r\n", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    RtspPortPair pair;
    const std::string text = c.text;
    ASSERT_EQ(rtspFindPortPair(text, "client_port", &pair), c.found) << c.text;
    if (!c.found) continue;
    EXPECT_EQ(pair.first, c.first) << c.text;
    EXPECT_EQ(pair.second, c.second) << c.text;
    // The span is half-open and starts after the "=": in the "0-1;x" row begin is 31 and end is
    // 34.
    EXPECT_EQ(text.substr(pair.begin, pair.end - pair.begin), c.pairText);
  }
}

TEST(RtspRewrite, AppendsToTheLineWithThePrefix) {
  // X-Transport comes first to show that the prefix must start a line; the suffix lands before
  // that line's CRLF.
  std::string header = "SETUP x RTSP/1.0\r\nX-Transport: a\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n";
  EXPECT_TRUE(rtspAppendToLine(&header, "Transport: ", ";components=1,2"));
  EXPECT_EQ(header,
            "SETUP x RTSP/1.0\r\nX-Transport: a\r\nTransport: RTP/AVP/TCP;interleaved=0-1;components=1,2\r\n\r\n");
  std::string without = "SETUP x RTSP/1.0\r\nCSeq: 3\r\n\r\n";
  EXPECT_FALSE(rtspAppendToLine(&without, "Transport: ", ";c"));
  EXPECT_EQ(without, "SETUP x RTSP/1.0\r\nCSeq: 3\r\n\r\n");
}

TEST(RtspRewrite, ReplacesTheFirstOccurrence) {
  std::string text = "Content-Type: text/plain\r\nX: text/plain\r\n";
  EXPECT_TRUE(rtspReplaceFirst(&text, "text/plain", "application/x-rtsp-tunnelled"));
  EXPECT_EQ(text, "Content-Type: application/x-rtsp-tunnelled\r\nX: text/plain\r\n");
  EXPECT_FALSE(rtspReplaceFirst(&text, "image/jpeg", "x"));
}

}  // namespace
