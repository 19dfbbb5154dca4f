/*
 * Exercises the process helpers against real programs: a socat echo server, short shell commands
 * and a sleeping peer. The last test puts a process between itself and the peer, so that it can
 * kill the peer's parent and watch what follows. The peer is then a grandchild that waitpid cannot
 * reach, so its state is read from /proc.
 */
#include "support/peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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
  // The status 3 must come back unchanged, and the bare names rely on the search in PATH.
  EXPECT_EQ(runCommand({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(runCommand({"true"}), 0);
}

// True once pid is gone or only a zombie waiting for a reaper.
bool ended(pid_t pid) {
  // The line begins like "1234 (sleep) S", so the third word is the state. This holds only for
  // program names without spaces.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// A test process killed by its time-out (SIGKILL, no clean-up) takes the
// peers it started with it.
TEST(PeerProcessTest, PeersEndWithTheProcessThatStartedThem) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(pipeFds[0]);
    PeerProcess sleeper;
    // Sends -1 when the start fails, which the parent's check for a positive pid catches.
    pid_t started = sleeper.start({"/bin/sleep", "600"}, "/dev/null") ? sleeper.pid() : -1;
    if (write(pipeFds[1], &started, sizeof started) != sizeof started) _exit(1);
    // Stays alive so that the peer's death signal comes only from the kill below.
    pause();
    _exit(0);
  }
  // With this copy of the write end closed, the read returns 0 instead of blocking if the child
  // dies before writing.
  close(pipeFds[1]);
  pid_t peer = -1;
  ASSERT_EQ(read(pipeFds[0], &peer, sizeof peer), static_cast<ssize_t>(sizeof peer));
  close(pipeFds[0]);
  ASSERT_GT(peer, 0);
  EXPECT_FALSE(ended(peer));
  // SIGKILL runs no destructor, so stop() plays no part in ending the peer.
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended(peer) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended(peer));
  // Keeps a failed run from leaving the sleeper behind for its 600 seconds.
  if (!ended(peer)) kill(peer, SIGKILL);
}

}  // namespace
}  // namespace testsupport
