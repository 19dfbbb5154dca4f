// The simulated storage device on its own, driven with raw requests and curl:
// ranged reads, listings, props, statvfs, thumbnails, the folder actions,
// create and write, path confinement against hostile paths, the request log
// and the knobs.
#include <gtest/gtest.h>
#include <json/json.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/nas_device.h"
#include "support/peer_process.h"

namespace testsupport {
namespace {

// Starts a small home network with one storage device and checks, byte for byte, what the device
// answers over HTTP. The fixture lays down two disks with known files for each test, ask sends a
// raw request and splits the reply, and json and hc unpack JSON bodies. What the wire cannot show
// is read from the request log, the device's folder or its count of open connections. Knobs stay
// in force until the next setKnobs, and indexes into the log count from the start of the test or
// from clearLog.
const char* kScenario = R"({
  "account": {"email": "owner@example.org", "sessions": ["SESSION-OWNER"]},
  "gateways": [{"gatewayClientId": 1, "status": "CONNECTED", "version": "3.4",
                "mac": "02:00:00:00:00:01", "_forward": "lan"}],
  "devices": [{"_gateway": 1, "lanDeviceId": 10, "mac": "02:00:00:00:01:10",
               "name": "Storage", "deviceDesc": {"classDevice": "nas"}}]
})";

struct Reply {
  int status = -1;
  std::string head;
  std::string body;  // de-chunked when the reply was chunked
  bool closed = false;
  size_t received = 0;  // bytes on the wire, head included

  // Looks the name up without regard to case and gives the first match. An absent header gives an
  // empty string, which some tests use to assert absence.
  std::string header(const std::string& name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      size_t end = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, end - at - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0)
        return line.substr(line.find_first_not_of(' ', colon + 1));
      at = end;
    }
    return "";
  }
  // Matches the exact case, unlike header(). The CRLF in front pins the name to the start of a
  // line, so a longer name with the same ending does not match.
  bool has(const std::string& name) const { return head.find("\r\n" + name + ":") != std::string::npos; }
};

// Joins the chunk data up to the zero-size chunk. For 5 CRLF hello CRLF 0 CRLF CRLF the size line
// ends at 1, five bytes are taken from 3, and at moves to 1 + 2 + 5 + 2 = 10, where the 0 ends the
// loop.
std::string dechunk(const std::string& raw) {
  std::string out;
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find("\r\n", at);
    if (end == std::string::npos) break;
    size_t n = std::stoul(raw.substr(at, end - at), nullptr, 16);
    if (n == 0) break;
    out += raw.substr(end + 2, n);
    at = end + 2 + n + 2;
  }
  return out;
}

// One request on its own connection, with Connection: close; the answer is
// read until the device closes.
Reply ask(int port, const std::string& method, const std::string& target,
          const std::vector<std::string>& headers = {}, const std::string& body = "") {
  // Asking for the close lets the end of the connection mark the end of the reply, so a body
  // shorter than its Content-Length is returned as it came.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  Reply r;
  std::string raw = exchangeUntilClose(port, request, &r.closed);
  r.received = raw.size();
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  // Keeping the CRLF of the last header line makes header() stop there, because at + 2 then equals
  // the size of the head. The body starts after all four bytes.
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  if (r.header("Transfer-Encoding") == "chunked") r.body = dechunk(r.body);
  return r;
}

Json::Value json(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &v, &errors);
  return v;
}

// Folder actions and writes answer HTTP 200 with their outcome in the hc member, so an expected
// 409 asserts both. Another HTTP status, or a body that is no object with an integer hc, gives -1.
int hc(const Reply& r) {
  Json::Value v = json(r.body);
  return r.status == 200 && v.isObject() && v["hc"].isInt() ? v["hc"].asInt() : -1;
}

class NasDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.startWithText(kScenario)) << net_.output();
    ASSERT_FALSE(device_.folder().empty());
    // The space makes requests need %20, while putFile takes the plain path. The content is a byte
    // pattern and no JPEG, which the thumbnail tests rely on.
    ASSERT_TRUE(device_.putFile("/Disk1/a b.jpg", file_));
    ASSERT_TRUE(device_.putFile("/Disk1/sub/inner.txt", "inner"));
    ASSERT_TRUE(device_.putFile("/Disk2/x.bin", "x"));
    port_ = device_.port();
  }

  HomeNet net_;
  // 10 is the lanDeviceId in kScenario. device_ is built from net_, so it must be declared after
  // it, and it is then destroyed first.
  NasDevice device_{net_, 10};
  std::string file_ = HomeNet::patternBytes(0, 1000);
  int port_ = -1;
};

// With 1000 bytes, "-100" means the last 100 and starts at 900, "990-2000" is cut at 999 and
// leaves 10 bytes, and a start of 1000 is already past the end and gives 416. The Range header
// wins over the RANGE cookie, and its name may be in lower case.
TEST_F(NasDeviceTest, ReadsRangesFromTheHeaderElseTheRangeCookie) {
  struct Case {
    std::vector<std::string> headers;
    int status;
    // Expected for the plain 200 answer too, where it spans the whole file.
    std::string contentRange;
    size_t first, count;
  } cases[] = {
      {{}, 200, "bytes 0-999/1000", 0, 1000},
      {{"Range: bytes=0-99"}, 206, "bytes 0-99/1000", 0, 100},
      {{"range: bytes=900-"}, 206, "bytes 900-999/1000", 900, 100},
      {{"Range: bytes=-100"}, 206, "bytes 900-999/1000", 900, 100},
      {{"Range: bytes=990-2000"}, 206, "bytes 990-999/1000", 990, 10},
      {{"Cookie: A=1, RANGE=bytes=10-19, SERVICE=STEL"}, 206, "bytes 10-19/1000", 10, 10},
      {{"Range: bytes=5-6", "Cookie: RANGE=bytes=10-19"}, 206, "bytes 5-6/1000", 5, 2},
      {{"Range: bytes=1000-"}, 416, "bytes */1000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no range" : c.headers[0]);
    Reply r = ask(port_, "GET", "/Disk1/a%20b.jpg?action=read", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    EXPECT_EQ(r.body, file_.substr(c.first, c.count));
    if (c.status != 416) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.count));
    }
  }
  // Without an action a path is read too; the log keeps the raw target.
  Reply r = ask(port_, "GET", "/Disk1%2Fa%20b.jpg", {"Range: bytes=0-9"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, file_.substr(0, 10));
  std::vector<HomeNetRequest> log = device_.requests();
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  EXPECT_EQ(log[1].target, "/Disk1/a%20b.jpg?action=read");
  EXPECT_EQ(log.back().target, "/Disk1%2Fa%20b.jpg");
  EXPECT_EQ(NasDevice::logLine(log[5]),
            "GET /Disk1/a%20b.jpg?action=read\trange: -\tcookie: A=1, RANGE=bytes=10-19, SERVICE=STEL"
            "\tconnection: close\texpect: -\thosts: 1\tstatus: 206");
}

// A file many times the sockets' buffers leaves in many calls, each taking
// up where the last stopped; the bytes repeat nowhere, so a piece sent
// twice or skipped shows. The knobs shape it as they shape a small one.
TEST_F(NasDeviceTest, ServesFilesLargerThanTheSocketBuffersWhole) {
  const size_t size = 24u << 20;
  std::string big(size, '\0');
  std::mt19937_64 random(7);
  for (size_t at = 0; at < size; at += 8) {
    const uint64_t word = random();
    std::memcpy(&big[at], &word, 8);
  }
  ASSERT_TRUE(device_.putFile("/Disk1/big.bin", big));
  // The range covers 20000000 - 5000001 + 1 = 15000000 bytes. The reply closed mid-body delivers
  // half the file, 12582912 bytes, under a 200.
  struct Case {
    const char* name;
    bool chunked, closeMidBody;
    std::vector<std::string> headers;
    int status;
    size_t first, count;
  } cases[] = {
      {"whole", false, false, {}, 200, 0, size},
      {"a range", false, false, {"Range: bytes=5000001-20000000"}, 206, 5000001, 15000000},
      {"chunked", true, false, {}, 200, 0, size},
      {"closed mid-body", false, true, {}, 200, 0, size / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New knobs per case keep chunked from carrying over into the next one. No faultPath is set,
    // and the knobs reach big.bin all the same.
    NasDeviceKnobs knobs;
    knobs.chunked = c.chunked;
    knobs.closeMidBody = c.closeMidBody;
    ASSERT_TRUE(device_.setKnobs(knobs));
    Reply r = ask(port_, "GET", "/Disk1/big.bin", c.headers);
    EXPECT_EQ(r.status, c.status);
    // A chunked reply has no length. A reply cut short still announces the full size, which is how
    // a client can tell that bytes are missing.
    EXPECT_EQ(r.header("Content-Length"), c.chunked ? "" : std::to_string(c.closeMidBody ? size : c.count));
    EXPECT_EQ(r.body.size(), c.count);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(r.body == big.substr(c.first, c.count));
  }
}

// A JPEG made by ffmpeg, width x height; empty when ffmpeg failed.
std::string ffmpegJpeg(const TempDir& scratch, int width, int height) {
  const std::string out = scratch.path() + "/" + std::to_string(width) + "x" + std::to_string(height) + ".jpg";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + std::to_string(width) +
                              "x" + std::to_string(height) + " -frames:v 1 '" + out + "'";
  return std::system(command.c_str()) == 0 ? readFile(out) : "";
}

// The size a JPEG's frame header gives; {0, 0} when it has none.
std::pair<int, int> jpegSize(const std::string& bytes) {
  // Starts after the two-byte start marker; the bound keeps the reads up to at + 8 inside the
  // string.
  for (size_t at = 2; at + 9 < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return {0, 0};
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // These markers are the baseline, extended and progressive frame headers. After the marker,
    // the length and one precision byte come the height at 5 and the width at 7, so the pair is
    // swapped into width and height. The bytes 00 A0 give 160.
    if (marker >= 0xC0 && marker <= 0xC2)
      return {byteAt(at + 7) << 8 | byteAt(at + 8), byteAt(at + 5) << 8 | byteAt(at + 6)};
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + (byteAt(at + 2) << 8 | byteAt(at + 3));
  }
  return {0, 0};
}

// A JPEG picture without a prepared miniature gets one made: a JPEG whose
// longer side is the smallest of the decoder's scales that keeps it at
// least 160 pixels, read in ranges like any file.
TEST_F(NasDeviceTest, MakesMiniaturesOfJpegPictures) {
  TempDir scratch;
  // 1280 x 720 at an eighth is 160 x 90. For 480 x 640 an eighth would leave 80 on the longer
  // side, so a quarter gives 120 x 160. Half of 200 x 100 is already below 160, so that picture
  // keeps its size.
  struct Case {
    std::string path, target;
    int width, height;
    std::pair<int, int> miniature;
  } cases[] = {
      {"/Disk1/Pictures/Wide view.jpg", "/Disk1/Pictures/Wide%20view.jpg", 1280, 720, {160, 90}},
      {"/Disk1/Pictures/Upright.JPEG", "/Disk1/Pictures/Upright.JPEG", 480, 640, {120, 160}},
      {"/Disk1/Pictures/small.jpg", "/Disk1/Pictures/small.jpg", 200, 100, {200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string picture = ffmpegJpeg(scratch, c.width, c.height);
    ASSERT_FALSE(picture.empty()) << "ffmpeg made no picture";
    ASSERT_TRUE(device_.putFile(c.path, picture));
    Reply whole = ask(port_, "GET", c.target + "?action=thumbnail");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(jpegSize(whole.body), c.miniature);
    // The miniature of small.jpg has the picture's own dimensions, so there the smaller byte count
    // is what shows that it was made anew.
    EXPECT_LT(whole.body.size(), picture.size());
    Reply part = ask(port_, "GET", c.target + "?action=thumbnail", {"Range: bytes=0-99"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/" + std::to_string(whole.body.size()));
    EXPECT_EQ(part.body, whole.body.substr(0, 100));
  }
  // Pictures of other kinds, and a ".jpg" that holds no JPEG, have none.
  ASSERT_TRUE(device_.putFile("/Disk1/Pictures/plain.gif", "GIF89a"));
  EXPECT_EQ(ask(port_, "GET", "/Disk1/Pictures/plain.gif?action=thumbnail").status, 404);
  EXPECT_EQ(ask(port_, "GET", "/Disk1/a%20b.jpg?action=thumbnail").status, 404);
  EXPECT_EQ(ask(port_, "GET", "/Disk1/Pictures/none.jpg?action=thumbnail").status, 404);
}

TEST_F(NasDeviceTest, ListsTheDisksAtTheRootAndAFolderElsewhere) {
  ASSERT_TRUE(device_.putThumbnail("/Disk1/a b.jpg", "thumb"));  // makes .thumbnails, no disk
  Reply root = ask(port_, "GET", "/");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.header("Content-Type"), "application/json");
  Json::Value disks = json(root.body)["entries"];
  ASSERT_EQ(disks.size(), 2u) << root.body;
  // Entries are checked by index, so the order matters: Disk1 before Disk2, and further down "a
  // b.jpg" before "sub".
  EXPECT_EQ(disks[0]["n"].asString(), "Disk1");
  EXPECT_EQ(disks[0]["l"].asString(), "Disk1");
  EXPECT_EQ(disks[0]["t"].asInt(), 6);
  EXPECT_EQ(disks[1]["n"].asString(), "Disk2");

  Reply folder = ask(port_, "GET", "/Disk1?action=read");
  ASSERT_EQ(folder.status, 200);
  Json::Value entries = json(folder.body)["entries"];
  ASSERT_EQ(entries.size(), 2u) << folder.body;
  EXPECT_EQ(entries[0]["n"].asString(), "a b.jpg");
  EXPECT_EQ(entries[0]["t"].asInt(), 8);
  EXPECT_EQ(entries[0]["s"].asInt(), 1000);
  for (const char* member : {"b", "m", "nl", "at", "mt", "ct"})
    EXPECT_TRUE(entries[0][member].isNumeric()) << member;
  EXPECT_EQ(entries[1]["n"].asString(), "sub");
  EXPECT_EQ(entries[1]["t"].asInt(), 4);
  EXPECT_EQ(ask(port_, "GET", "/Disk9").status, 404);
}

TEST_F(NasDeviceTest, AnswersPropsStatvfsAndThumbnails) {
  Reply props = ask(port_, "GET", "/Disk1/a%20b.jpg?action=props");
  ASSERT_EQ(props.status, 200);
  Json::Value p = json(props.body);
  EXPECT_EQ(p["n"].asString(), "a b.jpg");
  EXPECT_EQ(p["s"].asInt(), 1000);
  struct stat st;
  ASSERT_EQ(stat(device_.pathOf("/Disk1/a b.jpg").c_str(), &st), 0);
  EXPECT_EQ(p["mt"].asInt64(), st.st_mtime);
  EXPECT_EQ(ask(port_, "GET", "/Disk1/none?action=props").status, 404);

  Json::Value fs = json(ask(port_, "GET", "/?action=statvfs").body);
  EXPECT_GT(fs["bsize"].asUInt64(), 0u);
  EXPECT_GT(fs["blocks"].asUInt64(), 0u);

  // No thumbnail has been put yet and the file is no JPEG to make one from. One put in place is
  // served as it is, even when it is no JPEG.
  EXPECT_EQ(ask(port_, "GET", "/Disk1/a%20b.jpg?action=thumbnail").status, 404);
  std::string thumb = HomeNet::patternBytes(5, 300);
  ASSERT_TRUE(device_.putThumbnail("/Disk1/a b.jpg", thumb));
  Reply t = ask(port_, "GET", "/Disk1/a%20b.jpg?action=thumbnail", {"Range: bytes=0-99"});
  EXPECT_EQ(t.status, 206);
  EXPECT_EQ(t.header("Content-Range"), "bytes 0-99/300");
  EXPECT_EQ(t.body, thumb.substr(0, 100));
}

// The cases form one sequence and cannot be reordered: the second mkdir fails because the first
// succeeded, and the rmdir of "new" succeeds once and then finds nothing.
TEST_F(NasDeviceTest, FolderActionsAnswerAnOutcome) {
  // In a rename, "to" is a path on the same disk: c.txt goes to /Disk1/moved.txt, where the next
  // case finds it. An existing target gives 409 with replace=0 and is overwritten with replace=1.
  struct Case {
    std::string method, target;
    int hc;
  } cases[] = {
      {"GET", "/Disk1/new?action=mkdir", 200},
      {"GET", "/Disk1/new?action=mkdir", 409},
      {"GET", "/Disk1/no/deeper?action=mkdir", 404},
      {"GET", "/Disk1/sub?action=rmdir", 409},  // not empty
      {"GET", "/Disk1/sub?action=rmdir&recursive=1", 200},
      {"GET", "/Disk1/new?action=rmdir", 200},
      {"GET", "/Disk1/new?action=rmdir", 404},
      {"POST", "/Disk1/c.txt?action=create", 200},
      {"GET", "/Disk1/c.txt?action=rename&to=/a%20b.jpg&replace=0", 409},
      {"GET", "/Disk1/c.txt?action=rename&to=/moved.txt", 200},
      {"GET", "/Disk1/moved.txt?action=rename&to=%2Fa%20b.jpg&replace=1", 200},
      {"GET", "/Disk1/a%20b.jpg?action=unlink", 200},
      {"GET", "/Disk1/a%20b.jpg?action=unlink", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(hc(ask(port_, c.method, c.target)), c.hc);
  }
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(device_.pathOf("/Disk1/sub")));
  EXPECT_FALSE(fs::exists(device_.pathOf("/Disk1/a b.jpg")));
  EXPECT_FALSE(fs::exists(device_.pathOf("/Disk1/c.txt")));
  EXPECT_EQ(device_.requests().size(), std::size(cases));
}

TEST_F(NasDeviceTest, WritesPartsAtTheirOffsetsWithPostAndPut) {
  std::string source = HomeNet::patternBytes(7, 150000);
  EXPECT_EQ(hc(ask(port_, "POST", "/Disk2/.up.bin?action=create")), 200);
  // Parts of 64000 bytes cover the 150000 at offsets 0, 64000 and 128000, the last one 22000 long,
  // sent with POST, PUT and POST in turn.
  for (size_t at = 0, part = 0; at < source.size(); at += 64000, part++) {
    std::string target = "/Disk2/.up.bin?action=write&flags=1&offset=" + std::to_string(at);
    EXPECT_EQ(hc(ask(port_, part % 2 ? "PUT" : "POST", target, {}, source.substr(at, 64000))), 200);
  }
  EXPECT_EQ(hc(ask(port_, "GET", "/Disk2/.up.bin?action=rename&to=/up.bin&replace=1")), 200);
  std::string stored;
  ASSERT_TRUE(device_.readFile("/Disk2/up.bin", &stored));
  EXPECT_TRUE(stored == source) << stored.size();
  // A write needs POST or PUT, and a malformed offset is refused.
  EXPECT_EQ(ask(port_, "GET", "/Disk2/up.bin?action=write&offset=0").status, 400);
  EXPECT_EQ(hc(ask(port_, "POST", "/Disk2/up.bin?action=write&offset=-1", {}, "z")), 400);
  EXPECT_EQ(ask(port_, "GET", "/Disk2/up.bin?action=READ").status, 400);
}

// The storage application creates with GET; POST stays accepted. Either
// makes the file empty, an existing one included.
TEST_F(NasDeviceTest, CreateTakesGetAndPost) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const std::string target = std::string("/Disk1/") + method + ".part";
    EXPECT_EQ(hc(ask(port_, method, target + "?action=create")), 200);
    EXPECT_EQ(hc(ask(port_, "POST", target + "?action=write&offset=0", {}, "some bytes")), 200);
    EXPECT_EQ(hc(ask(port_, method, target + "?action=create")), 200);
    std::string stored = "unread";
    ASSERT_TRUE(device_.readFile("/Disk1/" + std::string(method) + ".part", &stored));
    EXPECT_EQ(stored, "");
  }
}

TEST_F(NasDeviceTest, HostilePathsStayInsideTheFolder) {
  namespace fs = std::filesystem;
  std::string outside = fs::path(device_.folder()).parent_path().string();
  // Dots are tried plain and escaped in both hex cases, next to escaped slashes, a NUL, a line
  // feed and a target without a leading slash. "/Disk1/./a%20b.jpg" would stay inside and is
  // refused too: dot components are rejected, not resolved.
  const char* targets[] = {
      "/Disk1/%2e%2e/%2e%2e/escape?action=mkdir",
      "/%2E%2E%2Fescape?action=mkdir",
      "/Disk1/..%2F..%2Fescape?action=create",
      "/Disk1/x%00y?action=create",
      "/Disk1/a%0Ab?action=mkdir",
      "/Disk1/./a%20b.jpg",
      "/Disk1/%2e%2e/%2e%2e/device-10.json",
      "relative?action=mkdir",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    Reply r = ask(port_, std::string(target).find("create") != std::string::npos ? "POST" : "GET", target);
    EXPECT_EQ(r.status, 400);
  }
  // "to" is confined to the disk as well.
  EXPECT_EQ(hc(ask(port_, "GET", "/Disk1/a%20b.jpg?action=rename&to=/../escape")), 400);
  EXPECT_EQ(hc(ask(port_, "GET", "/Disk1/a%20b.jpg?action=rename&to=%2F..%2F..%2Fescape")), 400);
  EXPECT_FALSE(fs::exists(outside + "/escape"));
  EXPECT_FALSE(fs::exists(fs::path(outside).parent_path() / "escape"));
  EXPECT_TRUE(fs::exists(device_.pathOf("/Disk1/a b.jpg")));
  // An escaped slash is a slash.
  Reply inner = ask(port_, "GET", "/Disk1%2Fsub%2Finner.txt");
  EXPECT_EQ(inner.status, 200);
  EXPECT_EQ(inner.body, "inner");
}

TEST_F(NasDeviceTest, LogsEveryHeaderOfOneLineAndKeepsConnections) {
  ASSERT_TRUE(device_.clearLog());
  Reply twice = ask(port_, "GET", "/Disk1/a%20b.jpg", {"Host: other", "Expect: 100-continue"});
  // ask parses the first status line it receives, so 200 also shows that no interim 100 Continue
  // came before it.
  EXPECT_EQ(twice.status, 200);
  std::vector<HomeNetRequest> log = device_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headerCount("host"), 2);
  EXPECT_EQ(log[0].header("Expect"), "100-continue");

  // curl reuses its connection for two URLs; the log shows one connection.
  TempDir scratch;
  std::string out;
  ASSERT_EQ(runCurl(scratch, {"-o", "/dev/null", device_.url("/Disk1/a%20b.jpg"), "-o", "/dev/null",
                              device_.url("/?action=statvfs")},
                    &out),
            0)
      << out;
  log = device_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].connection, log[2].connection);
  EXPECT_NE(log[0].connection, log[1].connection);
  std::vector<std::string> lines = device_.logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(0, lines[2].find('\t')), "GET /?action=statvfs");
}

TEST_F(NasDeviceTest, CountsOpenConnectionsUntilTheClientGoes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // This request leaves out Connection: close, because the connection has to stay open for the
  // count to be 1.
  std::string request = "GET /Disk2/x.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(device_.waitForRequests(1));
  // waitFor polls on a list of requests; the predicate ignores the empty list it is handed and
  // asks for the count instead. Polling is needed because the device may notice the client's close
  // some time after close() returns.
  auto open = [this](int count) {
    return HomeNet::waitFor([] { return std::vector<HomeNetRequest>(); },
                            [&](const std::vector<HomeNetRequest>&) { return device_.openConnections() == count; });
  };
  EXPECT_TRUE(open(1));
  close(fd);
  EXPECT_TRUE(open(0));
}

TEST_F(NasDeviceTest, KnobsShapeTheAnswers) {
  const std::string path = "/Disk1/a b.jpg";
  const std::string target = "/Disk1/a%20b.jpg";
  NasDeviceKnobs knobs;
  // faultPath takes the plain path, not the escaped target, and confines the faults to it.
  knobs.faultPath = path;

  knobs.chunked = true;
  ASSERT_TRUE(device_.setKnobs(knobs));
  Reply chunked = ask(port_, "GET", target);
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked.has("Content-Length"));
  EXPECT_EQ(chunked.body, file_);
  // Other paths answer as always.
  EXPECT_TRUE(ask(port_, "GET", "/Disk2/x.bin").has("Content-Length"));

  knobs = NasDeviceKnobs();
  knobs.faultPath = path;
  knobs.closeBeforeStatus = true;
  ASSERT_TRUE(device_.setKnobs(knobs));
  Reply closed = ask(port_, "GET", target);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.received, 0u);
  EXPECT_EQ(device_.requests().back().status, 0);

  // The same knobs object is reused from here, so the previous fault is switched off before the
  // next one is set.
  knobs.closeBeforeStatus = false;
  knobs.closeMidBody = true;
  ASSERT_TRUE(device_.setKnobs(knobs));
  Reply half = ask(port_, "GET", target);
  EXPECT_TRUE(half.closed);
  EXPECT_EQ(half.status, 200);
  EXPECT_EQ(half.header("Content-Length"), "1000");
  EXPECT_EQ(half.body, file_.substr(0, 500));

  knobs.closeMidBody = false;
  knobs.contentRangeCookie = true;
  ASSERT_TRUE(device_.setKnobs(knobs));
  Reply cookie = ask(port_, "GET", target, {"Range: bytes=0-99"});
  EXPECT_EQ(cookie.status, 206);
  EXPECT_FALSE(cookie.has("Content-Range"));
  EXPECT_EQ(cookie.header("Set-Cookie"), "CONTENT_RANGE=bytes 0-99/1000; Path=/");
  EXPECT_EQ(cookie.body, file_.substr(0, 100));

  knobs = NasDeviceKnobs();
  // Canned replies are keyed by the plain path without the query and hold status, body and content
  // type. /Disk1/taken was never created, so its 409 comes from this entry and not from the
  // folder.
  knobs.replies["/Disk1/taken"] = {409, "{\"hc\":409}", "application/json"};
  knobs.replies[path] = {404, "", ""};
  ASSERT_TRUE(device_.setKnobs(knobs));
  Reply canned = ask(port_, "GET", "/Disk1/taken?action=mkdir");
  EXPECT_EQ(canned.status, 409);
  EXPECT_EQ(canned.body, "{\"hc\":409}");
  EXPECT_EQ(canned.header("Content-Type"), "application/json");
  Reply missing = ask(port_, "GET", target);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");

  // Default knobs: normal answers again; malformed knobs are refused.
  ASSERT_TRUE(device_.setKnobs(NasDeviceKnobs()));
  EXPECT_EQ(ask(port_, "GET", target).body, file_);
  // A number is not taken for a boolean. The text is posted by hand because setKnobs takes typed
  // fields and could not send it.
  EXPECT_EQ(HomeNet::control(net_.device(10).control, "POST", "/knobs", "{\"chunked\": 1}"), 400);
}

}  // namespace
}  // namespace testsupport
