/*
 * Runs secure connections over loopback against nginx, OpenSSL and socat peers and a small TLS
 * server on a thread of the test. Most tests go through connectTls, whose hook moves the
 * connection on from the loop thread: connected starts the handshake, and its completion sends the
 * request. The test thread meanwhile waits on the RecordingHandler and then compares the exact
 * list of events. Where a late or second event would be wrong, settle() runs before that
 * comparison. Servers are declared ahead of the connections that use them, so they are destroyed
 * after them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/connection_fixture.h"
#include "support/nginx_server.h"
#include "support/openssl_server.h"
#include "support/peer_process.h"
#include "support/self_signed_cert.h"
#include "support/socat_server.h"

namespace {

using testsupport::NginxServer;
using testsupport::OpenSslMode;
using testsupport::OpenSslServer;
using testsupport::SocatMode;
using testsupport::SocatServer;

// A TLS server on a thread of the test that accepts one connection with
// OpenSSL, notes the server name the client sent (empty for none), answers
// "ok" and closes with a close notice.
class ServerNameRecorder {
 public:
  // The socket listens before the constructor returns, so a client may connect at once: the kernel
  // queues it even if the thread has not reached accept yet. The thread starts last because
  // serveOne reads context_ and listener_ without a lock.
  ServerNameRecorder() {
    std::string error;
    EXPECT_TRUE(testsupport::makeSelfSignedCert(dir_.path(), &cert_, &error)) << error;
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(context_, cert_.certPath.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, cert_.keyPath.c_str(), SSL_FILETYPE_PEM), 1);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so bind picks a free one and getsockname writes it back for
    // port().
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  // The order matters: shutdown wakes a waiting accept, join waits until serveOne is done, and
  // only then are the descriptor and the context released. Closing the listener first could let
  // its number be reused while the thread still passes it to accept.
  ~ServerNameRecorder() {
    shutdown(listener_, SHUT_RDWR);  // ends an accept that never got a client
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  int port() const { return port_; }
  // Valid once the connection was served (the thread has been joined or
  // the client saw the answer).
  std::string serverName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverName_;
  }

 private:
  void serveOne() {
    // Serves a single client and returns. A negative result is the normal way out when the
    // destructor shut the listener down before a client came, and serverName_ then keeps its
    // initial text.
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // The returned text belongs to the SSL object, so it is copied before SSL_free. It is null
      // when the client sent no name, and a std::string must not be built from null.
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        serverName_ = name != nullptr ? name : "";
      }
      // Written only after the name is stored, so a client that has read "ok" can ask for
      // serverName() without waiting for the thread to end.
      SSL_write(ssl, "ok", 2);
      // Sends the close notice without waiting for the client's own, so the thread does not hang
      // on a client that stays open.
      SSL_shutdown(ssl);
    }
    // SSL_free leaves a descriptor given by SSL_set_fd open, which is why it is closed separately.
    SSL_free(ssl);
    ::close(fd);
  }

  testsupport::TempDir dir_;
  testsupport::SelfSignedCert cert_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  // Differs from the empty string, so "no client was served" cannot pass for "the client sent no
  // name".
  std::string serverName_ = "<not served>";
  std::thread thread_;
};

class SecureTest : public ConnectionTest {
 protected:
  // A TLS connection whose handler starts the handshake once connected and
  // writes `request` once it completed, both on the loop thread as a real
  // user does.
  std::shared_ptr<Connection> connectTls(const std::string& host, int port,
                                         const std::string& request,
                                         std::shared_ptr<RecordingHandler>* handler) {
    std::shared_ptr<Connection> connection = make("https");
    *handler = attachHandler(connection);
    // The test holds the handler and the handler holds the hook, so a strong reference here would
    // keep the connection alive after the test dropped its own, and the tests that check for
    // expiry would fail.
    std::weak_ptr<Connection> weak = connection;
    (*handler)->setHook([weak, request](const std::string& event) {
      std::shared_ptr<Connection> c = weak.lock();
      if (!c) return;
      if (event == "connected") c->handshake();
      // An empty request means that nothing is written after the handshake, for peers that speak
      // first or never finish it.
      if (event == "handshakeComplete" && !request.empty()) {
        c->write(request.data(), static_cast<int>(request.size()));
      }
    });
    // Comes last because connected may be reported from the loop thread right away; a hook set
    // later could miss it and the handshake would never start.
    connection->connect(host, std::to_string(port), 2048);
    return connection;
  }
};

class NginxByHost : public SecureTest, public ::testing::WithParamInterface<const char*> {};

// The self-signed certificate is accepted; by name the server name is sent.
TEST_P(NginxByHost, HandshakeThenARequestAndItsAnswer) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  const std::string body = "hello over tls\n";
  nginx.writeFile("hello.txt", body);
  // With HTTP/1.0 and no keep-alive the server closes after its answer, and that close is the
  // ending the test waits for. The status line still says HTTP/1.1, as nginx writes it.
  const std::string request = "GET /hello.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection =
      connectTls(GetParam(), nginx.httpsPort(), request, &handler);

  ASSERT_TRUE(handler->waitForEnding()) << nginx.log();
  EXPECT_EQ(handler->events(),
            (std::vector<std::string>{"connected", "handshakeComplete", "disconnected"}))
      << nginx.log();
  const std::string answer = handler->data();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  // Guards the subtraction below: with an answer shorter than the body the unsigned difference
  // would wrap and substr would throw. The headers in between vary, so only the start and the tail
  // are compared.
  ASSERT_GE(answer.size(), body.size());
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
  EXPECT_EQ(handler->offLoopCalls(), 0);
  // nginx writes its log in its own process, perhaps after the client saw the end, so the entry is
  // polled for.
  EXPECT_TRUE(eventually([&] {
    auto entries = nginx.accessEntries();
    return entries.size() == 1 && entries[0].request == "GET /hello.txt HTTP/1.0" &&
           entries[0].status == 200;
  })) << nginx.accessLog();
}

INSTANTIATE_TEST_SUITE_P(Hosts, NginxByHost, ::testing::Values("localhost", "127.0.0.1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'l' ? "byName" : "byAddress");
                         });

// A 4 MiB answer through plain TCP and through TLS: every byte in order, in
// pieces of at most 16384 bytes, then one orderly end.
class BurstOf4MiB : public SecureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BurstOf4MiB, ArrivesInOrderInPiecesOfAtMost16384) {
  const bool tls = GetParam();
  NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  std::string body(4 * 1024 * 1024, '\0');
  // The first term alone repeats every 256 bytes (byte 256 is 0 again, like byte 0), so a lost
  // block of 256 would go unnoticed. The second term adds one every 4099 bytes: byte 4099 is 138
  // instead of 137, which shifts the pattern from one stretch to the next.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  nginx.writeFile("burst.bin", body);
  const std::string request = "GET /burst.bin HTTP/1.0\r\nHost: localhost\r\n\r\n";
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection;
  if (tls) {
    connection = connectTls("127.0.0.1", nginx.httpsPort(), request, &handler);
  } else {
    connection = make("http");
    handler = attachHandler(connection);
    std::weak_ptr<Connection> weak = connection;
    handler->setHook([weak, request](const std::string& event) {
      std::shared_ptr<Connection> c = weak.lock();
      // Plain TCP has no handshake to wait for, so the request goes out as soon as the connection
      // stands.
      if (c && event == "connected") c->write(request.data(), static_cast<int>(request.size()));
    });
    connection->connect("127.0.0.1", std::to_string(nginx.httpPort()), 2048);
  }

  ASSERT_TRUE(handler->waitForEnding()) << nginx.log();
  // Compares endings() instead of events(), because only the TLS run also records
  // handshakeComplete.
  EXPECT_EQ(handler->endings(), std::vector<std::string>{"disconnected"});
  const std::string answer = handler->data();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
  ASSERT_GT(answer.size(), body.size());
  // A bare true or false keeps a mismatch from printing megabytes of binary data.
  EXPECT_TRUE(answer.compare(answer.size() - body.size(), body.size(), body) == 0);
  std::size_t total = 0;
  for (int piece : handler->pieces()) {
    EXPECT_GT(piece, 0);
    // 16384 bytes is also the most plaintext one TLS record carries. The body alone fills 256 such
    // pieces, so with the headers at least 257 calls are needed.
    EXPECT_LE(piece, 16384);
    total += static_cast<std::size_t>(piece);
  }
  EXPECT_EQ(total, answer.size());
  EXPECT_EQ(handler->offLoopCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, BurstOf4MiB, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "tls" : "tcp");
                         });

struct NameCase {
  const char* host;
  // The name the server should see; empty when the client should send none.
  const char* sent;
};

class ServerName : public SecureTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ServerName, IsSentForNamesOnly) {
  ServerNameRecorder server;
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection = connectTls(GetParam().host, server.port(), "", &handler);
  ASSERT_TRUE(handler->waitForData(2)) << ::testing::PrintToString(handler->events());
  EXPECT_EQ(handler->data(), "ok");
  EXPECT_EQ(server.serverName(), GetParam().sent);
  connection->close();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServerName,
                         ::testing::Values(NameCase{"localhost", "localhost"},
                                           NameCase{"127.0.0.1", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.index == 0 ? "name" : "address");
                         });

// The TCP connect succeeds, so connected is recorded; the peer's answer is no TLS record, so the
// handshake fails. The exact list also rules out a disconnected after the error.
TEST_F(SecureTest, PlainTextAnswerToTheClientHelloIsOneSocketError) {
  OpenSslServer server(OpenSslMode::kPlainText);
  ASSERT_TRUE(server.start()) << server.log();
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection = connectTls("127.0.0.1", server.port(), "", &handler);
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(),
            (std::vector<std::string>{"connected", "error:ERROR from bufferevent"}));
}

// OpenSSL can tell a bare TCP close from one announced by a close notice and may treat it as an
// error. Users of the connection must see disconnected in both cases, and this test covers the
// bare close.
TEST_F(SecureTest, CloseWithoutCloseNotifyIsAnOrderlyEnd) {
  OpenSslServer server(OpenSslMode::kModern);
  ASSERT_TRUE(server.start()) << server.log();
  std::shared_ptr<RecordingHandler> handler;
  std::uint64_t before = env_->getTrafficTotal();
  std::shared_ptr<Connection> connection =
      connectTls("localhost", server.port(), "abc\n", &handler);
  ASSERT_TRUE(handler->waitForData(4)) << server.log();
  // The peer sends each line back reversed, which proves that the bytes went through it.
  EXPECT_EQ(handler->data(), "cba\n");
  // Four bytes out and four back make 8. The counter is compared as a difference, so its starting
  // value does not matter.
  EXPECT_EQ(env_->getTrafficTotal() - before, 8u);  // payload, not TLS records

  server.closeWithoutNotify();
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(),
            (std::vector<std::string>{"connected", "handshakeComplete", "disconnected"}));
}

struct LevelCase {
  int securityLevel;
  bool completes;
};

class OldProtocol : public SecureTest, public ::testing::WithParamInterface<LevelCase> {};

// TLS 1.0 with legacy algorithms: refused at OpenSSL's default level,
// accepted once the context's security level is 0.
TEST_P(OldProtocol, OutcomeFollowsTheSecurityLevel) {
  OpenSslServer server(OpenSslMode::kOldProtocol);
  ASSERT_TRUE(server.start()) << server.log();
  // Set before the connection is made, so the level is in place when the hook starts the handshake
  // on the loop thread.
  env_->setTlsSecurityLevel(GetParam().securityLevel);
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection =
      connectTls("127.0.0.1", server.port(), "old\n", &handler);
  if (GetParam().completes) {
    ASSERT_TRUE(handler->waitForData(4)) << server.log();
    EXPECT_EQ(handler->data(), "dlo\n");
    // No ending belongs in this list: the peer keeps the connection open, and the test closes it
    // only after the comparison.
    EXPECT_EQ(handler->events(), (std::vector<std::string>{"connected", "handshakeComplete"}));
    connection->close();
  } else {
    ASSERT_TRUE(handler->waitForEnding());
    settle();
    EXPECT_EQ(handler->events(),
              (std::vector<std::string>{"connected", "error:ERROR from bufferevent"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, OldProtocol,
                         ::testing::Values(LevelCase{-1, false}, LevelCase{0, true}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           return std::string(info.param.completes ? "levelZero" : "default");
                         });

// Pins where clear text stops: bytes written before handshake() leave unencrypted, bytes written
// after it are held until the handshake completes. The sink never answers, so it cannot complete
// and the held bytes must not appear at the peer in any form the search would find.
TEST_F(SecureTest, ClearBytesGoFirstAndLaterBytesWaitBehindTheHandshake) {
  SocatServer sink(SocatMode::kSink);  // never answers the client hello
  ASSERT_TRUE(sink.start()) << sink.log();
  std::shared_ptr<Connection> connection = make("https");
  auto handler = attachHandler(connection);
  std::weak_ptr<Connection> weak = connection;
  handler->setHook([weak](const std::string& event) {
    std::shared_ptr<Connection> c = weak.lock();
    if (!c || event != "connected") return;
    c->write("CLEAR-BEFORE", 12);
    c->handshake();
    c->write("SECRET-AFTER", 12);
  });
  connection->connect("127.0.0.1", std::to_string(sink.port()), 2048);

  // 12 clear bytes, then a TLS handshake record (0x16, version 3.x).
  ASSERT_TRUE(eventually([&] { return sink.receivedSize() > 12 + 5; })) << sink.log();
  // Gives wrongly released bytes time to reach the sink; without the pause the search below could
  // pass too early.
  settle();
  const std::string received = sink.received();
  EXPECT_EQ(received.substr(0, 12), "CLEAR-BEFORE");
  EXPECT_EQ(received[12], '\x16');
  EXPECT_EQ(received[13], '\x03');
  EXPECT_EQ(received.find("SECRET-AFTER"), std::string::npos);
  EXPECT_EQ(handler->events(), std::vector<std::string>{"connected"});
  connection->close();
}

TEST_F(SecureTest, HandshakeWithoutASocketCannotSetUpTls) {
  std::shared_ptr<Connection> connection = make("https");
  auto handler = attachHandler(connection);
  // Called without connect(), so there is no socket to put TLS on. The call comes from the test
  // thread, yet the error has to be delivered on the loop thread, as the last check shows.
  connection->handshake();
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(), std::vector<std::string>{"error:ERROR - error creating SSL socket"});
  EXPECT_EQ(handler->offLoopCalls(), 0);
}

TEST_F(SecureTest, HandshakeThatCannotStartIsOneErrorAndFreedOnce) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  // A context that allows no protocol at all: the client hello cannot be made.
  onLoop([&] {
    // This is the runtime object's own context, so it is changed on the loop thread and before the
    // connection exists. A minimum of TLS 1.3 above a maximum of TLS 1.2 leaves no version to
    // offer, so the failure arises locally and not from the echo peer.
    SSL_CTX* context = env_->getSSLContext();
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  });
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection = connectTls("127.0.0.1", echo.port(), "", &handler);
  std::weak_ptr<Connection> weak = connection;
  ASSERT_TRUE(handler->waitForEnding());
  settle();
  EXPECT_EQ(handler->events(),
            (std::vector<std::string>{"connected", "error:ERROR from bufferevent"}));
  connection.reset();
  // The hook holds only a weak reference, so the test's pointer was the last one unless the failed
  // handshake left another behind.
  EXPECT_TRUE(weak.expired());
  settle();  // the release ran on the loop; the sanitizers watch it
}

TEST_F(SecureTest, OpenTlsConnectionDestroyedOnAnotherThread) {
  OpenSslServer server(OpenSslMode::kModern);
  ASSERT_TRUE(server.start()) << server.log();
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Connection> connection =
      connectTls("localhost", server.port(), "xyz\n", &handler);
  ASSERT_TRUE(handler->waitForData(4)) << server.log();
  std::weak_ptr<Connection> weak = connection;
  connection->close();
  // The move makes the lambda the owner of the test's only strong reference, so the reset drops it
  // on the new thread. The lambda is mutable because a captured value is otherwise const, and join
  // makes sure the drop is over before the checks.
  std::thread([c = std::move(connection)]() mutable { c.reset(); }).join();
  // A callback running on the loop thread may hold the last reference for a
  // moment; the release then happens there.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  settle();
  // Closing from this side is silent: neither close() nor the destruction may add a disconnected
  // or an error.
  EXPECT_EQ(handler->events(), (std::vector<std::string>{"connected", "handshakeComplete"}));
}

}  // namespace
