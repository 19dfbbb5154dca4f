#include "core/http/ChunkDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Result = ChunkDecoder::Result;

struct Decoded {
  Result result;
  std::string body;
  std::size_t used;
  std::string error;
};

// Decodes text given in pieces of at most `piece` bytes.
Decoded decodeInPieces(const std::string& text, std::size_t piece) {
  ChunkDecoder d;
  Decoded out{Result::kNeedMore, "", 0, ""};
  for (std::size_t i = 0; i < text.size() && out.result == Result::kNeedMore; i += piece) {
    std::size_t used = 0;
    out.result = d.decode(text.data() + i, std::min(piece, text.size() - i), &out.body, &used);
    out.used += used;
  }
  out.error = d.getError();
  return out;
}

const std::string kWikipedia = "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";

TEST(ChunkDecoderTest, DecodesWhateverTheSplit) {
  const std::string text = kWikipedia + "HTTP/1.1 200 OK";  // the next answer follows
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ChunkDecoder d;
    std::string body;
    std::size_t used1 = 0, used2 = 0;
    Result r = d.decode(text.data(), split, &body, &used1);
    if (r == Result::kNeedMore) r = d.decode(text.data() + split, text.size() - split, &body, &used2);
    ASSERT_EQ(r, Result::kDone);
    EXPECT_EQ(body, "Wikipedia");
    EXPECT_EQ(used1 + used2, kWikipedia.size());
    EXPECT_TRUE(d.done());
  }
  Decoded bytes = decodeInPieces(kWikipedia, 1);
  EXPECT_EQ(bytes.result, Result::kDone);
  EXPECT_EQ(bytes.body, "Wikipedia");
}

TEST(ChunkDecoderTest, AcceptsValidForms) {
  const struct {
    std::string text, body;
  } cases[] = {
      {"0\r\n\r\n", ""},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"a;name=value\r\n0123456789\r\n0;last\r\n\r\n", "0123456789"},
      {"004 \r\nWiki\r\n000\r\n\r\n", "Wiki"},
      {"4\nWiki\n0\n\n", "Wiki"},  // bare LF line ends
      {"4\r\nWiki\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", "Wiki"},
      {"3\r\n\r\n\n\r\n0\r\n\r\n", "\r\n\n"},  // data bytes that look like line ends
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1, 2, 3, 1000}) {
      SCOPED_TRACE(c.text + " in pieces of " + std::to_string(piece));
      Decoded d = decodeInPieces(c.text, piece);
      EXPECT_EQ(d.result, Result::kDone) << d.error;
      EXPECT_EQ(d.body, c.body);
      EXPECT_EQ(d.used, c.text.size());
    }
  }
}

TEST(ChunkDecoderTest, RefusesMalformedBodies) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"zz\r\n", "invalid chunk size line"},
      {"\r\n", "invalid chunk size line"},
      {"-1\r\n", "invalid chunk size line"},
      {" 4\r\nWiki\r\n", "invalid chunk size line"},
      {"4 x\r\nWiki\r\n", "invalid chunk size line"},
      {"4\r\nWikiX\r\n", "missing CRLF after chunk data"},
      {"4\r\nWiki\rX", "missing CRLF after chunk data"},
      {"10000000000000000\r\n", "chunk size too large"},
      {std::string(5000, '1'), "chunk size line too long"},
      {"4;" + std::string(5000, 'e') + "\r\n", "chunk size line too long"},
      {"0\r\nX: " + std::string(5000, 't') + "\r\n", "chunk trailer line too long"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1, 7, 100000}) {
      SCOPED_TRACE(c.text.substr(0, 30) + " in pieces of " + std::to_string(piece));
      Decoded d = decodeInPieces(c.text, piece);
      EXPECT_EQ(d.result, Result::kError);
      EXPECT_EQ(d.error, c.error);
    }
  }
  std::string trailers = "0\r\n";
  while (trailers.size() <= ChunkDecoder::kMaxTrailerBytes + 100) trailers += "X-T: " + std::string(1000, 'v') + "\r\n";
  EXPECT_EQ(decodeInPieces(trailers, 4096).error, "chunk trailer too large");
}

TEST(ChunkDecoderTest, TruncatedBodyIsNeverDone) {
  for (std::size_t len = 0; len < kWikipedia.size(); ++len) {
    Decoded d = decodeInPieces(kWikipedia.substr(0, len), 3);
    EXPECT_EQ(d.result, Result::kNeedMore) << "first " << len << " bytes";
  }
}

TEST(ChunkDecoderTest, LargeChunksPassThroughWhole) {
  std::string data(1 << 20, 'x');
  for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i);
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  Decoded d = decodeInPieces(std::string(size) + data + "\r\n0\r\n\r\n", 65536);
  EXPECT_EQ(d.result, Result::kDone);
  EXPECT_EQ(d.body, data);
}

}  // namespace
