/*
 * Checks how answer heads are read, both from a stream and from inside a longer text. The feed
 * method takes pieces of any size until it reports completion or an error, and its count of used
 * bytes tells the caller where the body begins; parse instead takes a whole text and a start
 * position and returns the end position of the block. Once a head is complete, the getters give
 * its status, headers, cookies and body framing. Tests that need no splitting go through one small
 * helper that feeds everything at once.
 */
#include "core/http/HTTPResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ParseResult = HTTPResponse::ParseResult;
using BodyKind = HTTPResponse::BodyKind;

// Feeds text in one piece; *used gets the header bytes.
ParseResult feedAll(HTTPResponse* r, const std::string& text, std::size_t* used = nullptr) {
  // A local counter gives feed a real place to write even when the caller does not want the count.
  std::size_t n = 0;
  ParseResult result = r->feed(text.data(), text.size(), &n);
  if (used) *used = n;
  return result;
}

// A status is exactly three digits, so "20", "2000" and "2x0" all fail. The reason may be missing
// altogether or be empty after a blank.
TEST(HTTPResponseTest, ReadsStatusLines) {
  const struct {
    std::string line, protocol, status, reason;  // status empty: must fail
  } cases[] = {
      {"HTTP/1.1 200 OK", "HTTP/1.1", "200", "OK"},
      {"HTTP/1.0 404 Not Found", "HTTP/1.0", "404", "Not Found"},
      {"HTTP/1.1 200", "HTTP/1.1", "200", ""},
      {"HTTP/1.1 500 ", "HTTP/1.1", "500", ""},
      {"HTTP/1.1 20", "", "", ""},
      {"HTTP/1.1", "", "", ""},
      {"HTTP/1.1 2x0 OK", "", "", ""},
      {"HTTP/1.1 2000 OK", "", "", ""},
      {"garbage", "", "", ""},
      {"ICY 200 OK", "", "", ""},
      {"Content-Length: 0", "", "", ""},  // no status line at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HTTPResponse r;
    // The blank line ends the block, so a bad row has to fail because of its first line and cannot
    // merely be waiting for more input.
    ParseResult result = feedAll(&r, c.line + "\r\n\r\n");
    if (c.status.empty()) {
      EXPECT_EQ(result, ParseResult::kError);
      EXPECT_TRUE(r.failed());
      EXPECT_EQ(r.getError(), "malformed status line");
    } else {
      ASSERT_EQ(result, ParseResult::kComplete) << r.getError();
      EXPECT_EQ(r.getProtocol(), c.protocol);
      EXPECT_EQ(r.getStatus(), c.status);
      EXPECT_EQ(r.getReason(), c.reason);
    }
  }
}

TEST(HTTPResponseTest, ReadsHeaderLines) {
  HTTPResponse r;
  std::size_t used = 0;
  const std::string block =
      "\r\n"  // a stray line end before the status line
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html\r\n"
      "X-Foo:  bar \r\n"
      "Location:http://a:80/x\n"  // no blank after the colon, LF only
      "X-Dup: one\r\n"
      "x-dup: two\r\n"
      "X-Folded: first\r\n"
      "  second\r\n"
      "not a header\r\n"
      ": nameless\r\n"
      "\r\n";
  // The extra "body" shows that reading stops at the blank line: neither the used count nor the
  // raw text includes those four bytes. The stray line end at the front does count in both.
  ASSERT_EQ(feedAll(&r, block + "body", &used), ParseResult::kComplete) << r.getError();
  EXPECT_EQ(used, block.size());
  EXPECT_EQ(r.getRawText(), block);
  EXPECT_EQ(r.getHeader("content-type"), "text/html");
  EXPECT_EQ(r.getHeader("x-foo"), "bar");
  EXPECT_EQ(r.getHeader("location"), "http://a:80/x");
  // For a repeated name getHeader returns the last value, while getHeaderValues keeps them all in
  // order of arrival.
  EXPECT_EQ(r.getHeader("x-dup"), "two");
  EXPECT_EQ(r.getHeaderValues("x-dup"), (std::vector<std::string>{"one", "two"}));
  // A line that starts with blanks continues the previous value, joined to it by a single blank.
  EXPECT_EQ(r.getHeader("x-folded"), "first second");
  EXPECT_EQ(r.getHeader("missing"), "");
  // The five are content-type, x-foo, location, x-dup and x-folded. Repeats count once, and the
  // lines without a colon or without a name are dropped without failing the block.
  EXPECT_EQ(r.getHeaders().size(), 5u);
  EXPECT_EQ(r.getBoundary(), "");
}

TEST(HTTPResponseTest, SameResultForEverySplitOfTheInput) {
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\nSet-Cookie: A=1; Path=/\r\n"
      "Set-Cookie: B=2\r\n\r\n";
  const std::string text = head + "abc";
  // Both ends are included: split 0 feeds an empty first piece, and the last split feeds the whole
  // text at once.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    HTTPResponse r;
    std::size_t used1 = 0, used2 = 0;
    ParseResult first = r.feed(text.data(), split, &used1);
    ParseResult result = first;
    // Once the split lies at or beyond the end of the head, the first call already completes; the
    // second is then skipped and used2 stays 0.
    if (first == ParseResult::kIncomplete) {
      // An incomplete result means every byte was taken, so a caller goes on with new data and
      // never repeats old bytes.
      ASSERT_EQ(used1, split);
      result = r.feed(text.data() + split, text.size() - split, &used2);
    }
    ASSERT_EQ(result, ParseResult::kComplete);
    // Wherever the cut falls, the total stops right before "abc", which belongs to the body. The
    // interim 100 answer is part of the total.
    EXPECT_EQ(used1 + used2, head.size());
    EXPECT_EQ(r.getStatus(), "206");
    EXPECT_EQ(r.getContentLength(), 3);
    EXPECT_EQ(r.getCookie("A"), "1");
    EXPECT_EQ(r.getCookie("B"), "2");
  }
  // Byte by byte.
  HTTPResponse r;
  std::size_t total = 0;
  ParseResult result = ParseResult::kIncomplete;
  // Here line ends and the closing blank line are always cut apart, so the parser has to remember
  // its place between calls.
  for (std::size_t i = 0; i < text.size() && result == ParseResult::kIncomplete; ++i) {
    std::size_t used = 0;
    result = r.feed(text.data() + i, 1, &used);
    total += used;
  }
  EXPECT_EQ(result, ParseResult::kComplete);
  EXPECT_EQ(total, head.size());
}

TEST(HTTPResponseTest, InterimAnswersArePassedOver) {
  HTTPResponse r;
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  std::size_t used = 0;
  ASSERT_EQ(feedAll(&r, head + "hi", &used), ParseResult::kComplete);
  EXPECT_EQ(used, head.size());
  EXPECT_EQ(r.getStatus(), "200");
  EXPECT_EQ(r.getHeader("link"), "");
  // The used count covers all three heads, but the raw text and the headers come from the final
  // one only; the Link header of the 103 answer is gone.
  EXPECT_EQ(r.getRawText(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");

  HTTPResponse upgrade;
  // Of the 1xx answers, 101 is not skipped, because the connection would then switch to another
  // protocol; it ends in an error.
  EXPECT_EQ(feedAll(&upgrade, "HTTP/1.1 101 Switching Protocols\r\n\r\n"), ParseResult::kError);
}

TEST(HTTPResponseTest, HeaderBlockIsCapped) {
  std::string big = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(HTTPResponse::kMaxHeaderBytes, 'a') + "\r\n\r\n";
  HTTPResponse r;
  ParseResult result = ParseResult::kIncomplete;
  std::size_t fed = 0;
  // Feeding 1000 bytes at a time checks that the limit applies to the sum over calls and not to a
  // single piece.
  for (std::size_t i = 0; i < big.size() && result == ParseResult::kIncomplete; i += 1000) {
    std::size_t used = 0;
    result = r.feed(big.data() + i, std::min<std::size_t>(1000, big.size() - i), &used);
    fed += used;
  }
  EXPECT_EQ(result, ParseResult::kError);
  EXPECT_EQ(r.getError(), "header block too large");
  // The error has to come before more than the cap has been taken in, not after the oversized
  // block was collected.
  EXPECT_LE(fed, HTTPResponse::kMaxHeaderBytes);

  // Endless interim answers count against the same cap.
  std::string interim;
  while (interim.size() <= HTTPResponse::kMaxHeaderBytes) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  HTTPResponse r2;
  // Each interim head is only 25 bytes, so no single one comes near the cap; only a total kept
  // across them can cause this error.
  EXPECT_EQ(feedAll(&r2, interim), ParseResult::kError);

  // A block just under the cap is fine.
  std::string fits = "HTTP/1.1 200 OK\r\nX: ";
  // The 4 leaves room for the closing "\r\n\r\n". With 20 bytes already in place the filler is the
  // cap minus 24, so the block lands exactly on the cap, which is still accepted.
  fits += std::string(HTTPResponse::kMaxHeaderBytes - fits.size() - 4, 'b') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), HTTPResponse::kMaxHeaderBytes);
  HTTPResponse r3;
  EXPECT_EQ(feedAll(&r3, fits), ParseResult::kComplete) << r3.getError();
}

// Chunked as the last coding wins over a length, though the length is still reported. With
// neither, the body runs until the connection closes. Status 204 and 304 have no body whatever
// their headers say. Repeated lengths must agree: "5, 5" is 5, "5, 6" is an error.
TEST(HTTPResponseTest, WorksOutBodyFraming) {
  const struct {
    std::string status;
    std::string headers;
    // True marks the answer to a HEAD request, which may state a length but carries no body.
    bool head;
    BodyKind kind;
    // -1 means no length is known. The 53687091200 row needs more than 32 bits, while the 20-digit
    // one does not fit 64 bits and must be refused, not wrapped.
    int64_t length;
    std::string error;
  } cases[] = {
      {"200", "Content-Length: 5\r\n", false, BodyKind::kLength, 5, ""},
      {"200", "Content-Length: 0\r\n", false, BodyKind::kLength, 0, ""},
      {"200", "Content-Length: 5, 5\r\n", false, BodyKind::kLength, 5, ""},
      {"200", "Content-Length: 5\r\nContent-Length: 5\r\n", false, BodyKind::kLength, 5, ""},
      {"200", "Content-Length: 53687091200\r\n", false, BodyKind::kLength, 53687091200LL, ""},
      {"200", "Content-Length: 5\r\nContent-Length: 6\r\n", false, BodyKind::kNone, -1, "conflicting Content-Length"},
      {"200", "Content-Length: 5, 6\r\n", false, BodyKind::kNone, -1, "conflicting Content-Length"},
      {"200", "Content-Length: -1\r\n", false, BodyKind::kNone, -1, "invalid Content-Length"},
      {"200", "Content-Length: 12abc\r\n", false, BodyKind::kNone, -1, "invalid Content-Length"},
      {"200", "Content-Length: \r\n", false, BodyKind::kNone, -1, "invalid Content-Length"},
      {"200", "Content-Length: 99999999999999999999\r\n", false, BodyKind::kNone, -1, "invalid Content-Length"},
      {"200", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", false, BodyKind::kChunked, 5, ""},
      {"200", "Transfer-Encoding: Chunked\r\n", false, BodyKind::kChunked, -1, ""},
      {"200", "Transfer-Encoding: gzip, chunked\r\n", false, BodyKind::kChunked, -1, ""},
      {"200", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", false, BodyKind::kChunked, -1, ""},
      {"200", "Transfer-Encoding: chunked, gzip\r\n", false, BodyKind::kUntilClose, -1, ""},
      {"200", "", false, BodyKind::kUntilClose, -1, ""},
      {"204", "Content-Length: 5\r\n", false, BodyKind::kNone, 5, ""},
      {"304", "Transfer-Encoding: chunked\r\n", false, BodyKind::kNone, -1, ""},
      {"200", "Content-Length: 5\r\n", true, BodyKind::kNone, 5, ""},
      {"404", "Content-Length: 9\r\n", false, BodyKind::kLength, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.headers);
    HTTPResponse r;
    ParseResult result = feedAll(&r, "HTTP/1.1 " + c.status + " X\r\n" + c.headers + "\r\n");
    // Bad lengths already fail while the head is read, so the kind and length in these rows are
    // never compared.
    if (!c.error.empty()) {
      EXPECT_EQ(result, ParseResult::kError);
      EXPECT_EQ(r.getError(), c.error);
      continue;
    }
    ASSERT_EQ(result, ParseResult::kComplete) << r.getError();
    EXPECT_EQ(r.getBodyKind(c.head), c.kind);
    EXPECT_EQ(r.getContentLength(), c.length);
  }
}

// Only the first pair of each line is a cookie, the rest are attributes. So Path gives "/nothing",
// from the line that starts with it, and not "/app"; HttpOnly gives nothing. For a repeated name
// the later line wins, and ID must not match the tail of XID.
TEST(HTTPResponseTest, ReadsCookiesFromEverySetCookieLine) {
  HTTPResponse r;
  ASSERT_EQ(feedAll(&r,
                    "HTTP/1.1 200 OK\r\n"
                    "Set-Cookie: JSESSIONID=value; Path=/app\r\n"
                    "Set-Cookie: CONTENT_RANGE=0-99/1000\r\n"
                    "Set-Cookie: XID=tail\r\n"
                    "Set-Cookie: A=first\r\n"
                    "Set-Cookie: A=second; HttpOnly\r\n"
                    "Set-Cookie: Path=/nothing\r\n"
                    "\r\n"),
            ParseResult::kComplete);
  const struct {
    std::string name, value;
  } cases[] = {
      {"JSESSIONID", "value"}, {"CONTENT_RANGE", "0-99/1000"}, {"ID", ""},       {"XID", "tail"},
      {"A", "second"},         {"Path", "/nothing"},          {"missing", ""},  {"HttpOnly", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r.getCookie(c.name), c.value) << c.name;
}

// The parameter name is matched in any case. Quotes and trailing blanks are removed and the value
// ends at the next semicolon, but leading dashes belong to it and stay.
TEST(HTTPResponseTest, ReadsTheBoundaryOfTheContentType) {
  const struct {
    std::string type, boundary;
  } cases[] = {
      {"multipart/x-mixed-replace;boundary=--myboundary", "--myboundary"},
      {"multipart/x-mixed-replace; boundary=\"frame\"; charset=x", "frame"},
      {"multipart/mixed; Boundary=abc ; x=y", "abc"},
      {"text/html", ""},
  };
  for (const auto& c : cases) {
    HTTPResponse r;
    ASSERT_EQ(feedAll(&r, "HTTP/1.1 200 OK\r\nContent-Type: " + c.type + "\r\n\r\n"), ParseResult::kComplete);
    EXPECT_EQ(r.getBoundary(), c.boundary) << c.type;
  }
  HTTPResponse empty;
  // A type without a boundary merely gives an empty string, but a Content-Type with no value fails
  // the whole head.
  EXPECT_EQ(feedAll(&empty, "HTTP/1.1 200 OK\r\nContent-Type:\r\n\r\n"), ParseResult::kError);
  EXPECT_EQ(empty.getError(), "Incorrect data for extract boundary");
}

TEST(HTTPResponseTest, ParsesBlocksInsideAText) {
  // A block whose terminator starts at position 40 ends at 44.
  const std::string text = "0123456789HTTP/1.1 200 OK\r\nX-Ab: 1234567\r\n\r\nrest";
  // Guards the sample itself: 10 digits, 17 bytes of status line and 13 of header make 40. If
  // someone edits the text, this fails before the numbers below mislead.
  ASSERT_EQ(text.find("\r\n\r\n"), 40u);
  HTTPResponse r;
  // The result is a position in the whole text, not a count from the start position 10.
  EXPECT_EQ(r.parse(text, 10), 44u);
  EXPECT_EQ(r.getStatus(), "200");
  EXPECT_EQ(r.getHeader("x-ab"), "1234567");
  // Unlike feed, parse keeps the entire text it was given, including the digits before the block
  // and the rest behind it.
  EXPECT_EQ(r.getRawText(), text);

  // Incomplete: 0, the fields stay.
  EXPECT_EQ(r.parse("HTTP/1.1 500 X\r\nA: b\r\n", 0), 0u);
  EXPECT_EQ(r.getStatus(), "200");
  // A return of 0 means either incomplete or failed, and failed() tells the two apart.
  EXPECT_FALSE(r.failed());

  // A multipart part: stray CRLF, separator line, headers, no status line.
  const std::string part = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nJPG";
  HTTPResponse p;
  // Subtracting 3 leaves exactly "JPG", so the returned position is where the part's data starts.
  EXPECT_EQ(p.parse(part, 0), part.size() - 3);
  // Parsing a text accepts a block without a status line and leaves the status empty, whereas feed
  // reports such a block as malformed.
  EXPECT_EQ(p.getStatus(), "");
  EXPECT_EQ(p.getHeader("content-type"), "image/jpeg");
  EXPECT_EQ(p.getBodyKind(false), BodyKind::kLength);

  HTTPResponse bad;
  EXPECT_EQ(bad.parse("Content-Type: \r\n\r\n", 0), 0u);
  EXPECT_TRUE(bad.failed());
  // A start position beyond the end of the text gives 0.
  EXPECT_EQ(bad.parse("x", 5), 0u);
}

}  // namespace
