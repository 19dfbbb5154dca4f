// Clients that do not behave like the app against a local server in front
// of the simulated device: pipelined requests, queries that name a
// parameter twice or in another case, ranges in another unit, heads over
// the limits and heads that never end, clients that read slowly or leave
// in the middle of an answer. Raw sockets, so the bytes on the wire are
// exactly the test's.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"
#include "nas/proxy/ConnectionGate.h"
#include "support/peer_process.h"

namespace {

using testsupport::HomeNet;
using testsupport::NasDeviceKnobs;
using Strings = std::vector<std::string>;

struct Answer {
  int code = 0;
  std::string body;
};

// A client connection to 127.0.0.1:port whose reads give up after 20 s;
// receiveBuffer above 0 makes the server's output back up early.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 0)
      : fd_(testsupport::connectLoopback(port, {20, receiveBuffer})) {}
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The answers, in order, until the server closes or 20 s pass without a
  // byte; *closed tells which. Bodies are read by their Content-Length.
  std::vector<Answer> answersUntilClose(bool* closed) {
    while (read()) {
    }
    *closed = closed_;
    std::vector<Answer> out;
    Answer answer;
    while (take(&answer)) out.push_back(answer);
    return out;
  }

  // The next whole answer; false when the connection ended or went quiet
  // for 20 s first. piece: the bytes asked of each read.
  bool nextAnswer(Answer* answer, std::size_t piece = 65536) {
    while (!take(answer)) {
      if (!read(piece)) return false;
    }
    return true;
  }

  // Some bytes of the next answer, then a reset instead of a close.
  bool leaveAfter(std::size_t count) {
    while (received_.size() - taken_ < count) {
      if (!read()) return false;
    }
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return true;
  }

 private:
  // Takes the first whole answer not taken yet out of what was received.
  bool take(Answer* answer) {
    const std::size_t at = taken_;
    const std::size_t headEnd = received_.find("\r\n\r\n", at);
    if (headEnd == std::string::npos || received_.compare(at, 5, "HTTP/") != 0) return false;
    const std::string head = lower(received_.substr(at, headEnd - at));
    const std::size_t lengthAt = head.find("\r\ncontent-length:");
    const std::size_t length = lengthAt == std::string::npos ? 0 : std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
    if (received_.size() < headEnd + 4 + length) return false;
    answer->code = std::atoi(received_.c_str() + at + 9);
    answer->body = received_.substr(headEnd + 4, length);
    taken_ = headEnd + 4 + length;
    return true;
  }
  bool read(std::size_t piece = 65536) {
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, std::min(piece, sizeof buffer), 0);
    if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
    return n > 0;
  }
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  const int fd_;
  std::string received_;
  std::size_t taken_ = 0;  // received_ up to here made whole answers
  bool closed_ = false;
};

class HostileClientTest : public CacheAnswerTest {
 protected:
  std::string request(const std::string& method, const std::string& target, const std::string& extra = "",
                      const std::string& body = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy_->port()) + "\r\n" +
           extra + (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
  }
  // Pattern bytes put on the device at path and read once whole, so that
  // the cache holds them; the device's log is empty after.
  std::string cachedFile(const std::string& path, uint64_t patternOffset, int64_t size) {
    const std::string bytes = HomeNet::patternBytes(patternOffset, size);
    EXPECT_TRUE(dev().putFile(path, bytes));
    cacheWhole(path, bytes);
    clearLog();
    return bytes;
  }
  // Sends bytes on a new connection and reads the answers until it closes.
  std::vector<Answer> exchange(const std::string& bytes, bool* closed) {
    RawClient client(proxy_->port());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.send(bytes));
    return client.answersUntilClose(closed);
  }
};

TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
  ASSERT_TRUE(dev().putFile("/Disk1/p1.txt", "first-file"));
  ASSERT_TRUE(dev().putFile("/Disk1/p2.txt", "second-file"));
  ASSERT_TRUE(dev().putFile("/Disk1/p3.txt", "third-file"));
  const std::string upload(100000, 'u');
  const std::string last = "Connection: close\r\n";
  const struct {
    std::string name;
    std::string requests;
    std::vector<int> codes;
    std::vector<std::string> bodiesHave;
  } cases[] = {
      {"three reads",
       request("GET", "/Disk1/p1.txt") + request("GET", "/Disk1/p2.txt") + request("GET", "/Disk1/p3.txt", last),
       {200, 200, 200},
       {"first-file", "second-file", "third-file"}},
      {"a refusal between reads",
       request("GET", "/Disk1/p1.txt") + request("DELETE", "/Disk1/p2.txt") + request("GET", "/Disk1/p3.txt", last),
       {200, 400, 200},
       {"first-file", "", "third-file"}},
      {"a long body before a read",
       request("POST", "/Disk1/w.bin?action=write&offset=0", "", upload) + request("GET", "/Disk1/p2.txt", last),
       {200, 200},
       {"\"hc\"", "second-file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    const std::vector<Answer> answers = exchange(c.requests, &closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(answers.size(), c.codes.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].code, c.codes[i]) << i;
      EXPECT_NE(answers[i].body.find(c.bodiesHave[i]), std::string::npos) << i << " " << answers[i].body;
    }
  }
  std::string written;
  ASSERT_TRUE(dev().readFile("/Disk1/w.bin", &written));
  EXPECT_TRUE(written == upload) << written.size();
}

// Answers from the cache go out at the end of the callback that made them;
// what the socket does not take then goes on later. Ranges of a cached
// entry larger than the socket buffers, copied behind the head or sent from
// the part file, pipelined on one connection, to a client reading as fast
// as it can and to one reading 1 KiB at a time through a 4 KiB buffer.
TEST_F(HostileClientTest, PipelinedRangesFromTheCacheToFastAndSlowReaders) {
  const int64_t size = 3000000;
  const std::string bytes = cachedFile("/Disk1/big.bin", 3, size);
  const int64_t copied = LocalApiHandler::kCopiedAnswer;
  const struct {
    int64_t first, last;
  } ranges[] = {
      {0, 99}, {10, copied + 9}, {5, 64004}, {1, size - 1}, {size - 64000, size - 1}, {copied, 2 * copied},
  };
  std::string requests;
  for (const auto& r : ranges) {
    requests += request("GET", "/Disk1/big.bin",
                        "Range: bytes=" + std::to_string(r.first) + "-" + std::to_string(r.last) + "\r\n" +
                            (&r == &ranges[5] ? "Connection: close\r\n" : ""));
  }
  const struct {
    std::string name;
    int receiveBuffer;
    std::size_t piece;
  } readers[] = {{"fast", 0, 65536}, {"slow", 4096, 1024}};
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    RawClient client(proxy_->port(), reader.receiveBuffer);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(requests));
    for (const auto& r : ranges) {
      SCOPED_TRACE(r.first);
      Answer answer;
      ASSERT_TRUE(client.nextAnswer(&answer, reader.piece));
      EXPECT_EQ(answer.code, 206);
      EXPECT_TRUE(answer.body == bytes.substr(r.first, r.last - r.first + 1)) << answer.body.size();
    }
    bool closed = false;
    EXPECT_TRUE(client.answersUntilClose(&closed).empty());
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(deviceTargets(), Strings{});
}

// One request at a time on a kept-alive connection: answers from the cache
// (sent at once) between answers forwarded from the device (written as
// they come) all arrive, each whole.
TEST_F(HostileClientTest, CachedAndForwardedAnswersInTurnOnOneConnection) {
  const std::string bytes = cachedFile("/Disk1/c.bin", 4, 2000000);
  ASSERT_TRUE(dev().putFile("/Disk1/f1.txt", "forwarded-one"));
  ASSERT_TRUE(dev().putFile("/Disk1/f2.txt", "forwarded-two"));
  const struct {
    std::string target;
    std::string range;  // empty: the whole file
    int code;
    std::string body;
  } cases[] = {
      {"/Disk1/c.bin", "0-63999", 206, bytes.substr(0, 64000)},
      {"/Disk1/f1.txt?transport=stream", "", 200, "forwarded-one"},
      {"/Disk1/c.bin", "1-1999999", 206, bytes.substr(1)},
      {"/Disk1/f2.txt", "", 200, "forwarded-two"},
      {"/Disk1/c.bin", "100-199", 206, bytes.substr(100, 100)},
      {"/Disk1/c.bin", "", 200, bytes},
  };
  RawClient client(proxy_->port());
  ASSERT_TRUE(client.connected());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    ASSERT_TRUE(client.send(request("GET", c.target, c.range.empty() ? "" : "Range: bytes=" + c.range + "\r\n")));
    Answer answer;
    ASSERT_TRUE(client.nextAnswer(&answer));
    EXPECT_EQ(answer.code, c.code);
    EXPECT_TRUE(answer.body == c.body) << answer.body.size();
  }
}

// A client that resets its connection in the middle of an answer from the
// cache, one that fits behind the head or one sent from the part file, with
// more asked behind it: the exchange ends and the server answers the next
// client.
TEST_F(HostileClientTest, AClientLeavingInTheMiddleOfACachedAnswer) {
  const int64_t size = 3000000;
  const std::string bytes = cachedFile("/Disk1/l.bin", 6, size);
  const struct {
    std::string name;
    std::string range;
    int pipelined;  // the same request again behind it
  } cases[] = {
      {"copied answer", "0-" + std::to_string(LocalApiHandler::kCopiedAnswer - 1), 0},
      {"answer from the part file", "0-" + std::to_string(size - 1), 0},
      {"copied answers pipelined", "0-" + std::to_string(LocalApiHandler::kCopiedAnswer - 1), 8},
      {"answers from the part file pipelined", "1-" + std::to_string(size - 1), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawClient client(proxy_->port(), 4096);
      ASSERT_TRUE(client.connected());
      std::string requests;
      for (int i = 0; i <= c.pipelined; ++i) requests += request("GET", "/Disk1/l.bin", "Range: bytes=" + c.range + "\r\n");
      ASSERT_TRUE(client.send(requests));
      ASSERT_TRUE(client.leaveAfter(1000));
    }
    EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; }));
    Reply after = get("/Disk1/l.bin", {"-H", "Range: bytes=10-64009"});
    EXPECT_EQ(after.code, 206);
    EXPECT_TRUE(after.body == bytes.substr(10, 64000)) << after.body.size();
  }
  EXPECT_EQ(deviceTargets(), Strings{});
}

TEST_F(HostileClientTest, ARequestSentWhileTheFirstIsForwardedWaitsItsTurn) {
  ASSERT_TRUE(dev().putFile("/Disk1/p2.txt", "second-file"));
  // The first read finds no answer on the device and is tried again:
  // it stays in the server's hands for a while.
  NasDeviceKnobs knobs;
  knobs.faultPath = "/Disk1/slow.txt";
  knobs.closeBeforeStatus = true;
  ASSERT_TRUE(dev().setKnobs(knobs));
  clearLog();
  RawClient client(proxy_->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(request("GET", "/Disk1/slow.txt")));
  ASSERT_TRUE(dev().waitForRequests(1));
  ASSERT_TRUE(client.send(request("GET", "/Disk1/p2.txt", "Connection: close\r\n")));
  bool closed = false;
  const std::vector<Answer> answers = client.answersUntilClose(&closed);
  EXPECT_TRUE(closed);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].code, 500);
  EXPECT_EQ(answers[1].code, 200);
  EXPECT_EQ(answers[1].body, "second-file");
}

TEST_F(HostileClientTest, AParameterTwiceOrInAnotherCaseIsRefusedBeforeTheDevice) {
  ASSERT_TRUE(dev().putFile("/Disk1/q.txt", "kept"));
  const struct {
    std::string method;
    std::string target;
  } cases[] = {
      {"GET", "/Disk1/q.txt?action=rename&TO=/ok.txt&to=../../out.txt"},
      {"GET", "/Disk1/q.txt?Action=read&action=unlink"},
      {"GET", "/Disk1/q.txt?action=read&action=unlink"},
      {"GET", "/Disk1/q.txt?ACTION=unlink"},
      {"GET", "/Disk1/q.txt?action=unl%69nk"},
      {"GET", "/Disk1/q.txt?action=rename&to=/a.txt&to=/b.txt"},
      {"POST", "/Disk1/q.txt?action=write&offset=0&offset=2"},
      {"POST", "/Disk1/q.txt?action=write&Offset=2&offset=0"},
  };
  clearLog();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = c.method == "POST" ? get(c.target, {"--data-binary", "zz"}) : get(c.target);
    EXPECT_EQ(r.code, 400);
  }
  EXPECT_EQ(deviceTargets(), Strings{});
  std::string kept;
  ASSERT_TRUE(dev().readFile("/Disk1/q.txt", &kept));
  EXPECT_EQ(kept, "kept");

  // A name no one reads may come twice; the device sees the query as sent.
  Reply props = get("/Disk1/q.txt?action=props&flags=1&flags=2");
  EXPECT_EQ(props.code, 200);
  EXPECT_EQ(deviceTargets(), Strings{"GET /Disk1/q.txt?action=props&flags=1&flags=2"});
}

TEST_F(HostileClientTest, ARangeInAnotherUnitIsIgnored) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile("/Disk1/r.bin", bytes));
  cacheWhole("/Disk1/r.bin", bytes);
  clearLog();
  for (const std::string header : {"Range: bits=0-1", "Cookie: RANGE=items=0-1"}) {
    SCOPED_TRACE(header);
    Reply r = get("/Disk1/r.bin", {"-H", header});
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == bytes) << r.body.size();
  }
  Reply ranged = get("/Disk1/r.bin", {"-H", "Range: BYTES=0-1"});
  EXPECT_EQ(ranged.code, 206);
  EXPECT_EQ(ranged.body, bytes.substr(0, 2));
  EXPECT_EQ(deviceTargets(), Strings{});
}

TEST_F(HostileClientTest, HeadsOverTheLimitsAreAnsweredThenClosed) {
  auto fillers = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Filler-" + std::to_string(i) + ": " + std::string(500, 'f') + "\r\n";
    return lines;
  };
  const std::size_t line = ConnectionGate::kMaxLine;
  const struct {
    std::string name;
    std::string head;
    int code;
  } cases[] = {
      {"long request line", request("GET", "/Disk1/" + std::string(line, 'a')), 414},
      {"long header line", request("GET", "/Disk1/x", "X-Long: " + std::string(line, 'l') + "\r\n"), 431},
      {"large header block", request("GET", "/Disk1/x", fillers(ConnectionGate::kMaxHead / 500)), 431},
      {"long but allowed",
       request("GET", "/Disk1/x?pad=" + std::string(line - 100, 'a'),
               "X-Long: " + std::string(line - 100, 'l') + "\r\n" + fillers(20) + "Connection: close\r\n"),
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    const std::vector<Answer> answers = exchange(c.head, &closed);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, c.code);
    EXPECT_TRUE(closed);
  }
}

TEST_F(HostileClientTest, AHeadNotCompleteWithinTheBoundIsClosed) {
  ForwardTiming::setHeadScaleForTesting(0.01f);  // the fixture's TearDown restores it
  const double bound = ForwardTiming::headSeconds();
  const struct {
    std::string name;
    std::string sent;
  } cases[] = {
      {"nothing", ""},
      {"half a head", "GET /Disk1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy_->port()) + "\r\nX-Slow: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    EXPECT_TRUE(exchange(c.sent, &closed).empty());
    EXPECT_TRUE(closed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, bound * 0.8);
  }
  // A server that closed them still answers.
  EXPECT_EQ(get("/").code, 200);
}

}  // namespace
