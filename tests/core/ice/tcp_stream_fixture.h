// Shared by the tests of TCP over the datagram tunnel: a stream collector
// and a fixture that starts a simulated gateway, opens the client's tunnel
// to it over a UDP socket pair and runs requests on streams through it.
#ifndef TESTS_CORE_ICE_TCP_STREAM_FIXTURE_H_
#define TESTS_CORE_ICE_TCP_STREAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/net/Connection.h"
#include "core/net/ConnectionEventHandler.h"
#include "support/datagram_tunnel.h"
#include "support/gateway_datagram.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"
#include "support/privilege.h"

// Collects one stream: its bytes and how it ended.
class Stream : public ConnectionEventHandler {
 public:
  using Complete = std::function<bool(const std::string&)>;

  // Closes connection, ending "answered", as soon as complete holds for the
  // bytes received (as an HTTP client closes a connection it keeps no
  // longer, so this side waits out TIME-WAIT).
  void closeWhen(Complete complete, const std::shared_ptr<Connection>& connection) {
    complete_ = std::move(complete);
    connection_ = connection;
  }
  void error(std::string text) override { end("error:" + text); }
  void disconnected() override { end("disconnected"); }
  void connected() override {}
  void dataReceived(const char* data, int length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      data_.append(data, static_cast<std::size_t>(length));
      if (!complete_ || !ending_.empty() || !complete_(data_)) return;
    }
    if (auto c = connection_.lock()) c->close();
    end("answered");
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ending_.empty();
  }
  bool waitEnd(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return !ending_.empty(); });
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size();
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
  Complete complete_;
  std::weak_ptr<Connection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string data_;
  std::string ending_;
};

// Polls until pred holds or the bound passes.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Opens count streams through tunnel at once, each sending request; waits
// until every one ended (within bound) and counts the endings ("answered"
// for each whole answer, "unended" for those still running at the bound).
inline std::map<std::string, int> burst(const std::shared_ptr<Tunnel>& tunnel, const std::string& host,
                                        int port, const std::string& request, const Stream::Complete& complete,
                                        int count, std::chrono::seconds bound) {
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<std::shared_ptr<Connection>> connections;
  for (int i = 0; i < count; ++i) {
    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel);
    stream->closeWhen(complete, c);
    c->setEventHandler(stream);
    c->connect(host, std::to_string(port), 0);
    c->write(request.data(), static_cast<int>(request.size()));
    streams.push_back(stream);
    connections.push_back(c);
  }
  waitUntil([&] {
    return std::all_of(streams.begin(), streams.end(), [](const std::shared_ptr<Stream>& s) { return s->ended(); });
  }, bound);
  std::map<std::string, int> endings;
  for (const auto& s : streams) ++endings[s->ended() ? s->ending() : "unended"];
  for (const auto& c : connections) c->close();
  return endings;
}

// One gateway and the client's tunnel to it.
struct GatewayTunnel {
  testsupport::GatewayDatagram gateway;
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel;
  std::shared_ptr<testsupport::UdpDatagramPath> path;

  void start(const testsupport::DatagramGatewayOptions& options) {
    ASSERT_TRUE(gateway.start(options)) << gateway.output();
    tunnel = testsupport::openTunnelToGateway(gateway, options.version, &path);
    ASSERT_TRUE(tunnel);
  }
  // Closes the tunnel; false when it was not released in time.
  bool stop() {
    bool released = true;
    if (tunnel) {
      tunnel->close();
      std::weak_ptr<TunnelViaICEDatagrams> weak = tunnel;
      tunnel.reset();
      released = waitUntil([&] { return weak.expired(); });
    }
    path.reset();
    gateway.stop();
    return released;
  }
  // A request on a new stream through this tunnel; the stream collects.
  std::shared_ptr<Connection> open(const std::shared_ptr<Stream>& stream, const std::string& host,
                                   int port, const std::string& request) {
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel);
    c->setEventHandler(stream);
    c->connect(host, std::to_string(port), 0);
    if (!request.empty()) c->write(request.data(), static_cast<int>(request.size()));
    return c;
  }
};

class TcpOverDatagramsTest : public LoopTest {
 protected:
  // The gateway's kernel runs in a namespace with a TUN device.
  void SetUp() override {
    LoopTest::SetUp();
    SKIP_WITHOUT_TUN();
  }
  void startGateway(const testsupport::DatagramGatewayOptions& options) {
    main_.start(options);
    tunnel_ = main_.tunnel;
    path_ = main_.path;
  }
  // A gateway with its key (the tunnel seals records) or without.
  void startGateway(bool keyPresent) {
    testsupport::DatagramGatewayOptions options;
    options.keyPresent = keyPresent;
    startGateway(options);
  }
  void TearDown() override {
    tunnel_.reset();
    path_.reset();
    EXPECT_TRUE(main_.stop());
    LoopTest::TearDown();
  }
  testsupport::GatewayDatagram& gateway() { return main_.gateway; }

  // One request on a new stream; the answer's bytes up to the peer's close.
  std::string exchange(const std::string& host, int port, const std::string& request,
                       std::string* ending = nullptr,
                       std::chrono::seconds bound = std::chrono::seconds(120)) {
    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Connection> c = main_.open(stream, host, port, request);
    EXPECT_TRUE(stream->waitEnd(bound));
    if (ending != nullptr) *ending = stream->ending();
    c->close();
    return stream->data();
  }

  static std::string bodyOf(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? std::string("<no head>") : answer.substr(head + 4);
  }
  static std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n";
  }
  static std::string post(const std::string& body) {
    return "POST /echo HTTP/1.1\r\nHost: d\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  GatewayTunnel main_;
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel_;
  std::shared_ptr<testsupport::UdpDatagramPath> path_;
};

#endif  // TESTS_CORE_ICE_TCP_STREAM_FIXTURE_H_
