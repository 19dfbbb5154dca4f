// TCP streams over the datagram tunnel to the simulated gateway, whose
// kernel terminates them in a network namespace: plain, sealed in records
// and plain again without a key; control datagrams and channels.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <mutex>

#include "net/Connection.h"
#include "net/ConnectionEventHandler.h"
#include "support/datagram_tunnel.h"
#include "support/gateway_datagram.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"

namespace {

using testsupport::DatagramCounters;
using testsupport::DatagramGatewayOptions;

// Collects one stream: its bytes and how it ended.
class Stream : public ConnectionEventHandler {
 public:
  void error(std::string text) override { end("error:" + text); }
  void disconnected() override { end("disconnected"); }
  void connected() override {}
  void dataReceived(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.append(data, static_cast<std::size_t>(length));
  }
  bool waitEnd(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return !ending_.empty(); });
  }
  std::string data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  std::string ending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_;
  }

 private:
  void end(const std::string& how) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_.empty()) ending_ = how;
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string data_;
  std::string ending_;
};

class TcpOverDatagramsTest : public LoopTest {
 protected:
  void startGateway(const DatagramGatewayOptions& options) {
    ASSERT_TRUE(gateway_.start(options)) << gateway_.output();
    testsupport::DatagramEndpoint e = gateway_.endpoint();
    testsupport::DatagramTunnelSettings settings;
    settings.version = options.version;
    settings.peerKey = e.publicKey;
    settings.portRangeStart = e.portRangeStart;
    settings.portRangeEnd = e.portRangeEnd;
    settings.deviceType = e.deviceType;
    settings.lanAddress = e.lanAddress;
    tunnel_ = testsupport::openDatagramTunnel(e.host, e.port, settings, &path_);
    ASSERT_TRUE(tunnel_);
    if (tunnel_->encrypting()) {
      ASSERT_TRUE(gateway_.setClientPublicKey(
          std::string(reinterpret_cast<const char*>(tunnel_->publicKey()), 32)));
    }
  }
  void TearDown() override {
    if (tunnel_) {
      tunnel_->close();
      std::weak_ptr<TunnelViaICEDatagrams> weak = tunnel_;
      tunnel_.reset();
      EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    }
    gateway_.stop();
    LoopTest::TearDown();
  }

  // One request on a new stream; the answer's bytes up to the peer's close.
  std::string exchange(const std::string& host, int port, const std::string& request,
                       std::string* ending = nullptr) {
    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel_);
    c->setEventHandler(stream);
    c->connect(host, std::to_string(port), 0);
    c->write(request.data(), static_cast<int>(request.size()));
    EXPECT_TRUE(stream->waitEnd(std::chrono::seconds(120)));
    if (ending != nullptr) *ending = stream->ending();
    c->close();
    return stream->data();
  }

  static std::string bodyOf(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? std::string("<no head>") : answer.substr(head + 4);
  }

  testsupport::GatewayDatagram gateway_;
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel_;
  std::shared_ptr<testsupport::UdpDatagramPath> path_;
};

TEST_F(TcpOverDatagramsTest, DownloadsAndVerifyArriveWholeInEveryMode) {
  struct Case {
    const char* version;
    bool keyPresent;
    bool sealed;
  };
  for (Case k : {Case{"2.9", true, false}, Case{"3.5", true, true}, Case{"3.5", false, false}}) {
    SCOPED_TRACE(std::string(k.version) + (k.keyPresent ? " key" : " no key"));
    DatagramGatewayOptions options;
    options.version = k.version;
    options.keyPresent = k.keyPresent;
    startGateway(options);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(tunnel_->encrypting(), k.sealed);
    testsupport::DatagramDevice device = gateway_.devices().at(0);
    std::string ending;
    std::string answer = exchange(device.address, device.port,
                                  "GET /bytes/1024 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n", &ending);
    EXPECT_EQ(ending, "disconnected");
    EXPECT_EQ(bodyOf(answer), testsupport::HomeNet::patternBytes(0, 1024));
    answer = exchange("127.0.0.1", gateway_.endpoint().verifyPort,
                      "GET /verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(bodyOf(answer), "OK");
    DatagramCounters c = gateway_.counters();
    EXPECT_EQ(c.recordsOpened > 0, k.sealed);
    EXPECT_EQ(c.recordsDropped, 0u);
    EXPECT_EQ(c.plainDropped, 0u);
    ASSERT_FALSE(c.syns.empty());
    EXPECT_EQ(c.syns[0].mss, 1414);
    EXPECT_EQ(c.syns[0].windowScale, 4);
    tunnel_->close();
    tunnel_.reset();
    gateway_.stop();
  }
}

TEST_F(TcpOverDatagramsTest, FiftyMegabytesDownAndUpArriveWholeSealed) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(tunnel_->encrypting());
  testsupport::DatagramDevice device = gateway_.devices().at(0);
  const std::size_t size = 50u << 20;
  std::string answer = exchange(device.address, device.port,
                                "GET /bytes/" + std::to_string(size) + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(bodyOf(answer) == testsupport::HomeNet::patternBytes(0, size)) << answer.size();
  std::string upload = testsupport::HomeNet::patternBytes(7, size);
  answer = exchange(device.address, device.port,
                    "POST /echo HTTP/1.1\r\nHost: d\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(size) + "\r\n\r\n" + upload);
  EXPECT_TRUE(bodyOf(answer) == upload) << answer.size();
}

TEST_F(TcpOverDatagramsTest, KeepAliveIsAnsweredPlainAndTeardownSendsCloseNotice) {
  DatagramGatewayOptions options;
  options.keepAliveMs = 200;
  startGateway(options);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(tunnel_->encrypting());
  // The gateway speaks only to a client it has heard.
  const std::uint8_t hello[] = {'h', 'i'};
  tunnel_->sendOnChannel(1, hello, sizeof(hello));
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.keepAlivesReceived >= 2; }));
  DatagramCounters c = gateway_.counters();
  EXPECT_EQ(c.malformedDropped, 0u);
  EXPECT_EQ(c.recordsDropped, 0u);
  tunnel_->close();
  EXPECT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.closeNoticesReceived == 1; }));
}

TEST_F(TcpOverDatagramsTest, ChannelsEchoAndIdsAreReusedUntilExhausted) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  std::mutex mutex;
  std::map<std::uint8_t, std::string> echoed;
  auto handler = [&](std::uint8_t id, const std::uint8_t* data, unsigned length) {
    std::lock_guard<std::mutex> lock(mutex);
    echoed[id].assign(reinterpret_cast<const char*>(data), length);
  };
  std::vector<std::uint8_t> ids;
  for (int i = 0; i < 251; ++i) ids.push_back(tunnel_->registerChannel(handler));
  for (int i = 0; i < 251; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
  EXPECT_EQ(tunnel_->registerChannel(handler), 0);  // the 252nd
  tunnel_->unregisterChannel(7);
  EXPECT_EQ(tunnel_->registerChannel(handler), 7);
  for (std::uint8_t id : {std::uint8_t(1), std::uint8_t(7), std::uint8_t(251)}) {
    std::string payload = "channel " + std::to_string(id);
    tunnel_->sendOnChannel(id, reinterpret_cast<const std::uint8_t*>(payload.data()),
                           static_cast<unsigned>(payload.size()));
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return echoed.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(echoed[1], "channel 1");
  EXPECT_EQ(echoed[7], "channel 7");
  EXPECT_EQ(echoed[251], "channel 251");
}

}  // namespace
