// The passing proxy behind a TLS listener, in front of an upstream that
// answers until it closes (a run without end, sealed on the run pump's
// threads): the client gets the whole answer and then the close.
#include "proxy.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "event_base.h"
#include "listener.h"
#include "request_log.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/loop_beside_client.h"
#include "support/peer_process.h"
#include "tls_context.h"

namespace testbed {
namespace {

// A loopback port that answers one request with the head and the body,
// then closes.
class ClosingUpstream {
 public:
  explicit ClosingUpstream(size_t length) : body_(testsupport::HomeNet::patternBytes(0, length)) {
    listening_ = testsupport::listenLoopback(1, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingUpstream() {
    shutdown(listening_, SHUT_RDWR);
    thread_.join();
    close(listening_);
  }
  int port() const { return port_; }
  const std::string& body() const { return body_; }

 private:
  void serve() {
    const int fd = accept(listening_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
    const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_;
    for (size_t sent = 0; sent < answer.size();) {
      const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }

  std::string body_;
  int listening_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ProxyTlsTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ProxyTlsTest, AnAnswerUntilTheUpstreamClosesArrivesWholeThenTheClose) {
  std::string error;
  SSL_CTX* tls = makeSelfSignedServerContext(&error);
  ASSERT_NE(tls, nullptr) << error;
  ClosingUpstream upstream(GetParam());
  ASSERT_GT(upstream.port(), 0);
  event_base* base = newPreciseEventBase();
  ASSERT_NE(base, nullptr);
  std::string received;
  bool closed = false;
  {
    RequestLog log;
    ProxyServer proxy(base, log, [&](const HttpHead&, const NameValues&) {
      Route route;
      route.forward = true;
      route.host = "127.0.0.1";
      route.port = upstream.port();
      route.status = 502;
      return route;
    });
    Listener listener(base, "public", Security::kTls, tls, [&](bufferevent* connection, bool isTls) {
      ConnectionOptions options;
      options.listener = "public";
      options.tls = isTls;
      proxy.adopt(connection, options);
    });
    ASSERT_TRUE(listener.open("127.0.0.1", 0, &error)) << error;
    testsupport::runLoopBesideClient(base, [&, port = listener.port()] {
      received = testsupport::tlsExchangeUntilClose(port, "GET /all HTTP/1.1\r\nHost: x\r\n\r\n", &closed);
    });
  }
  event_base_free(base);
  SSL_CTX_free(tls);
  EXPECT_TRUE(closed);
  const size_t body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(received.compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(received.size() - body - 4, upstream.body().size());
  EXPECT_TRUE(received.compare(body + 4, std::string::npos, upstream.body()) == 0);
}

// Shorter than one of the pump's pieces, and many pieces.
INSTANTIATE_TEST_SUITE_P(Lengths, ProxyTlsTest, ::testing::Values(size_t{100000}, size_t{5000000}));

}  // namespace
}  // namespace testbed
