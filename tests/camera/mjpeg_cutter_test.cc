/*
 * Builds multipart streams in memory from known bodies, runs them through MultipartCutter and
 * compares what comes out with what went in. A Framing row says how a stream is written, stream()
 * writes it, and cutInPieces() feeds it in chosen piece sizes and records the parts and how many
 * had arrived after each feed. The first two tests use these helpers to check that piece borders
 * never change the result and that a part comes out as early as it can. The last test drives the
 * cutter directly with broken streams, because it must keep feeding after a failure.
 */
#include "camera/MultipartCutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Three bodies shaped like pictures (with CR, LF and dashes inside).
const std::vector<std::string> kBodies = {
    std::string("\xff\xd8 first\r\n--not a boundary\r\n\xff\xd9"),
    std::string("\xff\xd8\r\n\r\nsecond\xff\xd9"),
    std::string("\xff\xd8 third --bound\xff\xd9"),
};

struct Framing {
  const char* name;
  std::string boundary;   // as the content type gives it
  // Text before the first boundary line, which must not come out as a part.
  std::string preamble;
  std::string line;       // the boundary line without its CRLF
  std::string header;     // header lines before the empty line; %d becomes the length
  std::string afterBody;  // between a body and the next boundary line
};

// Replaces just the first %d, so an 18-byte body turns "Content-Length: %d" into "Content-Length:
// 18". A pattern without %d comes back unchanged, which is how the rows without a length work.
std::string header(const std::string& pattern, std::size_t length) {
  std::string out = pattern;
  std::string::size_type at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(length));
  return out;
}

// The closing line is the boundary line plus two dashes. It also ends the last part when the
// framing gives no length.
std::string stream(const Framing& f, const std::vector<std::string>& bodies) {
  std::string out = f.preamble;
  for (const std::string& body : bodies) {
    out += f.line + "\r\n" + header(f.header, body.size()) + "\r\n" + body + f.afterBody;
  }
  return out + f.line + "--\r\n";
}

// The order matters: the delivery test picks rows 0 and 9 by index, so new rows belong at the end.
// Rows with boundary "b" are also a trap for the cutter, since the third body holds "--bound",
// which starts like the boundary line "--b".
const Framing kFramings[] = {
    {"plain", "myboundary", "", "--myboundary", "Content-Type: image/jpeg\r\nContent-Length: %d\r\n", "\r\n"},
    {"declared with dashes", "--myboundary", "", "--myboundary", "Content-Length: %d\r\n", "\r\n"},
    {"dashes added to dashes", "--myboundary", "", "----myboundary", "Content-Length: %d\r\n", "\r\n"},
    {"line without dashes", "myboundary", "", "myboundary", "Content-Length: %d\r\n", "\r\n"},
    {"preamble", "b", "This is a preamble.\r\n--b is not it\r\n", "--b", "Content-Length: %d\r\n", "\r\n"},
    {"no CRLF before the boundary", "b", "", "--b", "Content-Length: %d\r\n", ""},
    {"blank lines after a body", "b", "", "--b", "Content-Length: %d\r\n", "\r\n\r\n\n"},
    {"header name case", "b", "", "--b", "CONTENT-length: %d\r\ncontent-TYPE: image/jpeg\r\n", "\r\n"},
    {"no blank after the colon", "b", "", "--b", "Content-Length:%d\r\n", "\r\n"},
    {"no Content-Length", "b", "", "--b", "Content-Type: image/jpeg\r\n", "\r\n"},
    {"no header at all", "b", "", "--b", "", "\r\n"},
    {"no Content-Length, no CRLF", "frame", "", "--frame", "Content-Type: image/jpeg\r\n", ""},
    {"line without a colon in the header", "b", "", "--b", "garbage line\r\nContent-Length: %d\r\n", "\r\n"},
    {"trailing blanks on the boundary line", "b", "", "--b  ", "Content-Length: %d\r\n", "\r\n"},
};

struct Cut {
  std::vector<std::string> parts;
  std::vector<std::size_t> deliveredAfter;  // parts delivered once each piece was fed
  bool ok = true;
  std::string error;
  std::size_t maxBuffered = 0;
};

// Feeds text in pieces of the given sizes, repeating the last size.
Cut cutInPieces(const std::string& boundary, const std::string& text, const std::vector<std::size_t>& sizes) {
  MultipartCutter cutter(boundary);
  Cut out;
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size() && out.ok;) {
    // With sizes {5, 100} the pieces are 5, 100, 100 and so on, the last one cut to what remains.
    // The last size must not be zero, or the loop would stop advancing.
    std::size_t n = std::min(sizes[std::min(k++, sizes.size() - 1)], text.size() - i);
    out.ok = cutter.feed(text.data() + i, n, [&](const char* data, std::size_t length) {
      out.parts.emplace_back(data, length);
    });
    i += n;
    // The count is cumulative and is noted for a failing piece too, after which the loop ends.
    out.deliveredAfter.push_back(out.parts.size());
    out.maxBuffered = std::max(out.maxBuffered, cutter.buffered());
  }
  out.error = cutter.getError();
  return out;
}

TEST(MultipartCutterTest, CutsEveryFramingWhateverThePieces) {
  // The fixed seed gives the same piece sizes, 1 to 40 bytes, on each run.
  std::mt19937 random(7);
  for (const Framing& f : kFramings) {
    SCOPED_TRACE(f.name);
    const std::string text = stream(f, kBodies);
    std::vector<std::size_t> randomSizes;
    for (int i = 0; i < 64; ++i) randomSizes.push_back(1 + random() % 40);
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1}, {7}, {text.size()}, randomSizes}) {
      SCOPED_TRACE("first piece " + std::to_string(sizes[0]));
      Cut cut = cutInPieces(f.boundary, text, sizes);
      EXPECT_TRUE(cut.ok) << cut.error;
      EXPECT_EQ(cut.parts, kBodies);
    }
    for (std::size_t split = 0; split <= text.size(); ++split) {
      // Two feeds meet at each possible byte, inside boundary lines, headers and bodies alike.
      // Split 0 is turned into one whole feed, so no empty piece is passed.
      Cut cut = cutInPieces(f.boundary, text, {split == 0 ? text.size() : split, text.size()});
      ASSERT_EQ(cut.parts, kBodies) << "split at " << split;
    }
  }
}

TEST(MultipartCutterTest, DeliversEachPartWithinTheFeedThatCompletedIt) {
  // Parts framed by their length end with their last body byte; parts
  // without one end with the boundary line after them.
  const Framing withLength = kFramings[0];
  const Framing withoutLength = kFramings[9];
  // Guards the index above: if the rows were reordered, the expected ends below would be computed
  // for the wrong framing.
  ASSERT_EQ(withoutLength.header.find("Length"), std::string::npos);
  for (const Framing* f : {&withLength, &withoutLength}) {
    SCOPED_TRACE(f->name);
    const std::string text = stream(*f, kBodies);
    std::vector<std::size_t> ends;
    std::size_t from = 0;
    for (const std::string& body : kBodies) {
      std::size_t at = text.find(body, from) + body.size();
      // The search starts behind the body, so dashes inside it cannot match. In row 9 the first
      // body ends at byte 63, but its part is complete only at 70, after CRLF and "--b" with its
      // CRLF.
      if (f == &withoutLength) at = text.find('\n', text.find(f->line, at)) + 1;
      ends.push_back(at);
      from = at;
    }
    Cut cut = cutInPieces(f->boundary, text, {1});
    ASSERT_EQ(cut.deliveredAfter.size(), text.size());
    for (std::size_t fed = 1; fed <= text.size(); ++fed) {
      // Pieces are one byte long, so entry fed - 1 belongs to fed bytes. In row 0 the first body
      // ends at byte 92: entry 90 must be 0 and entry 91 must be 1.
      std::size_t expected = std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= fed; });
      ASSERT_EQ(cut.deliveredAfter[fed - 1], expected) << "after " << fed << " bytes";
    }
  }
  // Many parts in one piece all come out of that one feed.
  const std::vector<std::string> many(50, kBodies[0]);
  // The piece size exceeds the stream of 4716 bytes, so there is a single feed.
  Cut cut = cutInPieces("myboundary", stream(withLength, many), {1u << 20});
  ASSERT_EQ(cut.deliveredAfter.size(), 1u);
  EXPECT_EQ(cut.deliveredAfter[0], many.size());
}

TEST(MultipartCutterTest, HostileFramingFailsOnceWithBoundedMemory) {
  const std::string big(MultipartCutter::kMaxPartBytes + 100, 'x');
  const std::string good = "--b\r\nContent-Length: 4\r\n\r\nGOOD\r\n";
  const struct {
    const char* name;
    std::string boundary;
    std::string text;
    // Parts delivered over the whole run, wrongly cut ones included. "length short" counts GOOD
    // and "ab" before "cde" stands where a boundary should. "length long" counts GOOD and 20 bytes
    // that reach into the next header: 7 for the body and its CRLF, 5 for the boundary line, 8 for
    // "Content-".
    std::size_t partsBefore;
  } cases[] = {
      {"no boundary", "", good, 0},
      {"negative length", "b", good + "--b\r\nContent-Length: -5\r\n\r\nabcde\r\n" + good, 1},
      {"length 2^31-1", "b", good + "--b\r\nContent-Length: 2147483647\r\n\r\n" + big, 1},
      {"length above 16 MiB", "b", "--b\r\nContent-Length: 16777217\r\n\r\n" + big, 0},
      {"empty length", "b", good + "--b\r\nContent-Length: \r\n\r\nabcde\r\n" + good, 1},
      {"length not a number", "b", good + "--b\r\nContent-Length: 12ab\r\n\r\nabcde\r\n" + good, 1},
      {"length short", "b", good + "--b\r\nContent-Length: 2\r\n\r\nabcde\r\n" + good, 2},
      {"length long", "b", good + "--b\r\nContent-Length: 20\r\n\r\nabcde\r\n" + good + good, 2},
      {"empty part Content-Type", "b", good + "--b\r\nContent-Type:\r\nContent-Length: 4\r\n\r\nabcd\r\n" + good, 1},
      {"endless part header", "b", good + "--b\r\nX: " + big, 1},
      {"endless preamble", "b", big, 0},
      {"endless part without length", "b", good + "--b\r\n\r\n" + big + big, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{7}, std::size_t{1} << 16, c.text.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      int errors = 0;
      MultipartCutter cutter(c.boundary);
      std::size_t parts = 0, maxBuffered = 0;
      auto sink = [&](const char*, std::size_t) { ++parts; };
      for (std::size_t i = 0; i < c.text.size(); i += piece) {
        // Only the step from working to failed counts as an error. An empty boundary has failed
        // before the first feed, hence zero errors expected for it below.
        bool wasFailed = cutter.failed();
        bool ok = cutter.feed(c.text.data() + i, std::min(piece, c.text.size() - i), sink);
        if (!ok && !wasFailed) ++errors;
        // Sampled between feeds, so a peak inside one feed is not seen here.
        maxBuffered = std::max(maxBuffered, cutter.buffered());
      }
      EXPECT_EQ(errors, c.boundary.empty() ? 0 : 1);
      EXPECT_TRUE(cutter.failed());
      EXPECT_FALSE(cutter.getError().empty());
      EXPECT_EQ(parts, c.partsBefore);
      EXPECT_EQ(cutter.buffered(), 0u);
      EXPECT_LE(maxBuffered, MultipartCutter::kMaxPartBytes + 2 * MultipartCutter::kMaxHeaderBytes);
    }
  }
}

}  // namespace
