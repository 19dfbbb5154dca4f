#include "support/peer_process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace testsupport {
namespace {

TEST(PeerProcessTest, StartsSocatAndStopsIt) {
  std::string socat = findProgram("socat");
  ASSERT_FALSE(socat.empty()) << "socat is installed by scripts/setup";
  TempDir dir;
  int port = pickFreePort(SOCK_STREAM);
  ASSERT_GT(port, 0);
  PeerProcess p;
  ASSERT_TRUE(p.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "EXEC:/bin/cat"},
                      dir.path() + "/socat.log"));
  EXPECT_TRUE(p.waitForTcpPort(port));
  p.stop();
  EXPECT_FALSE(p.running());
}

TEST(PeerProcessTest, RunCommandReportsExitStatus) {
  EXPECT_EQ(runCommand({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(runCommand({"true"}), 0);
}

}  // namespace
}  // namespace testsupport
