#include "peer_tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::string congestionControl(int fd) {
  char name[32] = {};
  socklen_t length = sizeof name;
  if (getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0) return "";
  return std::string(name);
}

int noDelay(int fd) {
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  return value;
}

// A socket that starts with another algorithm (reno is always built in)
// ends with the peers' one, whatever the host's default is.
TEST(PeerTcpTest, SocketSendsAtOnceWithThePeersCongestionControl) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "reno", 4), 0);
  ASSERT_EQ(congestionControl(fd), "reno");
  testbed::setPeerTcp(fd);
  EXPECT_EQ(congestionControl(fd), testbed::kPeerCongestionControl);
  EXPECT_NE(noDelay(fd), 0);
  close(fd);
}

}  // namespace
