// The simulated camera on its own, against the reference readers: ffmpeg's
// motion-JPEG demuxer gives the source pictures back from the stream under
// the framing and delivery knobs; curl reads snapshots, control paths and
// the viewer challenges; raw reads check the failure knobs byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/camera_server.h"
#include "support/eventually.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

namespace testsupport {
namespace {

// The pictures of the plain targets are compared with CameraServer::frame(false, k), those of the
// size=low targets with frame(true, k).
const char kStream[] = "/video.mjpg";
const char kStreamLow[] = "/video.mjpg?size=low";
const char kSnapshot[] = "/snapshot.jpg";
const char kSnapshotLow[] = "/snapshot.jpg?size=low";

class CameraTest : public ::testing::Test {
 protected:
  // Each test gets a camera of its own with default knobs, so knobs, picture counts and the
  // request log start afresh.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.start(CameraServer::kRecord, CameraKnobs(), &error)) << error;
  }

  // ffmpeg's demuxer copies `count` pictures of the stream into files.
  std::vector<std::string> readWithFfmpeg(const std::string& target, int count) {
    // The counter gives each run a new folder, so pictures of an earlier run cannot pass for those
    // of this one.
    const std::string out = scratch_.path() + "/ffmpeg-" + std::to_string(++runs_);
    EXPECT_EQ(runCommand({"/bin/mkdir", out}), 0);
    // The pictures are copied and not decoded, so they can be compared byte for byte with the
    // source. The -rw_timeout of 20000000 microseconds ends a run whose stream has gone silent for
    // 20 seconds.
    const int status = runCommand({findProgram("ffmpeg"), "-nostdin", "-loglevel", "error", "-rw_timeout",
                                   "20000000", "-f", "mpjpeg", "-i", camera_.url(target), "-frames:v",
                                   std::to_string(count), "-c", "copy", "-f", "image2", out + "/%03d.jpg"},
                                  out + ".log");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_EQ(status, 0) << readFile(out + ".log");
    std::vector<std::string> pictures;
    for (int i = 1; i <= count; i++) {
      char name[16];
      snprintf(name, sizeof name, "/%03d.jpg", i);
      pictures.push_back(readFile(out + name));
    }
    return pictures;
  }

  // Returns curl's exit status, which is 0 for an HTTP error answer too, because --fail is not
  // passed; the tests read the HTTP status from the head. When curl answers a challenge, the head
  // holds the heads of both replies one after the other.
  int curl(std::vector<std::string> args, std::string* body, std::string* head = nullptr) {
    const std::string headFile = scratch_.path() + "/head-" + std::to_string(++runs_);
    args.insert(args.begin(), {"-D", headFile});
    int status = runCurl(scratch_, args, body);
    if (head) *head = readFile(headFile);
    return status;
  }

  CameraServer camera_;
  TempDir scratch_;
  int runs_ = 0;
};

// The standard framing of part k, as the camera sends it by default.
std::string standardPart(bool low, uint64_t k) {
  // Content-Length counts the picture alone. The line end after it belongs to the framing before
  // the next delimiter, and it is sent even when no further part follows.
  const std::string picture = CameraServer::frame(low, k);
  return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n" +
         picture + "\r\n";
}

// Cuts after the first blank line. While the head is still incomplete the result is empty, so a
// caller that waits for a body size can call this on a partial reply.
std::string bodyOf(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Reads from fd into *got until done() holds; false when the peer closed
// or nothing came for timeoutMs first.
template <typename Done>
bool readUntil(int fd, std::string* got, Done done, int timeoutMs) {
  char buffer[65536];
  // done() is asked before the first wait, so a condition that already holds reads nothing. The
  // timeout applies to each wait and starts again whenever bytes arrive; it does not limit the
  // whole call.
  while (!done()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    // 0 means the peer closed and a negative count means an error; either way the condition can no
    // longer be met.
    if (n <= 0) return false;
    got->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

struct StreamCase {
  const char* name;
  CameraKnobs knobs;
  int pictures;
};

// Starts from the default knobs and lets set change a few, so a case names just what differs.
// Lambdas without captures convert to the function pointer, which lets the case tables build their
// knobs in place.
CameraKnobs knobs(void (*set)(CameraKnobs&)) {
  CameraKnobs k;
  set(k);
  return k;
}

TEST_F(CameraTest, ReferenceDemuxerGetsTheSourcePicturesInOrderUnderEachKnob) {
  // The standard case reads 120 pictures, more than the 100 per size that --make-frames writes, so
  // it also covers what follows the last one. The other cases need just enough pictures to cross
  // several part borders.
  const std::vector<StreamCase> cases = {
      {"standard", CameraKnobs(), 120},
      {"boundary with dashes in the header", knobs([](CameraKnobs& k) { k.boundaryDashes = true; }), 5},
      {"quoted boundary with a parameter",
       knobs([](CameraKnobs& k) {
         k.boundaryQuoted = true;
         k.boundaryParams = ";x=y";
       }),
       5},
      {"lower-case part headers", knobs([](CameraKnobs& k) { k.headerCase = "lower"; }), 5},
      {"upper-case part headers", knobs([](CameraKnobs& k) { k.headerCase = "upper"; }), 5},
      {"chunked", knobs([](CameraKnobs& k) { k.chunked = true; }), 5},
      {"writes of 1 byte", knobs([](CameraKnobs& k) { k.writeSize = 1; }), 2},
      {"writes of 7 bytes, chunked",
       knobs([](CameraKnobs& k) {
         k.writeSize = 7;
         k.chunked = true;
       }),
       3},
      {"three parts per write", knobs([](CameraKnobs& k) { k.partsPerWrite = 3; }), 7},
      {"25 parts per second", knobs([](CameraKnobs& k) { k.rate = 25; }), 5},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(camera_.setKnobs(c.knobs));
    // Each connection starts again at picture 0, whatever earlier streams have sent, so the index
    // in the result is also the number of the source picture.
    std::vector<std::string> pictures = readWithFfmpeg(kStream, c.pictures);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(c.pictures));
    for (size_t i = 0; i < pictures.size(); i++)
      ASSERT_TRUE(pictures[i] == CameraServer::frame(false, i)) << "picture " << i << " differs";
  }
  // The knobs of the last case are still set, so the low stream runs at 25 parts per second.
  std::vector<std::string> low = readWithFfmpeg(kStreamLow, 3);
  for (size_t i = 0; i < low.size(); i++) EXPECT_TRUE(low[i] == CameraServer::frame(true, i)) << i;
}

TEST_F(CameraTest, StampedPicturesCarryWhenTheyLeftAroundTheSourcePicture) {
  const auto nowMicros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  CameraKnobs k;
  k.stampSent = true;
  k.rate = 25;
  ASSERT_TRUE(camera_.setKnobs(k));
  const int64_t before = nowMicros();
  const std::vector<std::string> pictures = readWithFfmpeg(kStream, 5);
  const int64_t after = nowMicros();
  // Starting from before and moving up with each stamp checks the whole chain: before <= first
  // stamp <= second stamp and so on, with after as the upper limit of each.
  int64_t previous = before;
  for (size_t i = 0; i < pictures.size(); i++) {
    SCOPED_TRACE(i);
    const std::optional<int64_t> sent = CameraServer::sentStamp(pictures[i]);
    // Stops the test when a picture has no stamp, as the lines below read the value.
    ASSERT_TRUE(sent);
    EXPECT_GE(*sent, previous);
    EXPECT_LE(*sent, after);
    previous = *sent;
    // The stamp is one comment segment after the start marker; the rest
    // is the source picture as it was.
    const std::string source = CameraServer::frame(false, i);
    // A JPEG starts with a two-byte start marker, so the comment marker FF FE has to stand at
    // offset 2.
    ASSERT_EQ(pictures[i].compare(2, 2, "\xff\xfe"), 0);
    // The length is big-endian and counts its own two bytes but not the marker. With bytes 00 12
    // it is 18, and the source picture goes on at offset 4 + 18 = 22. The casts keep bytes of 0x80
    // and above from turning negative.
    const size_t length =
        (static_cast<unsigned char>(pictures[i][4]) << 8) | static_cast<unsigned char>(pictures[i][5]);
    EXPECT_TRUE(pictures[i].substr(0, 2) + pictures[i].substr(4 + length) == source);
  }

  // Without the knob the pictures carry none.
  ASSERT_TRUE(camera_.setKnobs(CameraKnobs()));
  // Setting default knobs replaces the earlier ones as a whole, so stamping and the rate of 25 are
  // both off again.
  const std::vector<std::string> plain = readWithFfmpeg(kStream, 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(CameraServer::sentStamp(plain[0]));
  EXPECT_TRUE(plain[0] == CameraServer::frame(false, 0));
}

TEST_F(CameraTest, FramingKnobsShapeTheBytesOfEachPart) {
  const std::string picture = CameraServer::frame(false, 0);
  const std::string size = std::to_string(picture.size());
  struct Case {
    const char* name;
    CameraKnobs knobs;
    // The exact start of the body, up to and including the delimiter line of the second part.
    // Ending there also pins down what stands between a picture and the next delimiter.
    std::string firstPart;
  };
  // The expected texts hold the whole picture in every case. The short, long, negative and maximum
  // lengths change just the header's number, by 100 bytes either way for short and long, and never
  // the bytes that follow.
  const std::vector<Case> cases = {
      {"preamble", knobs([](CameraKnobs& k) { k.preamble = "a preamble\r\n"; }),
       "a preamble\r\n--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + size + "\r\n\r\n" + picture +
           "\r\n--frame\r\n"},
      {"no line end before the next delimiter", knobs([](CameraKnobs& k) { k.crlfBeforeBoundary = false; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + size + "\r\n\r\n" + picture + "--frame\r\n"},
      {"no Content-Length", knobs([](CameraKnobs& k) { k.contentLength = "none"; }),
       "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"no blank after the colon", knobs([](CameraKnobs& k) { k.contentLength = "noBlank"; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length:" + size + "\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"short", knobs([](CameraKnobs& k) { k.contentLength = "short"; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size() - 100) +
           "\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"long", knobs([](CameraKnobs& k) { k.contentLength = "long"; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size() + 100) +
           "\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"negative", knobs([](CameraKnobs& k) { k.contentLength = "negative"; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: -" + size + "\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"2^31-1", knobs([](CameraKnobs& k) { k.contentLength = "max"; }),
       "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 2147483647\r\n\r\n" + picture + "\r\n--frame\r\n"},
      {"empty part Content-Type", knobs([](CameraKnobs& k) { k.partContentType = ""; }),
       "--frame\r\nContent-Type: \r\nContent-Length: " + size + "\r\n\r\n" + picture + "\r\n--frame\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraKnobs k = c.knobs;
    // Closing after two parts lets the exchange below come to an end. One part would not do: its
    // body would stop before the second delimiter that firstPart ends with.
    k.closeAfter = 2;
    ASSERT_TRUE(camera_.setKnobs(k));
    bool closed = false;
    // Read over a plain socket, since a demuxer would take the framing under test away.
    std::string reply = exchangeUntilClose(camera_.port(), std::string("GET ") + kStream + " HTTP/1.1\r\nHost: camera\r\n\r\n", &closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: multipart/x-mixed-replace;boundary=frame\r\n"), std::string::npos);
    const std::string body = bodyOf(reply);
    // Just the beginning is compared, because the second part's headers and picture follow. A
    // failure prints 120 bytes at most, to keep picture data out of the output.
    EXPECT_TRUE(body.compare(0, c.firstPart.size(), c.firstPart) == 0) << body.substr(0, 120);
  }
}

TEST_F(CameraTest, StallAndCloseComeAfterTheWholeKthPart) {
  const std::string head = "GET /video.mjpg HTTP/1.1\r\nHost: camera\r\n\r\n";
  // The exact body expected for three parts, used for both the close and the stall.
  std::string parts;
  for (uint64_t k = 0; k < 3; k++) parts += standardPart(false, k);

  // This name hides the system's close() for the rest of the test, which is why the descriptor is
  // closed with ::close below.
  CameraKnobs close;
  close.closeAfter = 3;
  ASSERT_TRUE(camera_.setKnobs(close));
  bool closed = false;
  std::string reply = exchangeUntilClose(camera_.port(), head, &closed);
  ASSERT_TRUE(closed);
  // Equality shows that the camera stops right after the third part, with no further delimiter and
  // no closing one.
  EXPECT_TRUE(bodyOf(reply) == parts) << "the body is " << bodyOf(reply).size() << " bytes, not " << parts.size();

  CameraKnobs stall;
  stall.stallAfter = 3;
  // Writes of 7 bytes do not line up with the parts, so this shows that the stall is counted in
  // whole parts and not in writes.
  stall.writeSize = 7;
  ASSERT_TRUE(camera_.setKnobs(stall));
  int fd = connectLoopback(camera_.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string got;
  // Waits for at least the three parts; the comparison that follows fails if more than those have
  // arrived.
  ASSERT_TRUE(readUntil(fd, &got, [&] { return bodyOf(got).size() >= parts.size(); }, 20000));
  EXPECT_TRUE(bodyOf(got) == parts);
  // Stalled: the connection stays open and silent.
  pollfd p{fd, POLLIN, 0};
  // A result of 0 means that nothing happened for 300 ms. A close by the camera would also make
  // the descriptor readable and give 1.
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the camera wrote or closed after the stall";
  ::close(fd);
  // The camera has to notice that the client left although it has nothing more to send. That takes
  // a moment, so the count is polled and not read once.
  EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; })) << "the camera kept the connection";
}

TEST_F(CameraTest, StreamStatusKnobAnswersThatStatusWithABody) {
  for (int status : {401, 404, 503}) {
    CameraKnobs k;
    k.streamStatus = status;
    ASSERT_TRUE(camera_.setKnobs(k));
    std::string body, head;
    ASSERT_EQ(curl({"-o", "-", camera_.url(kStream)}, &body, &head), 0);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 " + std::to_string(status)) << head;
    // The length in the head has to match the bytes that curl received, so the error page is
    // complete.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(body.find("<html>"), std::string::npos) << body;
  }
}

TEST_F(CameraTest, SnapshotsFollowThePicturesAndTheKnobs) {
  std::string body, head;
  // Unlike streams, snapshots share one count across connections: each request gets the next
  // picture.
  for (uint64_t n = 0; n < 3; n++) {
    ASSERT_EQ(curl({"-o", "-", camera_.url(kSnapshot)}, &body, &head), 0);
    EXPECT_TRUE(body == CameraServer::frame(false, n)) << "snapshot " << n;
  }
  ASSERT_EQ(curl({"-o", "-", camera_.url(kSnapshotLow)}, &body, &head), 0);
  EXPECT_TRUE(body == CameraServer::frame(true, 0)) << "the low snapshots count on their own";
  EXPECT_EQ(camera_.snapshots(false), 3);
  EXPECT_EQ(camera_.snapshots(true), 1);
  // Starts the snapshot count again at 0, which the picture numbers in the table below rely on.
  ASSERT_TRUE(camera_.resetStats());

  struct Case {
    const char* name;
    CameraKnobs knobs;
    int status;
    std::string body;        // "" : an HTML page
    // False when the end of the body is marked by closing the connection, so the head must not
    // carry a Content-Length.
    bool withLength;
  };
  // The order of the cases matters, as they share the snapshot count. The first takes picture 0
  // and the thumbnail case picture 1; the HTML page and the 404 take none, so the close-delimited
  // case gets picture 2.
  const std::vector<Case> cases = {
      {"trailing line end", knobs([](CameraKnobs& k) { k.snapshot = "trailingCrlf"; }), 200,
       CameraServer::frame(false, 0) + "\r\n", true},
      {"embedded thumbnail", knobs([](CameraKnobs& k) { k.snapshot = "thumbnail"; }), 200,
       CameraServer::thumbnailSnapshot(1), true},
      {"HTML", knobs([](CameraKnobs& k) { k.snapshot = "html"; }), 200, "", true},
      {"not found", knobs([](CameraKnobs& k) { k.snapshot = "notFound"; }), 404, "", true},
      {"close-delimited", knobs([](CameraKnobs& k) { k.snapshotCloseDelimited = true; }), 200,
       CameraServer::frame(false, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(camera_.setKnobs(c.knobs));
    ASSERT_EQ(curl({"-o", "-", camera_.url(kSnapshot)}, &body, &head), 0);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << head;
    if (c.body.empty()) {
      EXPECT_NE(body.find("<html>"), std::string::npos);
      EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
    } else {
      EXPECT_TRUE(body == c.body) << body.size() << " bytes, not " << c.body.size();
    }
    // Compares two truth values, so a length that should be absent fails as well as one that is
    // missing.
    EXPECT_EQ(head.find("Content-Length: ") != std::string::npos, c.withLength) << head;
  }
  // The thumbnail's end marker comes first: the picture does not end there.
  const std::string thumbnail = CameraServer::thumbnailSnapshot(0);
  EXPECT_LT(thumbnail.find("\xff\xd9"), thumbnail.size() - 2);

  // A slow answer: its completion in the log is at least the delay later.
  CameraKnobs slow;
  slow.snapshotDelayMs = 300;
  ASSERT_TRUE(camera_.setKnobs(slow));
  // Drops the requests made so far, so that the log holds the slow one alone.
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_EQ(curl({"-o", "-", camera_.url(kSnapshot)}, &body, &head), 0);
  std::vector<HomeNetRequest> log = camera_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].doneMs - log[0].atMs, 300);
  EXPECT_EQ(log[0].status, 200);
}

TEST_F(CameraTest, ControlPathsAndTheConnectionCheckAnswerOk) {
  const std::vector<std::string> paths = {"/ptz?move=left", "/ptz?move=right", "/ptz?move=up", "/ptz?move=down",
                                          "/ptz?move=home", "/zoom?step=1",   "/zoom?step=-1", "/check"};
  std::string body, head;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ASSERT_EQ(curl({"-o", "-", camera_.url(path)}, &body, &head), 0);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(body, "OK");
    EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
  }
  // A known path with an unknown value is refused, and curl still exits with 0.
  ASSERT_EQ(curl({"-o", "-", camera_.url("/ptz?move=sideways")}, &body, &head), 0);
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 404");
  std::vector<HomeNetRequest> log = camera_.requests();
  // One entry for each accepted path and one for the refused move, in the order they were sent.
  ASSERT_EQ(log.size(), paths.size() + 1);
  for (size_t i = 0; i < paths.size(); i++) EXPECT_EQ(log[i].target, paths[i]);
  EXPECT_EQ(log.back().status, 404);
}

TEST_F(CameraTest, ViewerAccountIsChallengedThenAccepted) {
  const std::string user = std::string(CameraServer::kViewerUser) + ":" + CameraServer::kViewerPass;
  struct Case {
    const char* auth;
    const char* curlFlag;
    const char* challenge;
  };
  for (const Case& c : {Case{"basic", "--basic", "WWW-Authenticate: Basic realm="},
                        Case{"digest", "--digest", "WWW-Authenticate: Digest realm="}}) {
    SCOPED_TRACE(c.auth);
    CameraKnobs k;
    k.auth = c.auth;
    ASSERT_TRUE(camera_.setKnobs(k));
    // The count restarts for each scheme, so the accepted request below gets picture 0. That also
    // shows that the refused requests before it used up no picture.
    ASSERT_TRUE(camera_.resetStats());
    ASSERT_TRUE(camera_.clearLog());
    std::string body, head;
    ASSERT_EQ(curl({"-o", "-", camera_.url(kSnapshot)}, &body, &head), 0);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 401");
    EXPECT_NE(head.find(c.challenge), std::string::npos) << head;
    if (std::string(c.auth) == "digest") {
      EXPECT_NE(head.find("qop=\"auth\""), std::string::npos) << head;
    }
    // With --digest curl first asks without credentials to learn the nonce, then repeats the
    // request with its answer. With --basic it sends the credentials at once.
    ASSERT_EQ(curl({c.curlFlag, "-u", std::string(CameraServer::kViewerUser) + ":wrong", "-o", "-",
                    camera_.url(kSnapshot)}, &body, &head), 0);
    EXPECT_NE(head.find("HTTP/1.1 401"), std::string::npos) << "a wrong password passed";
    ASSERT_EQ(curl({c.curlFlag, "-u", user, "-o", "-", camera_.url(kSnapshot)}, &body, &head), 0);
    // Searched for and not compared at the start, because for digest the head begins with the 401
    // of the first round.
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    EXPECT_TRUE(body == CameraServer::frame(false, 0));
    // The log tells which requests carried an Authorization header.
    std::string seen;
    for (const HomeNetRequest& r : camera_.requests())
      seen += std::to_string(r.status) + (r.headerCount("Authorization") ? "+auth " : " ");
    // Basic takes one request per curl run: none, wrong and right credentials. Digest takes one
    // for the first run and two for each of the others, five in all, and only the second of each
    // pair carries the header.
    EXPECT_EQ(seen, std::string(c.auth) == "basic" ? "401 401+auth 200+auth " : "401 401 401+auth 401 200+auth ");
  }
}

// The build makes the pictures once, and in a tree built target by target
// the first programs that need them make them at once: each of those
// succeeds, and the folder they leave holds every picture and none of
// their work.
TEST(CameraFramesTest, ProgramsMakingOneFolderAtOnceAllSucceedAndLeaveItWhole) {
  TempDir scratch;
  const std::string folder = scratch.path() + "/frames";
  // The logs lie beside the picture folder and not in it, so they do not mix with the pictures
  // listed below.
  const auto logOf = [&](int maker) { return scratch.path() + "/maker-" + std::to_string(maker) + ".log"; };
  std::vector<std::future<int>> makers;
  for (int i = 0; i < 3; i++) {
    // The async policy gives each maker its own thread, so that they overlap; a deferred one would
    // run them one by one in get(). The log path is copied into the lambda because logOf(i) is a
    // temporary.
    makers.push_back(std::async(std::launch::async, [&folder, log = logOf(i)] {
      return runCommand({std::string(TESTBED_DIR) + "/testbed-camera", "--make-frames=" + folder}, log);
    }));
  }
  // get() waits for each maker, so the folders are listed after all of them have ended.
  for (int i = 0; i < 3; i++) EXPECT_EQ(makers[i].get(), 0) << readFile(logOf(i));
  const auto names = [](const std::string& dir) {
    std::vector<std::string> out;
    // A directory is listed in no particular order, hence the sort before names are compared.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The list must match exactly: a temporary folder or file left beside frames by any maker would
  // fail here.
  EXPECT_EQ(names(scratch.path()), (std::vector<std::string>{"frames", "maker-0.log", "maker-1.log", "maker-2.log"}));
  std::vector<std::string> pictures;
  for (int i = 1; i <= 100; i++) {
    char name[16];
    // Three digits make the sorted order of the names the same as the numeric one, from 001.jpg to
    // 100.jpg.
    snprintf(name, sizeof name, "%03d.jpg", i);
    pictures.push_back(name);
  }
  // Comparing the full lists catches both a missing picture and a leftover file inside the folder.
  EXPECT_EQ(names(folder + "/high"), pictures);
  EXPECT_EQ(names(folder + "/low"), pictures);
}

}  // namespace
}  // namespace testsupport
