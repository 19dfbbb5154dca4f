// Clients that do not behave like the app against a local server in front
// of the simulated device: pipelined requests, queries that name a
// parameter twice or in another case, ranges in another unit, heads over
// the limits and heads that never end. Raw sockets, so the bytes on the
// wire are exactly the test's.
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

// A client connection to 127.0.0.1:port whose reads give up after 20 s.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(testsupport::connectLoopback(port, {20})) {}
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
    std::size_t at = 0;
    while (true) {
      const std::size_t headEnd = received_.find("\r\n\r\n", at);
      if (headEnd == std::string::npos || received_.compare(at, 5, "HTTP/") != 0) break;
      Answer answer;
      answer.code = std::atoi(received_.c_str() + at + 9);
      const std::string head = lower(received_.substr(at, headEnd - at));
      const std::size_t lengthAt = head.find("\r\ncontent-length:");
      const std::size_t length = lengthAt == std::string::npos ? 0 : std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
      if (received_.size() < headEnd + 4 + length) break;
      answer.body = received_.substr(headEnd + 4, length);
      out.push_back(answer);
      at = headEnd + 4 + length;
    }
    return out;
  }

 private:
  bool read() {
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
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
  bool closed_ = false;
};

class HostileClientTest : public CacheAnswerTest {
 protected:
  std::string request(const std::string& method, const std::string& target, const std::string& extra = "",
                      const std::string& body = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy_->port()) + "\r\n" +
           extra + (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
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
