// What the process's request observer hears at the end of each exchange of
// a local server: the device, the action, the status, whether every byte
// came from the cache, whether stretches were fetched from the device, and
// whether the reply went out whole or was cut (with the bytes handed on).
// Refusals of the server are heard too, marked as such.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"

namespace {

using testsupport::HomeNet;
using Strings = std::vector<std::string>;

class ObserverReportTest : public CacheAnswerTest {
 protected:
  void SetUp() override {
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      if (event != EvHTPRequest::ReplyEvent::kEnded) return;
      const char* source = r.refused()              ? "refused"
                           : !r.answeredFromCache() ? "device"
                           : r.stretchFetched()     ? "cache+device"
                                                    : "cache";
      std::lock_guard<std::mutex> lock(mutex_);
      ended_.push_back(std::to_string(r.observedDevice()) + " " + methodName(r.observedMethod()) + " " +
                       r.observedPath() + " " + (r.observedAction().empty() ? "-" : r.observedAction()) + " " +
                       std::to_string(r.replyStatus()) + " " + source + " " + (r.replyComplete() ? "done" : "cut"));
      bytes_.push_back(r.replyBytes());
    });
    CacheAnswerTest::SetUp();
  }
  void TearDown() override {
    StelvaneProxy::setRequestObserver(nullptr);
    CacheAnswerTest::TearDown();
  }

  // The reports heard so far, once there are at least count.
  Strings ended(std::size_t count, std::vector<int64_t>* bytes = nullptr) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return ended_.size() >= count;
    }));
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes != nullptr) *bytes = bytes_;
    return ended_;
  }

  std::string raw(const std::string& head) {
    bool closed = false;
    return testsupport::exchangeUntilClose(proxy_->port(), head, &closed);
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(proxy_->port()) + "\r\n"; }

  std::mutex mutex_;
  Strings ended_;
  std::vector<int64_t> bytes_;
};

TEST_F(ObserverReportTest, EachExchangeEndsWithItsSourceAndWhetherItWentWhole) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile("/Disk1/r.bin", bytes));
  EXPECT_EQ(get("/Disk1/r.bin", {"-H", "Range: bytes=0-499"}).code, 206);
  settle();
  Reply mixed = get("/Disk1/r.bin");
  EXPECT_TRUE(mixed.body == bytes) << mixed.body.size();
  settle();
  Reply cached = get("/Disk1/r.bin?action=read");
  EXPECT_TRUE(cached.body == bytes) << cached.body.size();
  settle();
  EXPECT_EQ(get("/Disk1/new?action=mkdir").code, 200);
  raw("GET /Disk1/r.bin HTTP/1.1\r\n" + host() + "Sec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n");
  raw("POST /Disk1/w.bin?action=write&offset=0 HTTP/1.1\r\n" + host() + "Content-Length: 9000000\r\n\r\n");

  std::vector<int64_t> counts;
  EXPECT_EQ(ended(6, &counts), (Strings{"10 GET /Disk1/r.bin - 206 device done", "10 GET /Disk1/r.bin - 200 cache+device done",
                                        "10 GET /Disk1/r.bin read 200 cache done", "10 GET /Disk1/new mkdir 200 device done",
                                        "10 GET /Disk1/r.bin - 403 refused done",
                                        "10 POST /Disk1/w.bin write 413 refused done"}));
  EXPECT_EQ(counts[0], 500);
  EXPECT_EQ(counts[1], 1000);
  EXPECT_EQ(counts[2], 1000);
}

// A reader that goes away mid-transfer: the report says cut, with the bytes
// handed on so far, never done.
TEST_F(ObserverReportTest, ATransferCutByTheClientIsReportedCutWithItsBytes) {
  const int64_t size = 32 << 20;
  ASSERT_TRUE(dev().putFile("/Disk1/big.bin", HomeNet::patternBytes(0, static_cast<std::size_t>(size))));
  const int s = testsupport::connectLoopback(proxy_->port());
  ASSERT_GE(s, 0);
  const std::string request = "GET /Disk1/big.bin HTTP/1.1\r\n" + host() + "\r\n";
  ASSERT_EQ(send(s, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[16384];
  while (answer.find("\r\n\r\n") == std::string::npos || answer.size() < 100000) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(s);
  std::vector<int64_t> counts;
  EXPECT_EQ(ended(1, &counts), Strings{"10 GET /Disk1/big.bin - 200 device cut"});
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_GT(counts[0], 0);
  EXPECT_LT(counts[0], size);
}

}  // namespace
