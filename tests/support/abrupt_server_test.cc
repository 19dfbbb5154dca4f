#include "support/abrupt_server.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "support/peer_process.h"

namespace testsupport {
namespace {

// What a client reads from a connection the server ended right away: the
// byte count of recv, with errno when it failed.
int readAfterAccept(int port, int* error) {
  int fd = connectLoopback(port);
  if (fd < 0) return -2;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  *error = n < 0 ? errno : 0;
  close(fd);
  return static_cast<int>(n);
}

TEST(AbruptServerTest, ResetAndCloseAreSeenAsSuch) {
  AbruptServer reset(AbruptMode::kReset);
  AbruptServer closer(AbruptMode::kClose);
  ASSERT_TRUE(reset.start());
  ASSERT_TRUE(closer.start());
  for (int i = 0; i < 3; ++i) {
    int error = 0;
    EXPECT_EQ(readAfterAccept(reset.port(), &error), -1);
    EXPECT_EQ(error, ECONNRESET);
    EXPECT_EQ(readAfterAccept(closer.port(), &error), 0);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(reset.accepted(), 3);
  EXPECT_EQ(closer.accepted(), 3);
}

TEST(AbruptServerTest, SilentKeepsConnectionsOpenUntilItGoes) {
  auto server = std::make_unique<AbruptServer>(AbruptMode::kSilent);
  ASSERT_TRUE(server->start());
  int fd = connectLoopback(server->port());
  ASSERT_GE(fd, 0);
  const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
  for (int i = 0; i < 2000 && server->accepted() < 1; ++i) usleep(10000);
  ASSERT_EQ(server->accepted(), 1);
  // Accepted and open: a read finds nothing rather than an end or a reset.
  timeval shortWait{0, 300000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  server.reset();
  timeval longWait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
  // The request it never read makes the close a reset.
  ssize_t n = recv(fd, &c, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
  close(fd);
}

}  // namespace
}  // namespace testsupport
