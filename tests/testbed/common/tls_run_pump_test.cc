// The TLS run pump between a plain socket and a TLS session over a socket
// pair: what it reports for a run that reaches its limit, a source that
// ends, a client that goes away and a pump stopped in the middle, and that
// the session writes through its own channel after each.
#include "tls_run_pump.h"

#include <event2/event.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "event_base.h"
#include "support/homenet.h"
#include "tls_context.h"

namespace testbed {
namespace {

struct SealedRun {
  const char* name;
  uint64_t limit;
  size_t sourceBytes;      // written into the source
  bool sourceCloses;       // then the source ends
  size_t clientReadsUntil; // the client goes away once it has that many (0: reads on)
  bool stopInTheMiddle;    // the pump is stopped once the client has 1 MB
  std::optional<SocketPump::End> reported;  // none: stopped before it reports
  uint64_t moved;          // when it reports
};

class TlsRunPumpTest : public ::testing::TestWithParam<SealedRun> {};

TEST_P(TlsRunPumpTest, ReportsAndLeavesTheSessionItsChannel) {
  const SealedRun& c = GetParam();
  // The client's alert on a cut wire fails as EPIPE rather than ending the
  // test.
  signal(SIGPIPE, SIG_IGN);
  std::string error;
  SSL_CTX* serverContext = makeSelfSignedServerContext(&error);
  ASSERT_NE(serverContext, nullptr) << error;
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  int source[2], wire[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, source), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, wire), 0);
  SSL* server = SSL_new(serverContext);
  SSL* client = SSL_new(clientContext);
  SSL_set_fd(server, wire[0]);
  SSL_set_fd(client, wire[1]);
  std::thread connecting([client] { SSL_connect(client); });
  ASSERT_EQ(SSL_accept(server), 1);
  connecting.join();
  fcntl(source[1], F_SETFL, O_NONBLOCK);
  fcntl(wire[0], F_SETFL, O_NONBLOCK);

  const std::string after = "written by the session's own channel";
  // A stopped run may end inside a record: then the client reads until
  // the wire closes.
  const size_t wanted = c.clientReadsUntil > 0 ? c.clientReadsUntil
                        : c.stopInTheMiddle    ? SIZE_MAX
                                               : c.moved + after.size();
  std::string received;
  std::promise<void> firstMegabyte;
  std::thread reading([&] {
    char buffer[16384];
    int n = 0;
    bool told = false;
    while (received.size() < wanted && (n = SSL_read(client, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<size_t>(n));
      if (!told && received.size() >= 1000000) {
        told = true;
        firstMegabyte.set_value();
      }
    }
    if (c.clientReadsUntil > 0) shutdown(wire[1], SHUT_RDWR);
  });
  std::thread writing([&] {
    const std::string bytes = testsupport::HomeNet::patternBytes(0, c.sourceBytes);
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(source[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (c.sourceCloses) shutdown(source[0], SHUT_WR);
  });

  event_base* base = newPreciseEventBase();
  std::optional<SocketPump::End> reported;
  TlsRunPump pump(base, source[1], server, wire[0], [&](SocketPump::End end) {
    reported = end;
    event_base_loopbreak(base);
  });
  BIO* ownChannel = SSL_get_wbio(server);
  ASSERT_TRUE(pump.open());
  ASSERT_TRUE(pump.start(c.limit, ""));
  if (c.stopInTheMiddle) {
    // The client has its first megabyte of fifty while the run goes on.
    ASSERT_EQ(firstMegabyte.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    pump.stop();
    shutdown(wire[0], SHUT_RDWR);
  } else {
    timeval bound{60, 0};
    event_base_loopexit(base, &bound);
    event_base_dispatch(base);
  }
  EXPECT_EQ(reported, c.reported);
  EXPECT_FALSE(pump.running());
  EXPECT_EQ(SSL_get_wbio(server), ownChannel);
  if (reported && *reported != SocketPump::End::kError) {
    EXPECT_EQ(pump.moved(), c.moved);
  }

  const bool readsAll = !c.stopInTheMiddle && c.clientReadsUntil == 0;
  if (readsAll) {
    // The session's own channel is back: what it writes comes after the run
    // (blocking: the client may still be reading the run).
    fcntl(wire[0], F_SETFL, 0);
    for (size_t written = 0; written < after.size();) {
      const int n = SSL_write(server, after.data() + written, static_cast<int>(after.size() - written));
      ASSERT_GT(n, 0);
      written += static_cast<size_t>(n);
    }
  }
  reading.join();
  close(source[1]);
  writing.join();
  if (readsAll) {
    EXPECT_EQ(received.size(), c.moved + after.size());
    EXPECT_TRUE(received.compare(0, c.moved, testsupport::HomeNet::patternBytes(0, c.moved)) == 0);
    EXPECT_EQ(received.substr(c.moved), after);
  }
  event_base_free(base);
  SSL_free(server);
  SSL_free(client);
  SSL_CTX_free(serverContext);
  SSL_CTX_free(clientContext);
  for (int fd : {source[0], wire[0], wire[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TlsRunPumpTest,
    ::testing::Values(SealedRun{"Limit", 5000000, 6000000, false, 0, false, SocketPump::End::kLimit, 5000000},
                      SealedRun{"SourceEnds", TlsRunPump::kNoLimit, 3000000, true, 0, false,
                           SocketPump::End::kSourceEnded, 3000000},
                      SealedRun{"ClientLeaves", 50000000, 50000000, false, 1000000, false, SocketPump::End::kError, 0},
                      SealedRun{"Stopped", 50000000, 50000000, false, 0, true, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<SealedRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testbed
