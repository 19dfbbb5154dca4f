// TCP streams over the datagram tunnel to the simulated gateway, whose
// kernel terminates them in a network namespace: plain, sealed in records
// and plain again without a key; control datagrams and channels.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "core/ice/tcp_stream_fixture.h"

namespace {

using testsupport::DatagramCounters;
using testsupport::DatagramGatewayOptions;

// Each round builds a fresh gateway and tunnel, fetches from the device and from the gateway's own
// verify port, then compares the gateway's counters with the expected mode. The table shows that a
// key alone does not turn sealing on: version 2.9 with a key stays plain, 3.5 with one seals, and
// 3.5 without one is plain.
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
    testsupport::DatagramDevice device = gateway().devices().at(0);
    std::string ending;
    // "Connection: close" matters: exchange() returns only once the stream has ended, and here
    // that comes from the peer closing after its answer.
    std::string answer = exchange(device.address, device.port,
                                  "GET /bytes/1024 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n", &ending);
    EXPECT_EQ(ending, "disconnected");
    EXPECT_EQ(bodyOf(answer), testsupport::HomeNet::patternBytes(0, 1024));
    answer = exchange("127.0.0.1", gateway().endpoint().verifyPort,
                      "GET /verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(bodyOf(answer), "OK");
    DatagramCounters c = gateway().counters();
    // Checks both directions: a sealed round must have opened at least one record, a plain round
    // none at all.
    EXPECT_EQ(c.recordsOpened > 0, k.sealed);
    EXPECT_EQ(c.recordsDropped, 0u);
    EXPECT_EQ(c.plainDropped, 0u);
    // Guards the indexing below, which would be undefined on an empty list.
    ASSERT_FALSE(c.syns.empty());
    // The same MSS is expected in all three rounds, sealed or not. A window scale of 4 multiplies
    // the 16-bit window field by 16, so up to 65535 * 16 = 1048560 bytes can be advertised.
    EXPECT_EQ(c.syns[0].mss, 1414);
    EXPECT_EQ(c.syns[0].windowScale, 4);
    // Drop the fixture's copies first, or stop() would wait in vain for the tunnel to be released.
    tunnel_.reset();
    path_.reset();
    EXPECT_TRUE(main_.stop());
  }
}

TEST_F(TcpOverDatagramsTest, FiftyMegabytesDownAndUpArriveWholeSealedAndPlain) {
  // Whole windows in flight each way for many round trips, in records and
  // in plain segments.
  for (bool keyPresent : {true, false}) {
    SCOPED_TRACE(keyPresent ? "sealed" : "plain");
    startGateway(keyPresent);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(tunnel_->encrypting(), keyPresent);
    testsupport::DatagramDevice device = gateway().devices().at(0);
    const std::size_t size = 50u << 20;
    std::string answer = exchange(device.address, device.port,
                                  "GET /bytes/" + std::to_string(size) + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
    // Compared inside EXPECT_TRUE so that a failure prints the length received and not two strings
    // of 50 MiB.
    EXPECT_TRUE(bodyOf(answer) == testsupport::HomeNet::patternBytes(0, size)) << answer.size();
    // A different first argument from the download's 0 gives the upload its own expected bytes.
    std::string upload = testsupport::HomeNet::patternBytes(7, size);
    // /echo sends the body back, so this one request carries 52428800 bytes each way, and a match
    // vouches for both directions.
    answer = exchange(device.address, device.port,
                      "POST /echo HTTP/1.1\r\nHost: d\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(size) + "\r\n\r\n" + upload);
    EXPECT_TRUE(bodyOf(answer) == upload) << answer.size();
    tunnel_.reset();
    path_.reset();
    EXPECT_TRUE(main_.stop());
  }
}

TEST_F(TcpOverDatagramsTest, KeepAliveIsAnsweredPlainAndTeardownSendsCloseNotice) {
  DatagramGatewayOptions options;
  options.keepAliveMs = 200;
  startGateway(options);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(tunnel_->encrypting());
  // The gateway speaks only to a client it has heard.
  const std::uint8_t hello[] = {'h', 'i'};
  // No handler is registered for channel 1 here; the datagram serves only to make the client known
  // to the gateway.
  tunnel_->sendOnChannel(1, hello, sizeof(hello));
  // Waiting for two rather than one shows that the tunnel goes on answering after the first.
  ASSERT_TRUE(gateway().waitFor([](const DatagramCounters& c) { return c.keepAlivesReceived >= 2; }));
  DatagramCounters c = gateway().counters();
  EXPECT_EQ(c.malformedDropped, 0u);
  EXPECT_EQ(c.recordsDropped, 0u);
  // Closed directly so that the notice can be seen while the gateway still runs. TearDown closes
  // the same tunnel again through main_.stop(), so close() has to tolerate a second call.
  tunnel_->close();
  EXPECT_TRUE(gateway().waitFor([](const DatagramCounters& c) { return c.closeNoticesReceived == 1; }));
}

TEST_F(TcpOverDatagramsTest, ChannelsEchoAndIdsAreReusedUntilExhausted) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  std::mutex mutex;
  std::map<std::uint8_t, std::string> echoed;
  // The handler and the test body share echoed, so both take the mutex. Keying by id lets the test
  // see which channel each payload came back on.
  auto handler = [&](std::uint8_t id, const std::uint8_t* data, unsigned length) {
    std::lock_guard<std::mutex> lock(mutex);
    echoed[id].assign(reinterpret_cast<const char*>(data), length);
  };
  std::vector<std::uint8_t> ids;
  for (int i = 0; i < 251; ++i) ids.push_back(tunnel_->registerChannel(handler));
  for (int i = 0; i < 251; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], i + 1);
  // 0 reports that no id is free, which is why valid ids start at 1 and end at 251.
  EXPECT_EQ(tunnel_->registerChannel(handler), 0);  // the 252nd
  tunnel_->unregisterChannel(7);
  // With all the other ids still held, 7 is the only one that can be given out.
  EXPECT_EQ(tunnel_->registerChannel(handler), 7);
  // The lowest id, the reused one and the highest.
  for (std::uint8_t id : {std::uint8_t(1), std::uint8_t(7), std::uint8_t(251)}) {
    std::string payload = "channel " + std::to_string(id);
    tunnel_->sendOnChannel(id, reinterpret_cast<const std::uint8_t*>(payload.data()),
                           static_cast<unsigned>(payload.size()));
  }
  // The map holds one entry per id, so a size of 3 means that all three channels have answered, in
  // whatever order.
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
