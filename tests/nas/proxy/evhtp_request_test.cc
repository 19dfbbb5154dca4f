// The request interface over a bare libevhtp server on the loop, driven by
// raw client sockets: what a request reads, when it detaches, its hooks,
// and how streamed replies are framed and ended.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <evhtp/evhtp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nas/proxy/EvHTPRequest.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"

namespace {

class EvHTPRequestTest : public LoopTest {
 protected:
  using Handler = std::function<void(std::shared_ptr<EvHTPRequest>)>;

  void SetUp() override {
    LoopTest::SetUp();
    port_ = onLoop([this] {
      htp_ = evhtp_new(env_->getEventBase(), nullptr);
      evhtp_set_gencb(htp_, &EvHTPRequestTest::onRequest, this);
      if (evhtp_bind_socket(htp_, "ipv4:127.0.0.1", 0, 16) != 0) return -1;
      sockaddr_in address{};
      socklen_t length = sizeof address;
      getsockname(evconnlistener_get_fd(htp_->server), reinterpret_cast<sockaddr*>(&address), &length);
      return static_cast<int>(ntohs(address.sin_port));
    });
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    onLoop([this] {
      held_.reset();
      evhtp_unbind_socket(htp_);
      evhtp_free(htp_);
      return 0;
    });
    LoopTest::TearDown();
  }

  static void onRequest(evhtp_request_t* request, void* arg) {
    auto* self = static_cast<EvHTPRequestTest*>(arg);
    auto wrapped = std::make_shared<EvHTPRequest>(request);
    self->held_ = wrapped;
    self->handler_(wrapped);
  }

  // Installed on the loop, where requests read it.
  void setHandler(Handler handler) {
    onLoop([&] {
      handler_ = std::move(handler);
      return 0;
    });
  }

  int connectAndSend(const std::string& text) {
    const int s = testsupport::connectLoopback(port_, {20});
    EXPECT_GE(s, 0);
    if (s < 0) return s;
    EXPECT_EQ(send(s, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return s;
  }
  // Reads until the text ends with end (end empty: until the server
  // closes, and the socket is closed too); 20 s at most.
  static std::string readUntil(int s, const std::string& end, bool* closed = nullptr) {
    std::string all;
    char buffer[65536];
    ssize_t n = -1;
    while ((end.empty() || all.size() < end.size() || all.compare(all.size() - end.size(), end.size(), end) != 0) &&
           (n = recv(s, buffer, sizeof buffer, 0)) > 0) {
      all.append(buffer, static_cast<size_t>(n));
    }
    if (closed != nullptr) *closed = n == 0;
    if (end.empty()) close(s);
    return all;
  }
  static std::string readUntilClose(int s) { return readUntil(s, ""); }

  evhtp_t* htp_ = nullptr;
  int port_ = -1;
  Handler handler_;
  std::shared_ptr<EvHTPRequest> held_;  // loop thread only
};

TEST_F(EvHTPRequestTest, ReadsTheRequestAndDetachesAfterTheReply) {
  std::atomic<int> finished{0};
  std::string seen;
  setHandler([&](std::shared_ptr<EvHTPRequest> r) {
    seen = std::string(methodName(r->getMethod())) + " " + r->getPath() + " " + r->getRawQuery() + " " +
           r->getQueryArgument("action") + (r->getQueryArgument("ACTION") == nullptr ? "" : "+caseless") + " " +
           r->getHeader("x-thing") + " " + std::to_string(r->getBodyLength());
    char body[8] = {};
    seen += " " + std::string(body, r->copyBody(body, sizeof body));
    r->setFinishedCallback([&] { ++finished; });
    r->addReplyHeader("X-Reply", "yes");
    r->appendReplyBody("done", 4);
    r->sendReply(200);
    seen += r->getPath() == nullptr && !r->hasRequest() && r->getMethod() == RequestMethod::kOther ? " detached" : "";
  });
  int s = connectAndSend(
      "POST /Disk1/a%20b?action=read&x=%2F HTTP/1.1\r\nHost: h\r\nX-Thing: 7\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\nhello");
  const std::string answer = readUntilClose(s);
  EXPECT_EQ(onLoop([&] { return seen; }), "POST /Disk1/a%20b action=read&x=%2F read 7 5 hello detached");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("X-Reply: yes"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 4), "done");
  EXPECT_EQ(onLoop([&] { return finished.load(); }), 0);
}

TEST_F(EvHTPRequestTest, HeadIsAnotherMethod) {
  RequestMethod method = RequestMethod::kGet;
  setHandler([&](std::shared_ptr<EvHTPRequest> r) {
    method = r->getMethod();
    r->sendReply(400);
  });
  readUntilClose(connectAndSend("HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(onLoop([&] { return method; }), RequestMethod::kOther);
}

TEST_F(EvHTPRequestTest, StreamedRepliesAreFramedOnceAndEndedHonestly) {
  const struct {
    std::string name;
    const char* length;   // Content-Length header added before the start, or null
    size_t sent;          // body bytes written
    bool complete;        // the full body announced was written
    bool chunked;
  } cases[] = {
      {"announced, complete", "6", 6, true, false},
      {"announced, short", "10", 6, false, false},
      {"unknown length", nullptr, 6, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setHandler([&](std::shared_ptr<EvHTPRequest> r) {
      if (c.length) r->addReplyHeader("Content-Length", c.length);
      r->startStreamedReply(200);
      r->sendReplyData("abc", 3);
      r->sendReplyData("def", c.sent - 3);
      r->endStreamedReply();
      r->sendReply(500);  // after the end: ignored
    });
    // Keep-alive: only an honest end lets the connection serve a second
    // request; a short one closes it once the bytes it has went out.
    int sock = connectAndSend("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    bool closed = false;
    std::string answer = readUntil(sock, c.complete ? (c.chunked ? "def\r\n0\r\n\r\n" : "abcdef") : "", &closed);
    EXPECT_EQ(closed, !c.complete);
    if (c.complete) {
      const std::string again = "GET /y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
      EXPECT_EQ(send(sock, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
      answer += readUntil(sock, "");
    }
    const bool hasLength = answer.find("Content-Length") != std::string::npos;
    const bool hasChunked = answer.find("Transfer-Encoding: chunked") != std::string::npos;
    EXPECT_TRUE(hasLength != hasChunked) << answer;
    EXPECT_EQ(hasChunked, c.chunked);
    EXPECT_EQ(answer.find("500"), std::string::npos) << answer;
    size_t statusLines = 0;
    for (size_t at = 0; (at = answer.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++statusLines;
    EXPECT_EQ(statusLines, c.complete ? 2u : 1u) << answer;
  }
}

TEST_F(EvHTPRequestTest, AClientGoneMidStreamIsReportedOnceAndLaterDataIsDropped) {
  std::atomic<int> errors{0};
  std::atomic<int> finished{0};
  std::shared_ptr<EvHTPRequest> streaming;
  setHandler([&](std::shared_ptr<EvHTPRequest> r) {
    streaming = r;
    r->setErrorCallback([&](unsigned char) { ++errors; });
    r->setFinishedCallback([&] { ++finished; });
    r->addReplyHeader("Content-Length", "1000000");
    r->startStreamedReply(200);
    r->sendReplyData("abc", 3);
  });
  int s = connectAndSend("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  char buffer[256];
  ASSERT_GT(recv(s, buffer, sizeof buffer, 0), 0);
  close(s);
  ASSERT_TRUE(eventually([&] { return onLoop([&] { return errors.load() + finished.load(); }) > 0; }));
  EXPECT_TRUE(onLoop([&] {
    const bool detached = !streaming->hasRequest();
    streaming->sendReplyData("more", 4);  // dropped, no crash
    streaming->endStreamedReply();
    return detached;
  }));
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(finished.load(), 0);
}

// Body bytes read in place or sent from a file follow the head and the bytes
// before them exactly: never past the announced length (the next answer on
// the connection starts clean), nothing of a failed read, chunk framing
// where no length was announced.
TEST_F(EvHTPRequestTest, BodyBytesReadInPlaceOrFromAFileFollowInOrder) {
  testsupport::TempDir dir;
  const std::string path = dir.writeFile("part", "0123456789ghij");
  // Fills what it is asked from the start of text; an empty text fails.
  const auto filler = [](const std::string& text) {
    return [text](void* into, std::size_t length) {
      if (text.empty() || length > text.size()) return false;
      std::memcpy(into, text.data(), length);
      return true;
    };
  };
  const struct {
    std::string name;
    const char* length;  // Content-Length header added before the start, or null
    std::string read;    // what the read fills in place ("" fails)
    std::size_t asked;   // bytes asked of sendReplyRead
    bool withFile;       // "ghij" of the part file after the read
    std::string results;  // the calls' answers
    std::string body;     // the answer's body as received
    bool complete;
  } cases[] = {
      {"read, then the file", "10", "cdef", 4, true, "read file", "abcdefghij", true},
      {"read past the announced length", "4", "cdefgh", 6, false, "read", "abcd", true},
      {"read failing", "8", "", 3, false, "no read", "ab", false},
      {"chunked", nullptr, "cdef", 4, true, "read no file", "2\r\nab\r\n4\r\ncdef\r\n0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::weak_ptr<FILE> sent;
    std::string results;
    setHandler([&](std::shared_ptr<EvHTPRequest> r) {
      if (c.length) r->addReplyHeader("Content-Length", c.length);
      r->startStreamedReply(200);
      r->sendReplyData("ab", 2);
      results += r->sendReplyRead(c.asked, filler(c.read)) ? "read" : "no read";
      if (c.withFile) {
        std::shared_ptr<FILE> file(std::fopen(path.c_str(), "rb"), [](FILE* f) { std::fclose(f); });
        sent = file;
        results += r->sendReplyFile(file, 10, 4) ? " file" : " no file";
      }
      r->endStreamedReply();
    });
    int sock = connectAndSend("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    bool closed = false;
    std::string answer = readUntil(sock, c.complete ? c.body : "", &closed);
    EXPECT_EQ(closed, !c.complete);
    const std::size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(head + 4), c.body);
    EXPECT_EQ(onLoop([&] { return results; }), c.results);
    // The file stays open only while its bytes wait to leave.
    EXPECT_TRUE(eventually([&] { return onLoop([&] { return sent.expired(); }); }));
    if (c.complete) {
      setHandler([](std::shared_ptr<EvHTPRequest> r) {
        r->appendReplyBody("next", 4);
        r->sendReply(200);
      });
      const std::string again = "GET /y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
      EXPECT_EQ(send(sock, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
      const std::string next = readUntil(sock, "");
      EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << next;
      EXPECT_EQ(next.substr(next.size() - 4), "next");
    }
  }
}

}  // namespace
