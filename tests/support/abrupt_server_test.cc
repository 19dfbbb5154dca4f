#include "support/abrupt_server.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

}  // namespace
}  // namespace testsupport
