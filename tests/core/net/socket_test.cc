/*
 * Runs connections made by registry key over real sockets on this machine, or toward addresses
 * that must fail, and compares what the attached handler recorded. A test attaches the handler
 * before connect(), blocks until an event or some data has come in, and then checks the whole
 * event list, so a missing event and a surplus one both fail. The network work runs on a loop
 * thread while the test body waits on its own thread. Closing from our side adds no event, whereas
 * a failure or an ending by the peer adds one. Lifetime tests keep a weak_ptr to see when the
 * object is really gone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/net/connection_fixture.h"
#include "core/net/ConnectionLibeventSocket.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "support/abrupt_server.h"
#include "support/child_descriptors.h"
#include "support/peer_process.h"
#include "support/socat_server.h"

namespace {

using testsupport::AbruptMode;
using testsupport::AbruptServer;
using testsupport::SocatMode;
using testsupport::SocatServer;

// Makes test bytes in which a swapped or lost block shows. i * 31 alone would repeat every 256
// bytes; the slow term i / 257 shifts each later stretch, so byte 1 is 31 but byte 257 is 32. Two
// neighbouring blocks of 16384 bytes differ as well.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 257) & 0xff);
  return s;
}

// A listening socket on 127.0.0.1 that accepts one connection, so a test
// can watch what the far end sees.
class OneShotListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname() reads the
  // choice back. Because listen() has already run, a client can finish its handshake before
  // accept() is called.
  OneShotListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  // Closes both descriptors, so the peer socket returned by accept() is valid only while the
  // listener lives and must not be closed by the test.
  ~OneShotListener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Accepts and returns the peer socket, reads time out after 20 s.
  int accept() {
    // Blocks without a limit until a client is there; the timeout set below covers reads only.
    // Call it once per listener, since peer_ has room for one descriptor.
    peer_ = ::accept(fd_, nullptr, nullptr);
    timeval tv{20, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return peer_;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

struct EchoCase {
  const char* key;
  const char* host;
};

class EchoByKey : public ConnectionTest, public ::testing::WithParamInterface<EchoCase> {};

// The message has 12 bytes and the echo brings back the same 12, so the traffic total must rise by
// 24. The starting value is read before the write, which keeps earlier traffic out of the
// difference.
TEST_P(EchoByKey, EchoesBothWaysAndCountsTheBytesMoved) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make(GetParam().key);
  EXPECT_TRUE(connection->isRegularSocket());
  auto handler = attachHandler(connection);

  connection->connect(GetParam().host, std::to_string(echo.port()), 2048);
  ASSERT_TRUE(handler->waitForEvent("connected")) << echo.log();
  std::uint64_t before = env_->getTrafficTotal();
  const std::string message = "hello, echo\n";
  connection->write(message.data(), static_cast<int>(message.size()));
  ASSERT_TRUE(handler->waitForData(message.size()));
  EXPECT_EQ(handler->data(), message);
  EXPECT_EQ(env_->getTrafficTotal() - before, 2 * message.size());

  connection->close();
  settle();
  // Checked after settle() so that an event caused by our own close() would have shown up; only
  // the first "connected" may be there.
  EXPECT_EQ(handler->events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(handler->offLoopCalls(), 0);
}

// "https" without a handshake is a plain TCP stream; "localhost" is looked
// up off the loop thread.
INSTANTIATE_TEST_SUITE_P(Keys, EchoByKey,
                         ::testing::Values(EchoCase{"http", "127.0.0.1"},
                                           EchoCase{"telnet", "localhost"},
                                           EchoCase{"ConnectionLibeventSocket", "127.0.0.1"},
                                           EchoCase{"https", "localhost"}),
                         [](const ::testing::TestParamInfo<EchoCase>& info) {
                           // Builds names such as "http_byAddress" and "telnet_byName". The first
                           // letter is enough to tell "localhost" from a numeric address, and the
                           // names must stay unique within the suite.
                           return std::string(info.param.key) + "_" +
                                  (info.param.host[0] == 'l' ? "byName" : "byAddress");
                         });

// 102400 bytes cannot fit into six pieces of 16384, so the echo has to come in at least seven. The
// sum of the pieces must equal the payload, which rules out gaps and repeats in the reported
// sizes.
TEST_F(ConnectionTest, BurstOf100KiBArrivesInOrderInPiecesOfAtMost16384) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  const std::string payload = pattern(100 * 1024);
  std::weak_ptr<Connection> weak = connection;
  // Set before connect() so that "connected" cannot be missed. The hook holds the connection
  // weakly and so does not keep it alive, but it refers to payload directly, which must therefore
  // outlive the transfer.
  handler->setHook([weak, &payload](const std::string& event) {
    std::shared_ptr<Connection> c = weak.lock();
    if (c && event == "connected") c->write(payload.data(), static_cast<int>(payload.size()));
  });

  connection->connect("127.0.0.1", std::to_string(echo.port()), 2048);
  ASSERT_TRUE(handler->waitForData(payload.size())) << handler->data().size();
  // Compared as a plain bool, so a mismatch does not print 100 KiB twice.
  EXPECT_TRUE(handler->data() == payload);
  std::size_t total = 0;
  for (int piece : handler->pieces()) {
    EXPECT_GT(piece, 0);
    EXPECT_LE(piece, 16384);
    total += static_cast<std::size_t>(piece);
  }
  EXPECT_EQ(total, payload.size());
  connection->close();
}

TEST_F(ConnectionTest, RefusedPortGivesExactlyOneSocketError) {
  int port = testsupport::pickFreePort(SOCK_STREAM);  // nobody listens there
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;

  connection->connect("127.0.0.1", std::to_string(port), 2048);
  connection.reset();  // the connection keeps itself alive until it ends
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(), std::vector<std::string>{"error:ERROR from bufferevent"});
  EXPECT_EQ(handler->offLoopCalls(), 0);
  // Polled instead of checked once, because the last reference may be let go on the loop thread
  // shortly after the error was reported.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// The lambda occupies the loop thread for as long as connect() runs, so an event seen inside it
// could only have been reported by connect() itself. The count of 0 shows that the error is left
// for a later turn of the loop.
TEST_F(ConnectionTest, UnresolvableNameGivesOneErrorOnTheLoopAfterConnectReturned) {
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;

  // Connect from the loop thread itself: nothing may be reported inside it.
  std::size_t eventsDuringConnect = onLoop([&] {
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on a
    // machine with or without a network.
    connection->connect("no-such-host.invalid", "80", 2048);
    return handler->events().size();
  });
  EXPECT_EQ(eventsDuringConnect, 0u);
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(),
            std::vector<std::string>{"error:cannot resolve hostname no-such-host.invalid"});
  EXPECT_EQ(handler->offLoopCalls(), 0);

  // A failed lookup made no socket, so the connection may try again.
  EXPECT_NO_THROW(connection->connect("ALSO.INVALID.", "80", 2048));
  // Waits for this exact text because the first error is already in the list. The name is reported
  // as given, with its capitals and final dot.
  ASSERT_TRUE(handler->waitForEvent("error:cannot resolve hostname ALSO.INVALID."));

  connection.reset();  // nothing holds it any more: it goes
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

class BadPort : public ConnectionTest, public ::testing::WithParamInterface<const char*> {};

// A bad port text reaches the handler as an error event and not as an exception from connect().
// The message quotes the text unchanged, for example "error:invalid port 80abc", so trailing
// letters are not dropped either.
TEST_P(BadPort, IsReportedInsteadOfTruncated) {
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("127.0.0.1", GetParam(), 2048);
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(), std::vector<std::string>{std::string("error:invalid port ") + GetParam()});
}

// 65617 would be port 81 if cut to 16 bits, 65536 port 0.
INSTANTIATE_TEST_SUITE_P(Texts, BadPort,
                         ::testing::Values("0", "65536", "65617", "80abc", "", "-1"));

TEST_F(ConnectionTest, ConnectThatFailsAtOnceIsReportedAtOnce) {
  // The kernel refuses TCP to the broadcast address before sending anything.
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("255.255.255.255", "80", 2048);
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  // A failure of the connect call itself gives the same single event as a port that refuses later,
  // so a handler needs no separate case for it.
  EXPECT_EQ(handler->events(), std::vector<std::string>{"error:ERROR from bufferevent"});
}

// The second call is made without waiting for the first to finish. It must throw and leave the
// first attempt untouched, which is why "connected" is still expected afterwards.
TEST_F(ConnectionTest, SecondConnectRaisesLogicError) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("127.0.0.1", std::to_string(echo.port()), 2048);
  try {
    connection->connect("127.0.0.1", std::to_string(echo.port()), 2048);
    // Records the failure without leaving the test, so the first connection is still waited for
    // and closed.
    ADD_FAILURE() << "second connect accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ConnectionLibeventSocket cannot be used second time to connect!");
  }
  ASSERT_TRUE(handler->waitForEvent("connected"));
  connection->close();
}

struct AbruptCase {
  AbruptMode mode;
  // The one entry that endings() must hold once the peer has gone.
  const char* ending;
};

class AbruptPeer : public ConnectionTest, public ::testing::WithParamInterface<AbruptCase> {};

// Looks at endings() rather than events(), so the test makes no demand on whether "connected" was
// reported before the peer ended the stream.
TEST_P(AbruptPeer, EndsTheStreamWithOneEvent) {
  AbruptServer server(GetParam().mode);
  ASSERT_TRUE(server.start());
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("127.0.0.1", std::to_string(server.port()), 2048);
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->endings(), std::vector<std::string>{GetParam().ending});
}

// An orderly close is a normal end of the stream and reads "disconnected"; a reset is a socket
// error and takes the same text as a refused connection.
INSTANTIATE_TEST_SUITE_P(Modes, AbruptPeer,
                         ::testing::Values(AbruptCase{AbruptMode::kClose, "disconnected"},
                                           AbruptCase{AbruptMode::kReset,
                                                      "error:ERROR from bufferevent"}),
                         [](const ::testing::TestParamInfo<AbruptCase>& info) {
                           return std::string(info.param.mode == AbruptMode::kClose ? "close"
                                                                                    : "reset");
                         });

// Data that arrives after the user let go is counted but delivered to nobody.
class LetGo : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

// Letting go means either close() or dropping the last handler reference. In both cases the socket
// goes on reading, so the traffic total rises by 8: 4 bytes of "ping" out and 4 back.
TEST_P(LetGo, LaterDataIsCountedAndReachesNobody) {
  const bool byClose = GetParam();
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  // Lets the test see that the handler really died. It can expire only if the connection does not
  // own its handler, so the test's own pointer has to be the last strong one.
  std::weak_ptr<RecordingHandler> weakHandler = handler;
  connection->connect("127.0.0.1", std::to_string(echo.port()), 2048);
  ASSERT_TRUE(handler->waitForEvent("connected"));
  std::uint64_t before = env_->getTrafficTotal();

  // Write and let go in one loop task, so the echo cannot come in between.
  onLoop([&] {
    connection->write("ping", 4);
    if (byClose) {
      connection->close();
    } else {
      handler.reset();
    }
  });
  // No handler event announces these bytes, so the counter itself is polled.
  EXPECT_TRUE(eventually([&] { return env_->getTrafficTotal() - before == 8; }));
  if (byClose) {
    EXPECT_EQ(handler->data(), "");
    EXPECT_EQ(handler->events(), std::vector<std::string>{"connected"});
  } else {
    EXPECT_TRUE(weakHandler.expired());
    // In this variant nobody has closed the connection yet, as only the handler went away.
    connection->close();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LetGo, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "close" : "handlerGone");
                         });

// Both writes are issued right after connect(), without waiting for "connected". They must be kept
// and sent in call order: 6 bytes and then 5 make the 11 that are waited for.
TEST_F(ConnectionTest, BytesWrittenWhileTheNameIsLookedUpAreSentOnceConnected) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("localhost", std::to_string(echo.port()), 2048);
  connection->write("early ", 6);
  connection->write("bird\n", 5);
  ASSERT_TRUE(handler->waitForData(11));
  EXPECT_EQ(handler->data(), "early bird\n");
  connection->close();
}

TEST_F(ConnectionTest, DestroyedOnAnotherThreadClosesTheSocketOnTheLoop) {
  OneShotListener listener;
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;
  connection->connect("127.0.0.1", std::to_string(listener.port()), 2048);
  // Works before "connected" is seen, because the kernel completes the handshake for a listening
  // socket on its own.
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(handler->waitForEvent("connected"));

  connection->close();
  // Moving the pointer into the lambda leaves the test without a reference, so reset() on the new
  // thread drops the test's share there. The lambda is mutable because reset() changes its
  // captured copy.
  std::thread([c = std::move(connection)]() mutable { c.reset(); }).join();
  // A callback running on the loop thread may hold the last reference for a
  // moment; the release then happens there.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  char byte;
  // recv() gives 0 at the end of the stream. A socket left open would instead hold the read until
  // the 20 s timeout and return -1.
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);  // the far end sees the close
  settle();
  EXPECT_EQ(handler->events(), std::vector<std::string>{"connected"});
}

// A program that starts another (the benchmarks run ffmpeg and curl) keeps
// its connections to itself: a child holding one would keep it open.
TEST_F(ConnectionTest, AStartedChildDoesNotInheritTheSocket) {
  OneShotListener listener;
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  connection->connect("127.0.0.1", std::to_string(listener.port()), 2048);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(handler->waitForEvent("connected"));
  sockaddr_in ourEnd{};
  socklen_t length = sizeof ourEnd;
  // Seen from the accepted socket, the peer is our connection, so this yields the local port of
  // the socket under test.
  ASSERT_EQ(getpeername(peer, reinterpret_cast<sockaddr*>(&ourEnd), &length), 0);
  const std::string ours = testsupport::socketName(ntohs(ourEnd.sin_port));
  // An empty name would be found at the start of any text, and the last check would then blame the
  // child wrongly.
  ASSERT_NE(ours, "");

  const std::string held = testsupport::childDescriptors();
  // Proves that the listing has content by finding descriptor 1 in it. Without this, an empty
  // listing would pass the next check.
  EXPECT_NE(held.find(" 1 -> "), std::string::npos) << held;
  EXPECT_EQ(held.find(ours), std::string::npos) << "the child holds " << ours << ":\n" << held;
  connection->close();
}

// Once the runtime is destroyed, write() must throw, while close() and the release of the last
// reference must still work without a loop.
TEST_F(ConnectionTest, ConnectionOutlivingTheRuntimeObjectIsFreedCleanly) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;
  connection->connect("127.0.0.1", std::to_string(echo.port()), 2048);
  ASSERT_TRUE(handler->waitForEvent("connected"));

  // The fixture's own reference goes first, then the global one, so that nothing in the test holds
  // the runtime any longer.
  env_.reset();
  GlobalEnv::destroy();
  EXPECT_THROW(connection->write("late", 4), GlobalEnvNotPresentException);
  connection->close();
  connection.reset();  // the loop is gone: the socket is freed right here
  // Checked at once and not polled, because no other thread is left that could finish the release
  // later.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(handler->events(), std::vector<std::string>{"connected"});
}

// The connection is closed and dropped without waiting for the lookup of "localhost". Whatever the
// lookup finds, no event may reach the handler, and the object must still go away.
TEST_F(ConnectionTest, DroppedWhileLookingUpOnAnotherThreadLeavesNothingBehind) {
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;
  connection->connect("localhost", "9", 2048);
  connection->close();
  std::thread([c = std::move(connection)]() mutable { c.reset(); }).join();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  settle();
  EXPECT_TRUE(handler->events().empty());
}

}  // namespace
