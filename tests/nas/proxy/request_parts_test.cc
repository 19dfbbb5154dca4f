// The pure parts of the local servers: cache keys of request paths, byte
// ranges of reads, the bounded body of the answers the cache reads itself, device paths of the cache's own requests, what the
// servers refuse, the in-memory request, and the device request built from
// a local one, the method and action a request names, and how a reply's
// steps map onto a request's reply operations.
#include <gtest/gtest.h>

#include <evhtp/evhtp.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/http/HTTPRequest.h"
#include "nas/localapi/BoundedBody.h"
#include "nas/localapi/RequestPath.h"
#include "nas/localapi/RequestRange.h"
#include "nas/proxy/DevicePath.h"
#include "nas/proxy/HTTPRequestAsyncImplementation.h"
#include "nas/proxy/InternalHTPGetRequest.h"
#include "nas/proxy/RequestAction.h"
#include "nas/proxy/RequestGuard.h"
#include "nas/proxy/RequestMethod.h"

namespace {

// Escapes are decoded before slashes are tidied, so "%2F%2F" turns into "//" and then "/", and
// "/a%2Fb" shares the key "/a/b". An escape cut short, as in "/a%2" or "/100%", stays as it is
// written. A missing leading slash is added and a trailing one dropped, with "/" itself kept.
TEST(NormalizePath, GivesOneKeyPerEntry) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/Disk%201/a//b/", "/Disk 1/a/b"},
      {"/Disk1//a/", "/Disk1/a"},
      {"/Disk1/a", "/Disk1/a"},
      {"Disk1/a", "/Disk1/a"},
      {"x", "/x"},
      {"/a%2Fb", "/a/b"},
      {"/a%2", "/a%2"},
      {"/100%", "/100%"},
      {"%2F%2F", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizePath(c.in), c.out) << c.in;
}

// Appends of the given lengths into a holder of 8 bytes: what it holds
// after them. A length past the room left, however large, is never read
// (the source here is 8 bytes) and never wraps the check.
TEST(BoundedBody, HoldsAtMostItsBoundWhateverTheLengths) {
  // A check written as held + length <= bound would accept the wrapped sums below. Comparing the
  // length with the room left cannot wrap.
  const std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  const struct {
    // Appended in this order to one holder, each time from the start of the source, which is why
    // {5, 3} gives "abcdeabc".
    std::vector<std::size_t> lengths;
    bool overflowed;
    // Going over the bound also discards what was already held: {5, 4} leaves an empty text, not
    // "abcde", so a cut-off body cannot pass for a whole one.
    std::string text;
  } cases[] = {
      {{}, false, ""},
      {{0, 3}, false, "abc"},
      {{8}, false, "abcdefgh"},                  // exactly the bound
      {{5, 3}, false, "abcdeabc"},               // reaching it in steps
      {{9}, true, ""},
      {{5, 4}, true, ""},                        // one past it in steps
      {{5, 4, 1}, true, ""},                     // nothing more once over
      {{1, kHuge}, true, ""},                    // 1 + max wraps to 0
      {{5, kHuge - 1}, true, ""},                // 5 + (max - 1) wraps to 3
      {{kHuge, 2}, true, ""},
  };
  // No terminating NUL here, so an append has to go by the length it is given.
  const char source[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  for (const auto& c : cases) {
    BoundedBody body(sizeof source);
    std::string trace;
    for (std::size_t length : c.lengths) {
      body.append(source, length);
      // Checked after each append and not just at the end, so that an excess that a later append
      // clears away would still show.
      EXPECT_LE(body.text().size(), body.bound());
      trace += std::to_string(length) + " ";
    }
    EXPECT_EQ(body.overflowed(), c.overflowed) << trace;
    EXPECT_EQ(body.text(), c.text) << trace;
  }
}

// Null and empty appends change nothing; clear gives a fresh holder.
TEST(BoundedBody, ClearStartsOver) {
  BoundedBody body(4);
  // A null source with a nonzero length is ignored and does not count towards the bound.
  body.append(nullptr, 3);
  body.append("ab", 0);
  EXPECT_EQ(body.text(), "");
  body.append("abcde", 5);
  // Without an overflow here, the clear below would have no flag to lower and the test would prove
  // nothing.
  ASSERT_TRUE(body.overflowed());
  body.clear();
  EXPECT_FALSE(body.overflowed());
  // Filling to exactly the bound shows that clear gives back the whole room as well as lowering
  // the flag.
  body.append("abcd", 4);
  EXPECT_EQ(body.text(), "abcd");
}

// Text that is absent or cannot be used gives kNone, while a well-formed range that selects
// nothing of the entry gives kUnsatisfiable. Ends are inclusive and clipped to the size: 0-99 is
// 100 bytes, and 990-2000 of 1000 is the 10 bytes from 990. A suffix counts from the end, so -100
// starts at 900.
TEST(ParseRange, ReadsEveryFormWithinTheEntry) {
  // This local -1 marks an offset or length that is not set. It is separate from the outcome
  // RequestRange::kNone, which needs its qualifier.
  const int64_t kNone = -1;
  const struct {
    const char* range;
    // The text of a whole Cookie header, split at commas or semicolons. The name has to match in
    // full, so CONTENT_RANGE is not taken for RANGE. When both sources hold a range the header
    // wins, as the last row shows with 1-2 over 10-19.
    const char* cookie;
    // Sizes and offsets are 64-bit: the row with a 5 GiB entry starts at 4294967296, which is 1 <<
    // 32 and would become 0 in 32 bits.
    int64_t size;
    RequestRange outcome;
    int64_t offset, length;
  } cases[] = {
      {nullptr, nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bytes=0-99", nullptr, 1000, RequestRange::kRange, 0, 100},
      {"bytes=900-", nullptr, 1000, RequestRange::kRange, 900, 100},
      {"bytes=-100", nullptr, 1000, RequestRange::kRange, 900, 100},
      {"bytes=-5000", nullptr, 1000, RequestRange::kRange, 0, 1000},  // suffix past the size
      {"bytes=990-2000", nullptr, 1000, RequestRange::kRange, 990, 10},
      {"bytes=1000-", nullptr, 1000, RequestRange::kUnsatisfiable, kNone, kNone},
      {"bytes=-0", nullptr, 1000, RequestRange::kUnsatisfiable, kNone, kNone},
      {"bytes=5-4", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bytes=0-1,5-6", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bytes 0-9", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bits=0-9", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"Bytes=0-9", nullptr, 1000, RequestRange::kRange, 0, 10},
      {nullptr, "RANGE=items=10-19", 1000, RequestRange::kNone, kNone, kNone},
      {"bytes=x-9", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bytes=99999999999999999999-", nullptr, 1000, RequestRange::kNone, kNone, kNone},
      {"bytes=4294967296-4294967395", nullptr, int64_t{5} << 30, RequestRange::kRange, int64_t{1} << 32, 100},
      {nullptr, "a=1, RANGE=bytes=10-19, b=2", 1000, RequestRange::kRange, 10, 10},
      {nullptr, "a=1; RANGE=bytes=10-19; b=2", 1000, RequestRange::kRange, 10, 10},
      {nullptr, "CONTENT_RANGE=bytes=10-19", 1000, RequestRange::kNone, kNone, kNone},
      {nullptr, "RANGE=bytes=0000000000000000000000000000000000000000000000000000000000000-1", 1000,
       RequestRange::kNone, kNone, kNone},
      {"bytes=1-2", "RANGE=bytes=10-19", 1000, RequestRange::kRange, 1, 2},
  };
  for (const auto& c : cases) {
    // Null texts are shown as "-", since a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.range ? c.range : "-") + " / " + (c.cookie ? c.cookie : "-"));
    int64_t offset = kNone, length = kNone;
    EXPECT_EQ(parseRangeText(c.range, c.cookie, c.size, &offset, &length), c.outcome);
    // Offset and length are compared just for kRange. For the other outcomes the test asks nothing
    // of them.
    if (c.outcome == RequestRange::kRange) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(length, c.length);
    }
  }
}

// Slashes after the leading one are encoded as %2F, so "/a b/c" becomes the single component
// "a%20b%2Fc". The input is a plain, decoded path; a percent sign already in it would not be read
// as an escape. Letters, digits and "~", "-", "_", "." pass unchanged.
TEST(DevicePathFor, EncodesTheWholePathAsOneComponent) {
  EXPECT_EQ(devicePathFor("/"), "/");
  EXPECT_EQ(devicePathFor("/a b/c"), "/a%20b%2Fc");
  EXPECT_EQ(devicePathFor("x"), "/x");
  EXPECT_EQ(devicePathFor("/Disk1/~a-b_c.d"), "/Disk1%2F~a-b_c.d");
}

// Three separate checks: the Host header must name this machine and the server's own port, the
// browser's site headers must not point to another site, and the path must not climb or hide
// control bytes.
TEST(RequestGuard, RefusesForeignHostsSitesAndEscapingPaths) {
  EXPECT_TRUE(RequestGuard::hostAllowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(RequestGuard::hostAllowed("LocalHost:8080", 8080));
  EXPECT_FALSE(RequestGuard::hostAllowed(nullptr, 8080));
  // The port is required, not merely compared when present.
  EXPECT_FALSE(RequestGuard::hostAllowed("127.0.0.1", 8080));
  EXPECT_FALSE(RequestGuard::hostAllowed("127.0.0.1:8081", 8080));
  EXPECT_FALSE(RequestGuard::hostAllowed("evil.example:8080", 8080));
  // The host has to match as a whole; one that merely ends in the right address is refused.
  EXPECT_FALSE(RequestGuard::hostAllowed("x127.0.0.1:8080", 8080));

  // Clients that are not browsers, such as curl, send neither header, so their absence has to be
  // allowed.
  EXPECT_TRUE(RequestGuard::siteAllowed(nullptr, nullptr, 80));
  EXPECT_TRUE(RequestGuard::siteAllowed("none", nullptr, 80));
  EXPECT_TRUE(RequestGuard::siteAllowed("same-origin", "http://localhost:80", 80));
  EXPECT_FALSE(RequestGuard::siteAllowed("cross-site", nullptr, 80));
  // Browsers leave the port out when they decide what is same-site, so a page from another local
  // server would carry this value. That is why it is refused along with cross-site.
  EXPECT_FALSE(RequestGuard::siteAllowed("same-site", nullptr, 80));
  EXPECT_FALSE(RequestGuard::siteAllowed(nullptr, "http://evil.example", 80));
  // The word "null" is what browsers send for an opaque origin, such as a sandboxed frame. It is
  // not the same as the missing header, which is a null pointer.
  EXPECT_FALSE(RequestGuard::siteAllowed(nullptr, "null", 80));

  // Paths are judged by their decoded segments: "/a%2F..%2Fb" is refused because decoding yields a
  // ".." between slashes. Only a segment that is "." or ".." as a whole counts, so "a..b" is an
  // ordinary name.
  const struct {
    const char* path;
    bool allowed;
  } paths[] = {
      {"/Disk1/a%20b.jpg", true}, {"/Disk1/a..b", true},       {"/", true},
      {"/Disk1/%2e%2e/x", false}, {"/Disk1/../x", false},      {"/Disk1/./x", false},
      {"/x%00y", false},          {"/x%0Ay", false},           {"/a/%2E", false},
      {"/a%2F..%2Fb", false},     {"/..", false},              {"../b", false},
  };
  for (const auto& p : paths) EXPECT_EQ(RequestGuard::pathAllowed(p.path), p.allowed) << p.path;
}

TEST(InternalRequest, RebuildsItsQueryAndIgnoresReplies) {
  auto request = std::make_shared<InternalHTPGetRequest>();
  // With no arguments there is no lone question mark either, so the query can be appended to a
  // path as it is.
  EXPECT_STREQ(request->getRawQuery(), "");
  request->setQueryArgument("transport", "stream");
  request->setQueryArgument("action", "read");
  // The action comes out first although it was set second: the text is rebuilt from the stored
  // arguments and does not follow the order of the calls.
  EXPECT_STREQ(request->getRawQuery(), "?action=read&transport=stream");
  EXPECT_STREQ(request->getQueryArgument("action"), "read");
  // Argument names are matched by exact case, and a missing one gives null, not an empty string.
  EXPECT_EQ(request->getQueryArgument("ACTION"), nullptr);
  EXPECT_TRUE(request->hasRequest());
  EXPECT_EQ(request->getMethod(), RequestMethod::kGet);
  request->sendReplyData("x", 1);  // no inner request: dropped
  request->sendReply(200);
  // Replies do not end this request: it still reports itself as present after a status was sent.
  EXPECT_TRUE(request->hasRequest());
}

// Headers that describe the local connection (Connection, Transfer-Encoding, Expect, Host) are
// dropped or replaced, because the device is reached over a different one. What describes the read
// itself goes through.
TEST(DeviceRequest, KeepsPathAndQueryAndSetsTheServiceCookies) {
  auto request = std::make_shared<InternalHTPGetRequest>();
  request->setPath(devicePathFor("/Disk1/a b.jpg"));
  request->setQueryArgument("action", "props");
  request->setHeader("Range", "bytes=0-99");
  // This range differs from the one in the header on purpose, to show which of the two the device
  // is told.
  request->setHeader("Cookie", "RANGE=bytes=5-6, X=1");
  request->setHeader("Connection", "close");
  request->setHeader("Transfer-Encoding", "chunked");
  request->setHeader("Expect", "100-continue");
  request->setHeader("Host", "127.0.0.1:1");
  auto out = HTTPRequestAsyncImplementation::buildDeviceRequest(*request, 7);
  EXPECT_EQ(out->getPath(), "/Disk1%2Fa%20b.jpg?action=props");
  EXPECT_EQ(out->getHost(), "127.0.0.1");
  EXPECT_EQ(out->getPort(), "4080");
  EXPECT_EQ(out->getLanDeviceId(), 7u);
  EXPECT_EQ(out->getHeader("range"), "bytes=0-99");
  EXPECT_EQ(out->getHeader("connection"), "keep-alive");
  // The header's 0-99 replaces the cookie's 5-6, the unrelated X=1 survives, and the service entry
  // is added at the end.
  EXPECT_EQ(out->getHeader("cookie"), "RANGE=bytes=0-99, X=1, SERVICE=STEL");
  EXPECT_EQ(out->getHeader("transfer-encoding"), "");
  EXPECT_EQ(out->getHeader("expect"), "");
  EXPECT_EQ(out->getHeader("host"), "");
}

// Actions that change something on the device are not repeated, since a lost reply does not tell
// whether the first attempt took effect. A missing action counts as a read, but "READ" is an
// unknown word and so is not repeatable.
TEST(DeviceRequest, RepeatsOnlyWhatIsSafeToRepeat) {
  const struct {
    const char* action;
    bool repeatable;
  } cases[] = {{nullptr, true},   {"read", true},     {"thumbnail", true}, {"props", true},
               {"statvfs", true}, {"mkdir", false},   {"unlink", false},   {"rmdir", false},
               {"rename", false}, {"create", false},  {"READ", false},     {"write", false}};
  for (const auto& c : cases) {
    auto request = std::make_shared<InternalHTPGetRequest>();
    // For the null row the argument is left unset, which is not the same as setting it to an empty
    // word.
    if (c.action) request->setQueryArgument("action", c.action);
    EXPECT_EQ(HTTPRequestAsyncImplementation::isRepeatable(*request), c.repeatable) << (c.action ? c.action : "-");
    // The transport's own resend on a dead kept connection follows it.
    EXPECT_EQ(HTTPRequestAsyncImplementation::buildDeviceRequest(*request, 1)->isRepeatable(), c.repeatable);
  }
}

// libevhtp's numbers past GET, POST and PUT (its CONNECT included) are all
// another method.
TEST(RequestMethod, LibevhtpMethodsMapToGetPostPutOrOther) {
  const struct {
    // A plain int, so that -1, which is no libevhtp method, can be tried as well.
    int htp;
    RequestMethod method;
    const char* name;
  } cases[] = {{htp_method_GET, RequestMethod::kGet, "GET"},         {htp_method_POST, RequestMethod::kPost, "POST"},
               {htp_method_PUT, RequestMethod::kPut, "PUT"},         {htp_method_HEAD, RequestMethod::kOther, "?"},
               {htp_method_DELETE, RequestMethod::kOther, "?"},      {htp_method_TRACE, RequestMethod::kOther, "?"},
               {htp_method_CONNECT, RequestMethod::kOther, "?"},     {htp_method_PATCH, RequestMethod::kOther, "?"},
               {htp_method_UNKNOWN, RequestMethod::kOther, "?"},     {-1, RequestMethod::kOther, "?"}};
  for (const auto& c : cases) {
    EXPECT_EQ(requestMethodOf(c.htp), c.method) << c.htp;
    EXPECT_STREQ(methodName(requestMethodOf(c.htp)), c.name) << c.htp;
  }
}

// Matching is exact: case and a trailing space matter. Null means a read, yet an empty word is
// kOther, so callers must keep the two apart.
TEST(RequestAction, WordsAreReadExactlyAsSentAndAbsentIsARead) {
  const struct {
    const char* word;
    RequestAction action;
  } cases[] = {{nullptr, RequestAction::kRead},          {"read", RequestAction::kRead},
               {"thumbnail", RequestAction::kThumbnail}, {"props", RequestAction::kProps},
               {"statvfs", RequestAction::kStatvfs},     {"create", RequestAction::kCreate},
               {"write", RequestAction::kWrite},         {"rename", RequestAction::kRename},
               {"mkdir", RequestAction::kMkDir},         {"unlink", RequestAction::kUnlink},
               {"rmdir", RequestAction::kRmDir},         {"READ", RequestAction::kOther},
               {"", RequestAction::kOther},              {"read ", RequestAction::kOther},
               {"copy", RequestAction::kOther}};
  for (const auto& c : cases) EXPECT_EQ(requestActionOf(c.word), c.action) << (c.word ? c.word : "-");
}

// Writes down the reply operations a local request's reply steps became.
class StepLog : public EvHTPRequest {
 public:
  // There is no libevhtp request behind this one. The overrides below take the place of the
  // operations that would need it.
  StepLog() : EvHTPRequest(nullptr) {}

  void addReplyHeader(const std::string& name, const std::string& value) override { add(name + "=" + value); }
  // Only the length is logged, so a row below can state its pieces as plain numbers.
  void appendReplyBody(const void*, std::size_t length) override { add("body " + std::to_string(length)); }
  void sendReply(unsigned status) override { add("reply " + std::to_string(status)); }
  void startStreamedReply(unsigned status) override { add("start " + std::to_string(status)); }
  void sendReplyData(const void*, std::size_t length) override { add("data " + std::to_string(length)); }
  void endStreamedReply() override { add("end"); }
  void abortReply() override { add("abort"); }

  std::string log;

 private:
  void add(const std::string& step) { log += (log.empty() ? "" : ", ") + step; }
};

// Both kinds pass the headers on first. A whole reply then gathers its body and names its status
// only in the closing "reply 206", so a break before that has sent no status. A streamed one has
// already started with 206 when its first piece comes, and a break can only cut it off.
TEST(EvHTPRequestSteps, WholeRepliesGoOutAtTheEndStreamedOnesAsTheyCome) {
  const ReplySink::Headers headers = {{"content-type", "text/plain"}, {"set-cookie", "a=1"}};
  const struct {
    const char* name;
    bool whole;
    std::vector<std::size_t> pieces;
    bool aborted;  // an abort after the pieces, in place of the end
    const char* log;
  } cases[] = {
      {"whole", true, {3, 4}, false, "content-type=text/plain, set-cookie=a=1, body 3, body 4, reply 206"},
      {"streamed", false, {3, 4}, false, "content-type=text/plain, set-cookie=a=1, start 206, data 3, data 4, end"},
      {"whole, broken off", true, {3}, true, "content-type=text/plain, set-cookie=a=1, body 3, abort"},
      {"streamed, broken off", false, {3}, true, "content-type=text/plain, set-cookie=a=1, start 206, data 3, abort"},
  };
  for (const auto& c : cases) {
    StepLog sink;
    // The steps are called through the ReplySink interface, while the log is read from the object
    // itself.
    ReplySink& steps = sink;
    // The status is given only here; for a whole reply it has to be remembered until replyEnd,
    // which takes no arguments.
    steps.replyHead(206, headers, c.whole);
    // The lengths in the rows must not exceed the four characters of this literal.
    for (std::size_t length : c.pieces) steps.replyPiece("abcd", length);
    // A reply finishes with either an abort or an end, so no row expects both.
    if (c.aborted) {
      steps.replyAbort();
    } else {
      steps.replyEnd();
    }
    EXPECT_EQ(sink.log, c.log) << c.name;
  }
}

}  // namespace
