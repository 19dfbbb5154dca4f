#include "core/io/IoWatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loop_fixture.h"

namespace {

using std::chrono::milliseconds;

// A connected TCP pair on 127.0.0.1: client is non-blocking, server as
// accepted (blocking).
struct TcpPair {
  int client = -1;
  int server = -1;

  explicit TcpPair(int clientSendBuffer = 0) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (clientSendBuffer > 0) {
      setsockopt(client, SOL_SOCKET, SO_SNDBUF, &clientSendBuffer, sizeof clientSendBuffer);
    }
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
    server = accept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    close(listener);
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  }
  ~TcpPair() {
    if (server >= 0) close(server);
  }
};

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Bytes whose value depends on their position, so a byte out of order or
// lost shows.
std::string patterned(size_t size, size_t step, size_t period) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * step + i / period) & 0xff);
  return bytes;
}

// Reads from a blocking socket until size bytes came or it ended.
std::string receiveAll(int fd, size_t size) {
  std::string received;
  char buffer[8192];
  while (received.size() < size) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

using IoWatcherTest = LoopTest;

TEST_F(IoWatcherTest, MovesOneMebibyteThroughASmallSendBufferInOrder) {
  constexpr size_t kSize = 1 << 20;
  TcpPair pair(16384);
  int sendBuffer = 0;
  socklen_t optLen = sizeof sendBuffer;
  getsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &optLen);
  // Far less than the payload fits at once, so it goes out in many sends.
  ASSERT_LT(static_cast<size_t>(sendBuffer), kSize / 8);

  const std::string payload = patterned(kSize, 7, 251);

  std::shared_ptr<IoWatcher> watcher;  // loop thread only
  std::vector<size_t> left;            // queued bytes after each send; loop thread
  onLoop([&] {
    watcher = std::make_shared<IoWatcher>(pair.client, [](std::shared_ptr<IoWatcher>) {});
    watcher->setSentCallback([&] { left.push_back(watcher->pendingBytes()); });
    watcher->write(payload.substr(0, kSize / 2));
    watcher->write(payload.data() + kSize / 2, kSize - kSize / 2);
    EXPECT_EQ(watcher->pendingBytes(), kSize);  // nothing leaves before the socket is writable
  });

  const std::string received = receiveAll(pair.server, kSize);
  ASSERT_EQ(received.size(), kSize);
  EXPECT_TRUE(received == payload) << "bytes differ or are out of order";
  onLoop([&] {
    EXPECT_FALSE(watcher->hasFailed());
    // Told after every send, the queue shrinking each time to empty.
    EXPECT_GT(left.size(), 1u);
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend()));
    EXPECT_EQ(left.empty() ? 1u : left.back(), 0u);
    watcher.reset();
  });
  char byte;
  EXPECT_EQ(recv(pair.server, &byte, 1, 0), 0);  // closed by the watcher
}

// A producer that tops the queue up from the sent callable, as a relay
// does: bytes queued while earlier ones are half sent follow them in order.
TEST_F(IoWatcherTest, BytesQueuedWhileSendingFollowInOrder) {
  constexpr size_t kSize = 4 << 20;
  constexpr size_t kChunk = 40000;  // not a divisor of the buffer's sizes
  TcpPair pair(16384);
  const std::string payload = patterned(kSize, 13, 509);

  std::shared_ptr<IoWatcher> watcher;  // loop thread only
  size_t queued = 0;                   // loop thread
  onLoop([&] {
    watcher = std::make_shared<IoWatcher>(pair.client, [](std::shared_ptr<IoWatcher>) {});
    auto topUp = [&] {
      while (queued < kSize && watcher->pendingBytes() < 3 * kChunk) {
        size_t n = std::min(kChunk, kSize - queued);
        watcher->write(payload.data() + queued, n);
        queued += n;
      }
    };
    watcher->setSentCallback(topUp);
    topUp();
  });

  const std::string received = receiveAll(pair.server, kSize);
  ASSERT_EQ(received.size(), kSize);
  EXPECT_TRUE(received == payload) << "bytes differ or are out of order";
  onLoop([&] {
    EXPECT_EQ(queued, kSize);
    EXPECT_EQ(watcher->pendingBytes(), 0u);
    watcher.reset();
  });
}

TEST_F(IoWatcherTest, ReportsEachReadableMomentUntilDroppedThenClosesTheDescriptor) {
  TcpPair pair;
  std::shared_ptr<IoWatcher> watcher;  // loop thread only
  std::string got;                      // loop thread only
  auto gotAll = std::make_shared<std::promise<void>>();
  int fd = pair.client;
  onLoop([&] {
    watcher = std::make_shared<IoWatcher>(fd, [&, gotAll](std::shared_ptr<IoWatcher> w) {
      EXPECT_TRUE(env_->isLoopThread());
      char buffer[64];
      ssize_t n = recv(w->getFd(), buffer, sizeof buffer, 0);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (got == "onetwo") {
        watcher.reset();  // the owner drops the watcher inside its callable
        gotAll->set_value();
      }
    });
  });
  ASSERT_EQ(send(pair.server, "one", 3, 0), 3);
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(send(pair.server, "two", 3, 0), 3);
  ASSERT_EQ(gotAll->get_future().wait_for(kWait), std::future_status::ready);
  onLoop([&] { EXPECT_FALSE(isOpen(fd)); });
}

TEST_F(IoWatcherTest, SendToAResetPeerFailsAndIsReportedOnce) {
  TcpPair pair;
  linger hardClose = {1, 0};
  setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
  close(pair.server);  // the peer answers with a reset
  pair.server = -1;
  std::this_thread::sleep_for(milliseconds(50));

  std::shared_ptr<IoWatcher> watcher;  // loop thread only
  std::atomic<int> failureReports{0};
  std::atomic<int> calls{0};
  auto reported = std::make_shared<std::promise<void>>();
  int fd = pair.client;
  onLoop([&] {
    watcher = std::make_shared<IoWatcher>(fd, [&, reported](std::shared_ptr<IoWatcher> w) {
      ++calls;
      if (w->hasFailed()) {
        ++failureReports;
        watcher.reset();  // as an owner does on a failed send
        reported->set_value();
      }
    });
    watcher->write(std::string(1000, 'x'));
  });
  ASSERT_EQ(reported->get_future().wait_for(kWait), std::future_status::ready);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(failureReports.load(), 1);
  onLoop([&] { EXPECT_FALSE(isOpen(fd)); });
}

TEST_F(IoWatcherTest, FailedWatcherSendsNothingMore) {
  TcpPair pair;
  linger hardClose = {1, 0};
  setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
  close(pair.server);
  pair.server = -1;
  std::this_thread::sleep_for(milliseconds(50));

  std::shared_ptr<IoWatcher> watcher;  // loop thread only
  std::atomic<bool> failed{false};
  onLoop([&] {
    watcher = std::make_shared<IoWatcher>(pair.client, [&](std::shared_ptr<IoWatcher> w) {
      if (w->hasFailed()) failed = true;
      char buffer[64];
      recv(w->getFd(), buffer, sizeof buffer, 0);  // clears the pending error
    });
    watcher->write("first");
  });
  ASSERT_TRUE(eventually([&] { return failed.load(); }));
  // A further write neither clears the flag nor tries the socket again.
  onLoop([&] {
    watcher->write("second");
    EXPECT_TRUE(watcher->hasFailed());
    watcher.reset();
  });
}

TEST_F(IoWatcherTest, RejectsANegativeDescriptor) {
  EXPECT_THROW(IoWatcher(-1, [](std::shared_ptr<IoWatcher>) {}), std::invalid_argument);
}

}  // namespace
