// Streams through the ICE tunnel reach what the client's stack opened at
// the gateway's end: a camera's RTSP server by its address and port, the
// storage device and its file service as ever; a destination that is none
// of the gateway's is reset at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ice/tcp_stream_fixture.h"
#include "core/ice_tunnel/ice_fixture.h"
#include "support/homenet.h"
#include "support/privilege.h"
#include "support/rtsp_camera.h"
#include "core/tunnel/TunnelRegistry.h"

using testsupport::HomeNet;
using testsupport::IceHomeNetOptions;
using testsupport::RtspCamera;

namespace {

class IceStreamTest : public IceTest {
 protected:
  void SetUp() override {
    IceTest::SetUp();
    SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
    std::string error;
    ASSERT_TRUE(camera_.start(&error)) << error;
    IceHomeNetOptions options;
    options.gateways = {gateway(1, "3.5")};
    options.gateways[0].cameraRtspPort = camera_.port();
    options.turn = false;
    startNet(options);
    loadConfiguration();
    tunnel_ = std::dynamic_pointer_cast<TunnelViaICE>(TunnelRegistry::instance().Create(
        "TunnelViaICE", config_, config_->getGatewayClient(1), events_));
    ASSERT_TRUE(tunnel_);
    tunnel_->connect();
    ASSERT_TRUE(eventually([&] { return events_->events() == std::vector<std::string>{"established"}; }))
        << testing::PrintToString(events_->events()) << net_.output();
  }
  void TearDown() override {
    for (auto& c : connections_) c->close();
    connections_.clear();
    if (tunnel_) tunnel_->close();
    tunnel_.reset();
    IceTest::TearDown();
  }
  // A stream to host:port through the tunnel carrying request; the stream
  // collects what comes back.
  std::shared_ptr<Stream> open(const std::string& host, int port, const std::string& request) {
    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel_);
    c->setEventHandler(stream);
    c->connect(host, std::to_string(port), 0);
    if (!request.empty()) c->write(request.data(), static_cast<int>(request.size()));
    connections_.push_back(c);
    return stream;
  }
  static bool has(const std::shared_ptr<Stream>& stream, const std::string& text) {
    return stream->data().find(text) != std::string::npos;
  }

  RtspCamera camera_;
  std::shared_ptr<IceEvents> events_ = std::make_shared<IceEvents>();
  std::shared_ptr<TunnelViaICE> tunnel_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

// OPTIONS, then DESCRIBE on the same stream, as a reader begins a session
// with the camera's RTSP server at the address and port it named.
TEST_F(IceStreamTest, RtspReachesTheCamerasServer) {
  const std::string url = camera_.url(RtspCamera::kH264Low);
  std::shared_ptr<Stream> rtsp = open("127.0.0.1", camera_.port(), "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return has(rtsp, "\r\n\r\n") || rtsp->ended(); }, std::chrono::seconds(60)))
      << net_.output();
  ASSERT_EQ(rtsp->data().rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << rtsp->data() << rtsp->ending();
  EXPECT_TRUE(has(rtsp, "DESCRIBE")) << rtsp->data();

  const std::string describe = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n";
  connections_.back()->write(describe.data(), static_cast<int>(describe.size()));
  ASSERT_TRUE(waitUntil([&] { return has(rtsp, "m=video") || rtsp->ended(); }, std::chrono::seconds(60)))
      << rtsp->data() << rtsp->ending();
  const std::string answer = rtsp->data().substr(rtsp->data().find("RTSP/1.0", 1));
  EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << answer;
  EXPECT_TRUE(has(rtsp, "H264")) << answer;
  EXPECT_FALSE(rtsp->ended()) << rtsp->ending();
}

// The storage device at its port and its file service on the gateway's
// 4080 keep answering beside the camera.
TEST_F(IceStreamTest, StorageDeviceAndFileServiceStillAnswer) {
  struct Case {
    const char* name;
    int port;
    const char* cookie;
  };
  const Case cases[] = {
      {"device port", net_.homeNet().device(net_.deviceOf(1)).port, ""},
      {"file service", 4080, "Cookie: SERVICE=STEL\r\n"},
  };
  const std::string body = HomeNet::patternBytes(0, 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Stream> s = open("127.0.0.1", c.port,
                                     std::string("GET /bytes/5000 HTTP/1.1\r\nHost: d\r\n") + c.cookie +
                                         "Connection: close\r\n\r\n");
    ASSERT_TRUE(s->waitEnd(std::chrono::seconds(60)));
    EXPECT_EQ(s->data().rfind("HTTP/1.1 200", 0), 0u) << s->data().substr(0, 200);
    EXPECT_TRUE(has(s, body));
  }
}

// A stream to an address that is none of the gateway's devices is reset
// at once: the gateway opens nothing toward it.
TEST_F(IceStreamTest, OtherDestinationsAreReset) {
  const std::string options = "OPTIONS " + camera_.url(RtspCamera::kH264Low) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const char* hosts[] = {"192.0.2.7", "10.0.0.1"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    std::shared_ptr<Stream> s = open(host, camera_.port(), options);
    ASSERT_TRUE(s->waitEnd(std::chrono::seconds(60)));
    EXPECT_EQ(s->ending(), "error:Connection reset.");
    EXPECT_EQ(s->data(), "");
  }
  std::vector<testsupport::IceSessionInfo> sessions = net_.sessions(1);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].counters.segmentsRefused, 2u) << "one reset for each SYN";
  EXPECT_EQ(sessions[0].counters.streamsAccepted, 1u) << "the verification's alone";
  // The tunnel carries the camera's stream after them.
  std::shared_ptr<Stream> rtsp = open("127.0.0.1", camera_.port(), options);
  ASSERT_TRUE(waitUntil([&] { return has(rtsp, "\r\n\r\n") || rtsp->ended(); }, std::chrono::seconds(60)));
  EXPECT_EQ(rtsp->data().rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << rtsp->data() << rtsp->ending();
}

}  // namespace
