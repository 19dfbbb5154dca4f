// The server's own thread ends cleanly with its clients still connected,
// and a page that stops reading its stream is cut off rather than holding
// the server's memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/UrlRequest.h"
#include "platform/renderer/server_fixture.h"
#include "support/nginx_server.h"
#include "support/patience.h"

using testsupport::kQuietSeconds;

namespace platform::renderer {
namespace {

TEST_F(RendererServerTest, StopEndsOpenStreamsAndFetchesAndJoins) {
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeGeneratedFile("movie.mp4", 200000);
  server_->registerFetch(RendererServer::ResourceKind::kMedia, "slow",
                         UrlRequest(*Url::parse(nginx.httpUrl("/slow/movie.mp4"))));
  testsupport::PeerProcess stream, movie;
  const std::string streamLog = scratch_.path() + "/stream.log";
  const std::string movieFile = scratch_.path() + "/movie";
  ASSERT_TRUE(stream.start({testsupport::findProgram("curl"), "-sS", "-N", withToken("/events")}, streamLog));
  ASSERT_TRUE(movie.start({testsupport::findProgram("curl"), "-sS", "-o", movieFile, resourceUrl("/media/slow")},
                          scratch_.path() + "/movie.log"));
  // Both are under way: the stream asked for its snapshot, the movie's
  // first bytes arrived.
  ASSERT_TRUE(loop_->runUntil(
      [&] { return snapshots_ == 1 && !testsupport::readFile(movieFile).empty(); }, kPatienceSeconds));
  server_->stop();
  EXPECT_LT(testsupport::connectLoopback(server_->port()), 0);
  EXPECT_LT(testsupport::connectLoopback(server_->resourcePort()), 0);
  // Both clients see their connection end, long before the slow movie would.
  EXPECT_TRUE(loop_->runUntil([&] { return !stream.running() && !movie.running(); }, kPatienceSeconds));
  EXPECT_LT(testsupport::readFile(movieFile).size(), 200000u);
  // The fetch's news after the stop reach no one and post nothing.
  server_->publish(1, "{}");
  EXPECT_FALSE(loop_->runUntil([&] { return snapshots_ != 1 || !inputs_.empty(); }, kQuietSeconds));
}

TEST_F(RendererServerTest, APageThatStopsReadingItsStreamIsCutOff) {
  constexpr std::size_t kMessageSize = 200 * 1024;
  constexpr int kMessages = 100;  // 20 MB, far more than the sockets hold
  // A page that opens its stream and then never reads.
  const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  const int small = 64 * 1024;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /events?t=" + server_->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(server_->port()) + "\r\n\r\n";
  ASSERT_EQ(send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // A page that reads along, to know when every message went out.
  testsupport::PeerProcess reading;
  const std::string readingLog = scratch_.path() + "/reading.log";
  ASSERT_TRUE(reading.start({testsupport::findProgram("curl"), "-sS", "-N", "-o", readingLog, withToken("/events")},
                            scratch_.path() + "/curl.log"));
  ASSERT_TRUE(loop_->runUntil([&] { return snapshots_ == 2; }, kPatienceSeconds));
  // One message at a time, each once the reading page has it, so only the
  // stalled page falls behind.
  const std::string filler(kMessageSize, 'x');
  auto readingSize = [&] {
    struct stat status {};
    return stat(readingLog.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
  };
  for (int n = 1; n <= kMessages; ++n) {
    const std::size_t before = readingSize();
    server_->publish(n, "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + filler + "\"}");
    ASSERT_TRUE(loop_->runUntil([&] { return readingSize() > before + kMessageSize; }, kPatienceSeconds)) << n;
  }
  // The stalled page finds its stream closed after far less than was sent.
  std::size_t received = 0;
  bool ended = false;
  std::vector<char> buffer(64 * 1024);
  while (!ended) {
    pollfd waiting{stalled, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(kPatienceSeconds * 1000)) <= 0) break;
    const ssize_t got = recv(stalled, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      ended = true;
    } else {
      received += static_cast<std::size_t>(got);
    }
  }
  close(stalled);
  EXPECT_TRUE(ended);
  EXPECT_LT(received, kMessageSize * kMessages / 2);
  // The page that read along got everything.
  EXPECT_TRUE(reading.running());
}

}  // namespace
}  // namespace platform::renderer
