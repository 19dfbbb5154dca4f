// The cache under load: filled far past its disk limit, and read by clients
// that go away mid-transfer again and again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nas/proxy/cache_fixture.h"
#include "support/peer_process.h"

namespace {

using testsupport::HomeNet;

// Part file bytes of the entries the limit counts (not JSON).
int64_t countedPartBytes(CacheStore& cache) {
  int64_t sum = 0;
  for (const auto& row : cache.database()->listAll()) {
    if (row->content_type.find("json") != std::string::npos) continue;
    for (const auto& piece : cache.database()->contents(*row, 0, -1)) {
      struct stat record;
      if (::stat(cache.partName(*piece).c_str(), &record) == 0) sum += record.st_size;
    }
  }
  return sum;
}

TEST_F(CacheAnswerTest, FilledPastTheLimitItStaysWithinTheLimitAndOnePiece) {
  const int64_t limit = 300000;
  const int64_t size = 100000;
  cache_->store().setMaxCacheDiskSpace(limit);
  ASSERT_TRUE(dev().putFile("/Disk1/l/first.bin", HomeNet::patternBytes(0, size)));
  ASSERT_EQ(get("/Disk1/l").code, 200);  // a listing, which never counts
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string file = "/Disk1/l/f" + std::to_string(i) + ".bin";
    const std::string bytes = HomeNet::patternBytes(static_cast<uint64_t>(i) * 977, static_cast<size_t>(size));
    ASSERT_TRUE(dev().putFile(file, bytes));
    cacheWhole(file, bytes);
    EXPECT_LE(countedPartBytes(cache_->store()), limit + size);
  }
  EXPECT_GE(countedPartBytes(cache_->store()), limit - size) << "eviction took only what it had to";
  EXPECT_TRUE(fileRow("/Disk1/l"));
  EXPECT_TRUE(fileRow("/Disk1/l/f19.bin")) << "the newest entry stays";
}

// A connection that asked for the file streamed and read its first body
// bytes; closed at once with a reset.
bool readAndDrop(int port, const std::string& target) {
  const int s = testsupport::connectLoopback(port);
  if (s < 0) return false;
  bool ok = true;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ok = ok && send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  std::string answer;
  char buffer[16384];
  while (ok) {
    const std::size_t head = answer.find("\r\n\r\n");
    if (head != std::string::npos && answer.size() > head + 4) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) ok = false;
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  linger abrupt{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  close(s);
  return ok && answer.rfind("HTTP/1.1 200", 0) == 0;
}

TEST_F(CacheAnswerTest, StreamedReadsKilledMidWayLeaveNoQueryBehind) {
  const std::string bytes = HomeNet::patternBytes(0, 8 << 20);
  ASSERT_TRUE(dev().putFile("/Disk1/big.bin", bytes));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(readAndDrop(proxy_->port(), "/Disk1/big.bin?transport=stream")) << i;
  EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; })) << cache_->queryCount();
  settle();
  // Nothing broken off is later served as the whole file.
  Reply whole = get("/Disk1/big.bin");
  EXPECT_EQ(whole.code, 200);
  EXPECT_TRUE(whole.body == bytes) << whole.body.size();
}

}  // namespace
