// Transports per tunnel: reuse of one connection per device, at most four
// idle transports per device, and sessions that end without giving their
// transport back (cancelled while streaming) leave the active map; a closed
// tunnel lets its connections go.
#include <gtest/gtest.h>

#include "core/tunnel/tunnel_fixture.h"
#include "core/net/ConnectionLibeventSecureSocket.h"
#include "core/net/ConnectionLibeventSocket.h"
#include "core/registry/exception.h"
#include "support/scripted_server.h"
#include "core/tunnel/TunnelHTTPSessions.h"
#include "core/tunnel/TunnelViaDirect.h"
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"

namespace {

using testsupport::makeReply;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Runs direct tunnels against a scripted server that plays the device, and counts transports on
// both sides: idle and active in the tunnel, opened and closed at the server.
class SessionsTest : public TunnelTest {
 protected:
  std::shared_ptr<TunnelViaDirect> direct() {
    // The forward and relay ports are all 0, since a direct tunnel connects to the host and port
    // in the request's own URL.
    return std::dynamic_pointer_cast<TunnelViaDirect>(
        make("TunnelViaDirect", testsupport::makeGateway(7, "3.2", 0, false, 0, 0)));
  }
  // Idle transports are counted per host and port, without the scheme, so this text has to match
  // the address in device.url().
  static std::string key(const ScriptedServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }
};

// The connections a tunnel makes for its transports (HTTPRoute) are of the
// scheme's kind and run over that tunnel.
TEST_F(SessionsTest, NewConnectionIsTheSchemesKindOverTheTunnel) {
  auto tunnel = direct();
  struct Case {
    const char* scheme;
    bool onSocket;  // a libevent socket, TLS or not
    bool secure;
    bool overIce;
  };
  // The https row expects both socket flags: the secure connection also counts as a
  // ConnectionLibeventSocket, so the first cast alone would not tell TLS from plain.
  const Case cases[] = {{"http", true, false, false},
                        {"https", true, true, false},
                        {"ice", false, false, true}};
  for (const Case& c : cases) {
    std::shared_ptr<Connection> made = tunnel->newConnection(c.scheme);
    ASSERT_TRUE(made) << c.scheme;
    EXPECT_EQ(made->getTunnel(), tunnel) << c.scheme;
    EXPECT_EQ(dynamic_cast<ConnectionLibeventSocket*>(made.get()) != nullptr, c.onSocket) << c.scheme;
    EXPECT_EQ(dynamic_cast<ConnectionLibeventSecureSocket*>(made.get()) != nullptr, c.secure) << c.scheme;
    EXPECT_EQ(dynamic_cast<ConnectionTCPOverUDP*>(made.get()) != nullptr, c.overIce) << c.scheme;
  }
  // An unknown scheme throws instead of giving a null connection, so callers cannot rely on a null
  // check for it.
  EXPECT_THROW(tunnel->newConnection("gopher"), papa::unregistered_creator);
}

TEST_F(SessionsTest, ConsecutiveRequestsToOneDeviceReuseOneConnection) {
  ScriptedServer device({makeReply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
  ASSERT_TRUE(device.start());
  auto tunnel = direct();
  for (int i = 0; i < 3; ++i) {
    auto client = fetch(tunnel, device.url("/x"));
    EXPECT_FALSE(client->hasError());
    EXPECT_EQ(client->getBody(), "abc");
  }
  EXPECT_EQ(device.connections(), 1);
  // The client may be called back before its transport is back among the idle ones, so this waits.
  // The active count is read only afterwards, when the move is over.
  EXPECT_TRUE(eventually([&] { return tunnel->sessions().idleCount(key(device)) == 1; }));
  EXPECT_EQ(tunnel->sessions().activeCount(), 0u);
}

TEST_F(SessionsTest, AtMostFourIdleTransportsPerDevice) {
  ScriptedReply slow;
  slow.prefix = "HTTP/1.1 200 OK\r\n";
  slow.bytes = "Content-Length: 1\r\n\r\nz";
  slow.pause = std::chrono::milliseconds(300);  // all five are in flight together
  ScriptedServer device({slow});
  ASSERT_TRUE(device.start());
  auto tunnel = direct();
  std::atomic<int> done{0};
  std::vector<std::shared_ptr<HTTPClient>> clients;
  // Sent without waiting in between: fetch would let each request finish and the next one reuse
  // its connection, and there would never be five transports to give back.
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_shared<HTTPClient>([&done](std::shared_ptr<HTTPClient>) { ++done; }, false));
    clients.back()->sendViaTunnel(std::make_shared<HTTPRequest>(device.url("/x"), 0), tunnel);
  }
  ASSERT_TRUE(eventually([&] { return done.load() == 5; }));
  EXPECT_EQ(device.connections(), 5);
  // Transports may still be on their way back when the last callback has run; idle ones are
  // counted only once none is active.
  ASSERT_TRUE(eventually([&] { return tunnel->sessions().activeCount() == 0; }));
  EXPECT_EQ(tunnel->sessions().idleCount(key(device)), TunnelHTTPSessions::kIdleLimit + 1);
}

TEST_F(SessionsTest, CancelledStreamLeavesTheActiveMap) {
  ScriptedReply endless;
  // One chunk of three bytes without the closing zero-length chunk, on a connection the server
  // holds open: the answer never completes, so only cancel can end the session.
  endless.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
  endless.after = ScriptedReply::After::kHold;
  ScriptedServer device({endless});
  ASSERT_TRUE(device.start());
  auto tunnel = direct();
  for (int round = 0; round < 3; ++round) {
    // The callback refers to this local, so the round must not end before the client is cancelled
    // and its session has left the active map.
    std::atomic<bool> piece{false};
    // With true the client is called back for a piece of the body, while the answer is still
    // incomplete.
    auto client = std::make_shared<HTTPClient>([&piece](std::shared_ptr<HTTPClient>) { piece = true; }, true);
    client->sendViaTunnel(std::make_shared<HTTPRequest>(device.url("/s"), 0), tunnel);
    ASSERT_TRUE(eventually([&] { return piece.load(); }));
    EXPECT_EQ(tunnel->sessions().activeCount(), 1u);
    client->cancel();
    ASSERT_TRUE(eventually([&] { return tunnel->sessions().activeCount() == 0; }));
  }
  // A transport cancelled in the middle of an answer must not be reused, as the rest of that
  // answer could be read as the reply to the next request. The three rounds therefore end with
  // three closed connections and no idle one.
  EXPECT_EQ(tunnel->sessions().idleCount(key(device)), 0u);
  EXPECT_TRUE(eventually([&] { return device.closedByClient() == 3; }));
}

TEST_F(SessionsTest, ClosedTunnelKeepsNoConnection) {
  ScriptedReply slow;
  slow.prefix = "HTTP/1.1 200 OK\r\n";
  slow.bytes = "Content-Length: 1\r\n\r\nz";
  slow.pause = std::chrono::milliseconds(300);
  // The replies are used in order: the immediate one answers /idle, the slow one answers /late on
  // the second tunnel.
  ScriptedServer device({makeReply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"), slow});
  ASSERT_TRUE(device.start());
  auto tunnel = direct();
  EXPECT_EQ(fetch(tunnel, device.url("/idle"))->getBody(), "a");
  ASSERT_TRUE(eventually([&] { return tunnel->sessions().idleCount(key(device)) == 1; }));
  tunnel->close();
  EXPECT_EQ(tunnel->sessions().idleCount(key(device)), 0u);
  EXPECT_TRUE(eventually([&] { return device.closedByClient() == 1; }));

  // A session in flight when its tunnel closes ends, then lets go too.
  auto second = direct();
  std::atomic<bool> done{false};
  auto client = std::make_shared<HTTPClient>([&done](std::shared_ptr<HTTPClient>) { done = true; }, false);
  client->sendViaTunnel(std::make_shared<HTTPRequest>(device.url("/late"), 0), second);
  // Closing follows the send directly, with no wait for the request to reach the server. A session
  // accepted before the close must still deliver its full answer.
  second->close();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_FALSE(client->hasError());
  EXPECT_EQ(client->getBody(), "z");
  // The finished transport finds its tunnel closed, so it is dropped instead of being kept as
  // idle; the server sees that as its second closed connection.
  EXPECT_EQ(second->sessions().idleCount(key(device)), 0u);
  EXPECT_TRUE(eventually([&] { return device.closedByClient() == 2; }));
  // One connection for each tunnel: idle transports belong to a tunnel and are not shared between
  // tunnels to the same device.
  EXPECT_EQ(device.connections(), 2);
}

}  // namespace
