// The local server let go while its connections are busy: a request waits
// for the device (its client gone or still there), or a streamed answer is
// held back by a client that reads nothing past the head. The owner is
// dropped on a thread that shares one CPU with the loop thread and is
// interrupted all the while, as on a loaded machine: the loop may run the
// posted teardown passes before that thread is back. Every connection must
// still end and the port close.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nas/proxy/cache_fixture.h"
#include "support/peer_process.h"

namespace {

using testsupport::ListenerFault;

bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string request(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
}

// Inodes of the sockets this process holds.
std::set<std::string> ownSockets() {
  std::set<std::string> out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.compare(0, 8, "socket:[") == 0) out.insert(text.substr(8, text.size() - 9));
  }
  closedir(dir);
  return out;
}

// Sockets of this process on the local port: the server's listener and its
// ends of the connections (the clients' ends have ports of their own).
int socketsOnPort(int port) {
  const std::set<std::string> own = ownSockets();
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  int count = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (inode != "0" && own.count(inode) > 0) ++count;
  }
  return count;
}

// Reads until the server closes; true when it did (a reset counts).
bool readsToTheEnd(int fd) {
  char buffer[65536];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  return n == 0 || errno == ECONNRESET;
}

class ServerTeardownTest : public CacheAnswerTest {
 protected:
  static constexpr int kHeldBytes = 4 << 20;  // far above what the held client's sockets take

  void SetUp() override {
    CacheAnswerTest::SetUp();
    ASSERT_TRUE(dev().putFile("/Disk1/held.bin", std::string(kHeldBytes, 'h')));
  }

  // A client whose streamed answer started and is held back: it read the
  // status line only. -1 when that failed.
  int holdStreamedAnswer(int port) {
    const int fd = testsupport::connectLoopback(port, {20, 4096});
    char head[12] = {};
    if (fd < 0 || !sendAll(fd, request(port, "/Disk1/held.bin?transport=stream")) ||
        recv(fd, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head) ||
        std::string(head, sizeof head) != "HTTP/1.1 200") {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }

  // Drops the last outside reference to the server on a thread that shares
  // one CPU with the loop thread, as on a loaded machine. Signals keep
  // interrupting that thread, so it can lose the CPU to the loop at any
  // instruction, also right after posting. (Not at idle priority: on a busy
  // machine such a thread barely ran, and the test outlived its timeout.)
  void letGoBehindTheLoop() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const pid_t loop = onLoop([] { return static_cast<pid_t>(syscall(SYS_gettid)); });
    ASSERT_EQ(sched_setaffinity(loop, sizeof one, &one), 0);
    struct sigaction interruption {};
    interruption.sa_handler = [](int) {};
    struct sigaction previous {};
    sigaction(SIGURG, &interruption, &previous);
    std::atomic<bool> done{false};
    std::thread idle([&] {
      sched_setaffinity(0, sizeof one, &one);
      proxy_.reset();
      proxies_.clear();
      done = true;
    });
    while (!done) pthread_kill(idle.native_handle(), SIGURG);
    idle.join();
    sigaction(SIGURG, &previous, nullptr);
    sched_setaffinity(loop, sizeof all, &all);
  }

};

TEST_F(ServerTeardownTest, EveryConnectionEndsWhenTheServerGoesWhileRequestsAreUnderWay) {
  const struct {
    const char* name;
    bool held;         // a streamed answer held back, else a request waiting for the silent device
    bool clientStays;
  } cases[] = {
      {"waiting for the device, its client gone", false, false},
      {"waiting for the device, its client still there", false, true},
      {"a streamed answer held back", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!proxy_) proxy_ = makeProxy(kForwardDevice);
    const int port = proxy_->port();
    ASSERT_TRUE(net_.setGatewayFault(1, "", c.held ? ListenerFault::kNone : ListenerFault::kBlackholed));
    int client = -1;
    if (c.held) {
      client = holdStreamedAnswer(port);
    } else {
      client = testsupport::connectLoopback(port, {20});
      ASSERT_GE(client, 0);
      ASSERT_TRUE(sendAll(client, request(port, "/Disk1")));
    }
    ASSERT_GE(client, 0);
    ASSERT_TRUE(eventually([&] { return cache_->queryCount() > 0; }));
    if (!c.clientStays) {
      close(client);
      client = -1;
    }
    letGoBehindTheLoop();
    EXPECT_TRUE(eventually([&] { return socketsOnPort(port) == 0; })) << socketsOnPort(port);
    if (client >= 0) {
      EXPECT_TRUE(readsToTheEnd(client)) << errno;
      close(client);
    }
    EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; })) << cache_->queryCount();
  }
}

}  // namespace
