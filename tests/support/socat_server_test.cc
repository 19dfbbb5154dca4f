/*
 * Checks the echo and sink modes of SocatServer with real connections. Each test starts a server,
 * sends generated bytes and compares what comes back or what was stored.
 */
#include "support/socat_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

namespace testsupport {
namespace {

std::string pattern(size_t size) {
  std::string s(size, '\0');
  // The i / 251 term shifts the sequence, which would otherwise repeat after 256 bytes: s[0] is 0
  // but s[256] is 1. Lost or swapped blocks therefore show up in the comparison.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

int connectWithTimeout(int port) {
  int fd = connectLoopback(port);
  if (fd < 0) return fd;
  // After 20 seconds a blocked call fails, so a silent peer fails the test instead of hanging it.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

TEST(SocatServerTest, EchoSendsBackEveryByteOnEachConnection) {
  SocatServer echo(SocatMode::kEcho);
  ASSERT_TRUE(echo.start()) << echo.log();
  for (size_t size : {size_t{1}, size_t{100 * 1024}}) {
    int fd = connectWithTimeout(echo.port());
    ASSERT_GE(fd, 0);
    std::string data = pattern(size);
    // Sent from another thread so a full echo buffer cannot stall the test.
    std::thread writer([&] { EXPECT_TRUE(sendAll(fd, data)); });
    std::string back;
    char buf[16384];
    while (back.size() < data.size()) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      back.append(buf, static_cast<size_t>(n));
    }
    // The writer uses fd and data, so it must end before the descriptor is closed.
    writer.join();
    close(fd);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
  }
}

TEST(SocatServerTest, SinkKeepsWhatItReceives) {
  SocatServer sink(SocatMode::kSink);
  ASSERT_TRUE(sink.start()) << sink.log();
  std::string data = pattern(1024 * 1024);
  int fd = connectWithTimeout(sink.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, data));
  // Closing only the sending side tells socat the input is over while recv below still works.
  shutdown(fd, SHUT_WR);
  // The sink never answers: end of stream follows our own.
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
  // The connection's end does not prove that the file is complete, so its size is polled for up to
  // 500 * 20 ms, about 10 seconds.
  for (int i = 0; i < 500 && sink.receivedSize() < data.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sink.receivedSize(), data.size());
  EXPECT_TRUE(sink.received() == data);
}

}  // namespace
}  // namespace testsupport
