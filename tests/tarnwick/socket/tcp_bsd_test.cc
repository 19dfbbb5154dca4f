// The TCP base socket against a real loopback peer that stops reading: sends
// that would block are queued, the queue keeps at most 20 entries by
// dropping the oldest droppable one, a partly sent rest is never dropped,
// and the write watch delivers the rest in order once the peer reads.
#include "socket/tcp_bsd.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ice_peer.h"

namespace {

using testsupport::LoopThread;

const size_t kChunk = 1000;

// A listening socket on 127.0.0.1 and the accepted connection.
struct Listener {
  int listen_fd = -1;
  int conn_fd = -1;
  TarnAddress addr;
  Listener() {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(listen_fd, 1);
    socklen_t len = sizeof(sin);
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sin), &len);
    tarn_address_init(&addr);
    tarn_address_set_from_sockaddr(&addr, reinterpret_cast<sockaddr*>(&sin));
  }
  void accept_one() {
    conn_fd = accept(listen_fd, nullptr, nullptr);
    int small = 4096;
    setsockopt(conn_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  ~Listener() {
    if (conn_fd >= 0) close(conn_fd);
    close(listen_fd);
  }
};

std::string chunk(unsigned id) { return std::string(kChunk, static_cast<char>('A' + id % 50)); }

// A socket connected to a fresh listener, freed on the loop thread.
class TcpBsdSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.run([&] { sock = tarn_tcp_bsd_socket_new(loop.context(), &peer.addr); });
    ASSERT_NE(sock, nullptr);
    peer.accept_one();
  }
  void TearDown() override {
    loop.run([&] { tarn_socket_free(sock); });
  }
  LoopThread loop;
  Listener peer;
  TarnSocket* sock = nullptr;
};

TEST_F(TcpBsdSocketTest, QueueKeepsTwentyEntriesAndDrainsInOrder) {
  EXPECT_TRUE(tarn_socket_is_reliable(sock));
  int small = 4096;
  setsockopt(sock->fileno, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

  // Fill the kernel buffers until a send has to queue, then send 40 more;
  // all in one turn of the loop, so the write watch cannot drain between.
  unsigned sent_direct = 0;
  unsigned queued = 0;
  const unsigned extra = 40;
  loop.run([&] {
    while (queued == 0 && sent_direct < 10000) {
      std::string data = chunk(sent_direct);
      ASSERT_TRUE(tarn_socket_send(sock, &peer.addr, data.size(), data.data()));
      queued = tarn_tcp_bsd_socket_queued(sock);
      sent_direct++;
    }
    // The queue never grows past 20 (+1 for a partly sent rest).
    for (unsigned i = 0; i < extra; i++) {
      std::string data = chunk(sent_direct + i);
      ASSERT_TRUE(tarn_socket_send(sock, &peer.addr, data.size(), data.data()));
      ASSERT_LE(tarn_tcp_bsd_socket_queued(sock), TARN_TCP_MAX_QUEUED + 1u);
    }
  });
  ASSERT_GT(queued, 0u);
  unsigned total = sent_direct + extra;

  // The peer reads everything; the write watch drains the queue meanwhile.
  std::string got;
  for (;;) {
    struct pollfd pfd = {peer.conn_fd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) != 1) break;
    char buf[65536];
    ssize_t n = read(peer.conn_fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    bool drained = false;
    loop.run([&] { drained = tarn_tcp_bsd_socket_queued(sock) == 0; });
    if (drained && got.size() % kChunk == 0) {
      // Nothing more is on its way once the queue is empty and whole chunks arrived.
      struct pollfd more = {peer.conn_fd, POLLIN, 0};
      if (poll(&more, 1, 200) != 1) break;
    }
  }
  // Whole chunks only: a partly sent chunk is completed, never dropped.
  ASSERT_EQ(got.size() % kChunk, 0u);
  unsigned received = static_cast<unsigned>(got.size() / kChunk);
  EXPECT_LT(received, total);
  EXPECT_GE(received, total - extra);
  // The newest sends survive and arrive last, in order: all 20 but the one
  // slot a partly sent rest at the head may hold.
  const unsigned newest = TARN_TCP_MAX_QUEUED - 1;
  for (unsigned i = 0; i < newest; i++) {
    unsigned id = total - newest + i;
    size_t pos = (received - newest + i) * kChunk;
    EXPECT_EQ(got.substr(pos, kChunk), chunk(id)) << "send " << id;
  }
}

TEST_F(TcpBsdSocketTest, EndOfStreamAndRefusedConnections) {
  ASSERT_EQ(write(peer.conn_fd, "hello", 5), 5);
  struct pollfd pfd = {sock->fileno, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  char buf[16];
  TarnAddress from;
  tarn_address_init(&from);
  int n = 0;
  loop.run([&] { n = tarn_socket_recv(sock, &from, sizeof(buf), buf); });
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_TRUE(tarn_address_equal(&from, &peer.addr));
  close(peer.conn_fd);
  peer.conn_fd = -1;
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  loop.run([&] { n = tarn_socket_recv(sock, nullptr, sizeof(buf), buf); });
  EXPECT_LT(n, 0);
  loop.run([&] { n = tarn_socket_recv(sock, nullptr, sizeof(buf), buf); });
  EXPECT_LT(n, 0);
  EXPECT_EQ(tarn_tcp_bsd_socket_new(loop.context(), nullptr), nullptr);
}

// Relayed datagrams are small writes, each wanted at once: with Nagle's
// algorithm a write waited for the relay's acknowledgement of the one before
// (relayed throughput fell to a hundredth of the direct path's).
TEST_F(TcpBsdSocketTest, SendsWithoutNaglesDelay) {
  int nodelay = 0;
  socklen_t len = sizeof(nodelay);
  ASSERT_EQ(getsockopt(sock->fileno, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
}

}  // namespace
