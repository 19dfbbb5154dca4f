#include "camera/RtspRelay.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "camera/RtspCameraStream.h"
#include "support/peak_resident.h"
#include "codec/Base64.h"
#include "core/config/GatewayClient.h"
#include "support/child_descriptors.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"
#include "support/recording_tunnel.h"
#include "support/test_configuration.h"
#include "core/tunnel/TunnelRegistry.h"

#include "rtsp_test_frames.h"

namespace {

using testsupport::RecordingTunnel;
using testsupport::RtspScript;

std::shared_ptr<LanDeviceCamera> makeCamera(bool native) {
  auto camera = std::make_shared<LanDeviceCamera>("camera", nullptr, Json::Value(Json::objectValue));
  camera->id = 7;
  camera->ipAddress = "10.0.0.5";
  camera->port = 8080;
  camera->viewerUser = "viewer";
  camera->viewerPass = "secret";
  camera->streamPath = "live";
  camera->rtspOverHttpGetPath = "tunnel";
  camera->rtspPort = 554;
  camera->nativeRtspOverHttp = native;
  return camera;
}

// A camera's answers to the requests below. The SETUP reply carries a
// server_port pair and the HTTP answer "text/plain": both rewritten, once.
RtspScript script(const std::string& endAfter) {
  RtspScript s;
  const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
  s.replies["OPTIONS"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n";
  s.replies["DESCRIBE"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nContent-Type: application/sdp\r\nContent-Length: " +
                          std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  s.replies["SETUP"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nSession: 4711\r\n"
                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
  s.replies["PLAY"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nSession: 4711\r\n\r\n" +
                      interleavedFrame(0, "server_port=1-2 text/plain") + interleavedFrame(1, "");
  s.replies["GET_PARAMETER"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\n\r\n";
  s.httpHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n\r\n";
  s.endAfter = endAfter;
  return s;
}

// The script's replies to kRequests as the reader gets them.
std::string replies() {
  return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n"
         "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: 51\r\n\r\n"
         "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
         "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 4711\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"
         "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n"
         "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 4711\r\n\r\n" +
         interleavedFrame(0, "server_port=1-2 text/plain") + interleavedFrame(1, "");
}

// What an RTSP reader sends, as it sends it.
const std::vector<std::string> kRequests = {
    "OPTIONS rtsp://localhost:1/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
    "DESCRIBE rtsp://localhost:1/live RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n"
    "User-Agent: Lavf59.27.100\r\n\r\n",
    "SETUP rtsp://localhost:1/live/trackID=0 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
    "CSeq: 3\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
    "GET_PARAMETER rtsp://localhost:1/live RTSP/1.0\r\nCSeq: 4\r\nUser-Agent: Lavf59.27.100\r\n"
    "Content-Length: 27\r\n\r\nUser-Agent: kept\r\nHost: x\r\n",
    "PLAY rtsp://localhost:1/live RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 5\r\nUser-Agent: Lavf59.27.100\r\n"
    "Session: 4711\r\n\r\n",
};

// The same requests after the relay, ICE mode, camera without its own RTSP
// over HTTP.
const std::vector<std::string> kIceTranscript = {
    "connect 10.0.0.5:554",
    "OPTIONS rtsp://localhost:1/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nCSeq: 1\r\n\r\n",
    "DESCRIBE rtsp://localhost:1/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nAccept: application/sdp\r\n"
    "CSeq: 2\r\n\r\n",
    "SETUP rtsp://localhost:1/live/trackID=0 RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;components=1,2\r\nCSeq: 3\r\n\r\n",
    "GET_PARAMETER rtsp://localhost:1/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nCSeq: 4\r\n"
    "Content-Length: 27\r\n\r\nUser-Agent: kept\r\nHost: x\r\n",
    "PLAY rtsp://localhost:1/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nRange: npt=0.000-\r\nCSeq: 5\r\n"
    "Session: 4711\r\n\r\n",
};

class RtspRelayTest : public LoopTest {
 protected:
  struct Events {
    std::mutex mutex;
    int ready = 0;
    std::vector<std::string> errors;
  };

  std::shared_ptr<RtspRelay> makeRelay(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
                                       bool low = false) {
    RtspRelay::Handlers handlers;
    auto events = events_;
    handlers.ready = [events] {
      std::lock_guard<std::mutex> lock(events->mutex);
      ++events->ready;
    };
    handlers.error = [events](const std::string& text) {
      std::lock_guard<std::mutex> lock(events->mutex);
      events->errors.push_back(text);
    };
    return std::make_shared<RtspRelay>(std::move(camera), std::move(tunnel), low, std::move(handlers));
  }

  // A relay for tunnel, started and ready, its events counted afresh.
  std::shared_ptr<RtspRelay> startRelay(const std::shared_ptr<RecordingTunnel>& tunnel, bool native) {
    events_ = std::make_shared<Events>();
    auto relay = makeRelay(makeCamera(native), tunnel);
    EXPECT_TRUE(relay->start());
    EXPECT_TRUE(eventually([&] { return readyCount() == 1; }));
    return relay;
  }

  int readyCount() {
    std::lock_guard<std::mutex> lock(events_->mutex);
    return events_->ready;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(events_->mutex);
    return events_->errors;
  }

  // Sends bytes in pieces of piece bytes, each its own segment.
  static void sendPieces(int fd, const std::string& bytes, std::size_t piece) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      ASSERT_EQ(send(fd, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    }
  }

  // Reads until length bytes arrived or the generous deadline passed.
  static std::string receive(int fd, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::vector<char> buffer(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (out.size() < length && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t got = recv(fd, buffer.data(), std::min(buffer.size(), length - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
  }

  // An ICE-mode relay whose camera sends stream after its PLAY reply (and
  // ends after the reply to endAfter), and a reader that sent the requests.
  void playThrough(const std::string& stream, const std::string& endAfter, std::shared_ptr<RecordingTunnel>* tunnel,
                   std::shared_ptr<RtspRelay>* relay, int* fd);

  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

struct Chunking {
  const char* name;
  std::size_t piece;  // 0: the whole stream in one send
  bool frames;        // interleaved frames between the messages
};

const Chunking kChunkings[] = {
    {"whole", 0, false},
    {"byte by byte", 1, false},
    {"three bytes at a time with frames", 3, true},
    {"whole with frames", 0, true},
};

class RtspRelayChunking : public RtspRelayTest, public ::testing::WithParamInterface<Chunking> {
 protected:
  std::string stream() const {
    std::string out;
    for (const std::string& request : kRequests) {
      if (GetParam().frames) out += interleavedFrame(1, std::string("\x80\xc9\x00\x01OPTIONS x RTSP/1.0\r\n\r\n", 26));
      out += request;
    }
    return out;
  }
  void sendStream(int fd) {
    const std::string bytes = stream();
    sendPieces(fd, bytes, GetParam().piece == 0 ? bytes.size() : GetParam().piece);
  }
};

TEST_P(RtspRelayChunking, IceModeCarriesEachRequestRewrittenAndTheRepliesBack) {
  auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
  auto relay = makeRelay(makeCamera(false), tunnel);
  ASSERT_TRUE(relay->start());
  EXPECT_EQ(relay->transportOption(), "tcp");
  EXPECT_EQ(relay->readerUrl(), "rtsp://localhost:" + std::to_string(relay->localPort()) + "/live");
  ASSERT_TRUE(eventually([&] { return readyCount() == 1; }));

  const int fd = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(fd, 0);
  sendStream(fd);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == kIceTranscript.size(); }));
  EXPECT_EQ(tunnel->transcript(), kIceTranscript);

  // Every reply reaches the reader once, the frames' payloads untouched.
  EXPECT_EQ(receive(fd, replies().size()), replies());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(tunnel->channelsInUse().size(), 2u);
  relay->stop();
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
  EXPECT_EQ(receive(fd, 1), "");  // the reader's connection closed
  close(fd);
}

TEST_P(RtspRelayChunking, HttpModeRebuildsTheFirstRequestOfEachConnectionOnly) {
  auto tunnel = std::make_shared<RecordingTunnel>(false, script(""));
  auto relay = makeRelay(makeCamera(false), tunnel);
  ASSERT_TRUE(relay->start());
  EXPECT_EQ(relay->transportOption(), "http");
  EXPECT_EQ(relay->readerUrl(), "rtsp://localhost:" + std::to_string(relay->localPort()) + "/live");
  ASSERT_TRUE(eventually([&] { return readyCount() == 1; }));

  const int get = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(get, 0);
  sendPieces(get,
             "GET /live HTTP/1.1\r\nUser-Agent: Lavf59.27.100\r\nAccept: application/x-rtsp-tunnelled\r\n"
             "Range: bytes=0-\r\nConnection: close\r\nHost: localhost:1\r\nIcy-MetaData: 1\r\n"
             "x-sessioncookie: 2fd1c5a0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n",
             GetParam().piece == 0 ? 4096 : GetParam().piece);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 1; }));
  const int post = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(post, 0);
  // The POST's body is the base64 of each request, written one by one.
  std::string body;
  for (const std::string& request : kRequests) {
    body += encodeBase64(reinterpret_cast<const unsigned char*>(request.data()), request.size());
  }
  sendPieces(post,
             "POST /live HTTP/1.1\r\nUser-Agent: Lavf59.27.100\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
             "Connection: close\r\nHost: localhost:1\r\nx-sessioncookie: 2fd1c5a0\r\nPragma: no-cache\r\n"
             "Cache-Control: no-cache\r\nContent-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n" +
                 body,
             GetParam().piece == 0 ? 1 << 20 : GetParam().piece);

  std::vector<std::string> expected = {
      "request viewer:secret@0\n"
      "GET /live HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nAccept: application/x-rtsp-tunnelled\r\n"
      "Cache-control: no-cache\r\nConnection: Keep-Alive\r\nContent-length: 4294967295\r\n"
      "Cookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\nIcy-metadata: 1\r\nPragma: no-cache\r\nRange: bytes=0-\r\n"
      "Set-cookie: dest=10.0.0.5:554\r\nx-sessioncookie: 2fd1c5a0\r\n\r\n",
      "request viewer:secret@0\n"
      "POST /live HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nCache-control: no-cache\r\nConnection: Keep-Alive\r\n"
      "Content-length: 4294967295\r\nContent-type: application/x-rtsp-tunnelled\r\n"
      "Cookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\nPragma: no-cache\r\nSet-cookie: dest=10.0.0.5:554\r\n"
      "x-sessioncookie: 2fd1c5a0\r\n\r\n",
  };
  for (const std::string& request : kRequests) expected.push_back("decoded " + request);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() >= expected.size(); }));
  std::vector<std::string> transcript = tunnel->transcript();
  // Where the POST's header ended the body's first bytes may ride along.
  if (transcript.size() > 1) {
    const std::size_t end = transcript[1].find("\r\n\r\n");
    if (end != std::string::npos) transcript[1].erase(end + 4);
  }
  EXPECT_EQ(transcript, expected);

  // The answer's header once with its type rewritten, then the replies.
  const std::string expectedReplies =
      "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\nCache-Control: no-cache\r\n\r\n" +
      replies();
  EXPECT_EQ(receive(get, expectedReplies.size()), expectedReplies);
  EXPECT_TRUE(errors().empty());
  relay->stop();
  EXPECT_EQ(receive(get, 1), "");  // the reader's connections closed
  EXPECT_EQ(receive(post, 1), "");
  close(get);
  close(post);
}

INSTANTIATE_TEST_SUITE_P(Pieces, RtspRelayChunking, ::testing::ValuesIn(kChunkings),
                         rowName<::testing::TestParamInfo<Chunking>>);

}  // namespace

namespace {

// The replies the reader gets before PLAY's, and PLAY's own header block.
std::string repliesThroughPlay() {
  const std::string all = replies();
  return all.substr(0, all.find('$'));
}

const char kPlayReply[] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nSession: 4711\r\n\r\n";
const char kLaterReply[] = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Type: text/plain\r\n\r\n";
const char kLaterReplyRewritten[] = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";

// A camera stream after PLAY whose frame lengths went wrong, and what the
// reader must get of it: every byte at once and in order (the reader
// resynchronises as it would on the camera's own stream), a text message
// found again after the damage rewritten.
struct DamageCase {
  const char* name;
  std::string stream;
  std::string reader;
};

std::vector<DamageCase> damageCases() {
  const std::string first = interleavedFrame(0, std::string(100, 'a'));
  const std::string next = interleavedFrame(0, std::string(100, 'c')) + interleavedFrame(1, std::string(20, 'd'));
  const std::string longest = std::string("$\x00\xff\xff", 4) + std::string(200, 'b');
  const std::string halved = std::string("$\x00\x00\x64", 4) + std::string(200, 'b');
  return {
      // The damaged frame swallows what follows, which passes on as it is.
      {"length 0xFFFF", first + longest + next + kLaterReply, first + longest + next + kLaterReply},
      {"halved length", first + halved + next, first + halved + next},
      {"halved length, then a reply", first + halved + next + kLaterReply,
       first + halved + next + kLaterReplyRewritten},
      {"garbage between frames", first + "garbage\r\n" + next + kLaterReply,
       first + "garbage\r\n" + next + kLaterReplyRewritten},
  };
}

void RtspRelayTest::playThrough(const std::string& stream, const std::string& endAfter,
                                std::shared_ptr<RecordingTunnel>* tunnel, std::shared_ptr<RtspRelay>* relay, int* fd) {
  RtspScript s = script(endAfter);
  s.replies["PLAY"] = kPlayReply + stream;
  *tunnel = std::make_shared<RecordingTunnel>(true, s);
  *relay = startRelay(*tunnel, false);
  *fd = testsupport::connectLoopback((*relay)->localPort());
  ASSERT_GE(*fd, 0);
  std::string requests;
  for (const std::string& request : kRequests) requests += request;
  sendPieces(*fd, requests, requests.size());
}

class RtspRelayDamage : public RtspRelayTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RtspRelayDamage, PassesTheCamerasBytesOnAtOnce) {
  std::shared_ptr<RecordingTunnel> tunnel;
  std::shared_ptr<RtspRelay> relay;
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(playThrough(GetParam().stream, "", &tunnel, &relay, &fd));
  const std::string expected = repliesThroughPlay() + GetParam().reader;
  EXPECT_EQ(receive(fd, expected.size()), expected);
  EXPECT_TRUE(errors().empty());
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Streams, RtspRelayDamage, ::testing::ValuesIn(damageCases()),
                         rowName<::testing::TestParamInfo<DamageCase>>);

// How a camera's side ends after a long stream, which the reader does not
// read until then (so most of it still waits in the relay): the camera
// closes, or sends what cannot be an RTSP message and stays open. Either
// way the reader gets everything before the end, in order, then the end of
// the stream; the end is reported once, when the reader has left.
struct EndCase {
  const char* name;
  std::string tail;      // after the long stream
  bool closes;           // the camera closes after the tail
  std::string reader;    // what the reader gets of the tail
  const char* error;
};

std::vector<EndCase> endCases() {
  const std::string damaged = std::string("$\x00\xff\xff", 4) + std::string(200, 'b');
  const std::string endless = "RTSP/1.0 200 OK\r\n" + std::string(RtspCameraStream::kMaxHeaderBytes + 1, 'h');
  const std::string huge = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 99999999999\r\n\r\n";
  return {
      {"closes", "", true, "", "RTSP socket closed"},
      {"closes inside a damaged frame", damaged, true, damaged, "RTSP socket closed"},
      {"a header block without end", endless, false, "", "Malformed RTSP message"},
      {"a body past the bound", huge, false, "", "Malformed RTSP message"},
  };
}

class RtspRelayEnd : public RtspRelayTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RtspRelayEnd, TheReaderGetsAllBeforeTheEnd) {
  std::string stream;
  // More than the sockets between relay and reader hold.
  for (int i = 0; i < 320; ++i) stream += interleavedFrame(i % 2, std::string(60000, static_cast<char>('a' + i % 26)));
  std::shared_ptr<RecordingTunnel> tunnel;
  std::shared_ptr<RtspRelay> relay;
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(
      playThrough(stream + GetParam().tail, GetParam().closes ? "PLAY" : "", &tunnel, &relay, &fd));
  // The reader reads nothing until the relay has had the camera's end.
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> transcript = tunnel->transcript();
    return !transcript.empty() && transcript.back().rfind("PLAY ", 0) == 0;
  }));
  // Twice: the PLAY reply, posted by the task that recorded PLAY, has been
  // handled once a task posted after that task has run.
  for (int i = 0; i < 2; ++i) onLoop([] { return 0; });
  EXPECT_TRUE(errors().empty());
  const std::string expected = repliesThroughPlay() + stream + GetParam().reader;
  const std::string got = receive(fd, expected.size());
  EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size() << " bytes";
  EXPECT_EQ(receive(fd, 1), "");  // then the end of the stream
  EXPECT_TRUE(errors().empty());
  close(fd);
  ASSERT_TRUE(eventually([&] { return errors().size() == 1; }));
  EXPECT_EQ(errors()[0], GetParam().error);
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Ends, RtspRelayEnd, ::testing::ValuesIn(endCases()),
                         rowName<::testing::TestParamInfo<EndCase>>);

// Buffer size the test sets on the sockets it owns, so that only the
// relay's own sockets take what the kernel allows.
constexpr int kTestSocketBuffer = 64 * 1024;

// A camera that answers RTSP over HTTP's GET with `stream` as fast as it
// is taken, then closes; it reads and drops whatever else comes. It counts
// what it has handed to the kernel.
class FloodingCamera {
 public:
  explicit FloodingCamera(const std::string& stream) : stream_(stream) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listenFd_, 4) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodingCamera() {
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    for (int fd : {getFd_.load(), postFd_.load()}) {
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    close(listenFd_);
  }
  int port() const { return port_; }
  std::size_t sent() const { return sent_.load(); }

 private:
  void serve() {
    // The GET, whose answer carries the stream, and the POST, drained.
    for (int i = 0; i < 2 && !stopping_; ++i) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      if (head.rfind("GET", 0) == 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kTestSocketBuffer, sizeof(kTestSocketBuffer));
        getFd_ = fd;
      } else {
        postFd_ = fd;
      }
    }
    const int get = getFd_.load();
    if (get < 0) return;
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    if (send(get, header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) return;
    for (std::size_t at = 0; at < stream_.size() && !stopping_;) {
      const ssize_t n = send(get, stream_.data() + at, std::min<std::size_t>(64 * 1024, stream_.size() - at), MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
      sent_ = at;
    }
    shutdown(get, SHUT_WR);
  }

  const std::string& stream_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> getFd_{-1};
  std::atomic<int> postFd_{-1};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// The largest buffer a TCP socket may grow to, from the third field of
// /proc/sys/net/ipv4/<name>; 0 when it cannot be read.
std::size_t tcpBufferLimit(const std::string& name) {
  std::ifstream file("/proc/sys/net/ipv4/" + name);
  std::size_t least = 0, initial = 0, most = 0;
  return (file >> least >> initial >> most) ? most : 0;
}

// A camera faster than its reader is held back, as reading it directly
// would hold it back: while the reader takes nothing the relay keeps a
// bounded backlog and pauses the camera's side; the reader then gets the
// whole stream in order, the end of it, and the relay reports the end once
// it has left.
TEST_F(RtspRelayTest, ACameraFasterThanItsReaderIsHeldBack) {
  // What the camera can have sent while the reader takes nothing: the
  // test's own two socket buffers are fixed small, the relay's two grow at
  // most to the kernel's TCP limits, and the relay keeps 1 MiB itself. The
  // stream is twice that, so a camera held back never sends all of it.
  const std::size_t relaySockets = tcpBufferLimit("tcp_rmem") + tcpBufferLimit("tcp_wmem");
  ASSERT_GT(relaySockets, 0u);
  const std::size_t heldBackBound = relaySockets + 4 * kTestSocketBuffer + (std::size_t{2} << 20);
  const std::size_t kStreamBytes = std::max(std::size_t{64} << 20, 2 * heldBackBound);
  std::string stream;
  stream.reserve(kStreamBytes);
  for (int i = 0; stream.size() < kStreamBytes; ++i) {
    const std::string frame = interleavedFrame(0, std::string(60000, static_cast<char>('a' + i % 26)));
    stream.append(frame, 0, std::min(frame.size(), kStreamBytes - stream.size()));
  }
  FloodingCamera flooding(stream);
  ASSERT_GT(flooding.port(), 0);
  std::shared_ptr<LanDeviceCamera> camera = makeCamera(true);
  camera->ipAddress = "127.0.0.1";
  camera->port = static_cast<std::uint16_t>(flooding.port());
  auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
  auto gateway = std::make_shared<GatewayClient>();
  config->setGatewayClient(gateway);
  std::shared_ptr<Tunnel> tunnel = TunnelRegistry::instance().Create("TunnelViaDirect", config, gateway, nullptr);
  auto relay = makeRelay(camera, tunnel);
  ASSERT_TRUE(relay->start());
  ASSERT_TRUE(eventually([&] { return readyCount() == 1; }));

  PeakResident peak(0);  // the relay's own backlog is 1 MiB at most
  ASSERT_TRUE(peak.reset());
  const int get = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(get, 0);
  setsockopt(get, SOL_SOCKET, SO_RCVBUF, &kTestSocketBuffer, sizeof(kTestSocketBuffer));
  sendPieces(get, "GET /tunnel HTTP/1.0\r\nx-sessioncookie: 7\r\n\r\n", 4096);
  const int post = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(post, 0);
  sendPieces(post, "POST /tunnel HTTP/1.0\r\nx-sessioncookie: 7\r\nContent-Length: 32767\r\n\r\n", 4096);
  // The reader takes nothing for two seconds: the sockets on either side
  // fill, then the camera waits.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < quiet && flooding.sent() < kStreamBytes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(flooding.sent(), heldBackBound) << "of " << kStreamBytes << " bytes";
  EXPECT_FALSE(peak.overAllowance()) << peak.grownBytes() << " bytes";
  EXPECT_TRUE(errors().empty());

  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
  const std::string got = receive(get, header.size() + stream.size());
  EXPECT_TRUE(got == header + stream) << "got " << got.size() << " of " << header.size() + stream.size() << " bytes";
  EXPECT_EQ(receive(get, 1), "");  // then the end of the stream
  EXPECT_TRUE(errors().empty());
  close(get);
  ASSERT_TRUE(eventually([&] { return errors().size() == 1; }));
  close(post);
  relay->stop();
  tunnel->close();
}

}  // namespace

namespace {

// The transcript with the run's own values replaced by placeholders: the
// relay's port and the reader's random session cookie. A request's body is
// cut: how much of the POST's base64 rode along with its header depends on
// the reader's segments (the decoded entries show all of it).
std::vector<std::string> normalized(std::vector<std::string> transcript, std::uint16_t port) {
  for (std::string& entry : transcript) {
    if (entry.compare(0, 8, "request ") == 0) entry.erase(entry.find("\r\n\r\n") + 4);
    for (std::size_t at; (at = entry.find("localhost:" + std::to_string(port))) != std::string::npos;) {
      entry.replace(at + 10, std::to_string(port).size(), "%PORT%");
    }
    const std::size_t cookie = entry.find("x-sessioncookie: ");
    if (cookie != std::string::npos) entry.replace(cookie + 17, entry.find("\r\n", cookie) - cookie - 17, "%COOKIE%");
  }
  return transcript;
}

struct ReaderCase {
  const char* name;
  bool ice;
  bool native;
  std::vector<std::string> transcript;
  const char* error;  // reported when the camera ends the stream after PLAY
};

const char kSdp[] = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                    "a=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";

const ReaderCase kReaderCases[] = {
    // ICE mode, a camera without RTSP over HTTP: the dest line on every
    // request, the channel ids on SETUP, no User-Agent.
    {"ice", true, false,
     {"connect 10.0.0.5:554",
      "OPTIONS rtsp://localhost:%PORT%/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nCSeq: 1\r\n\r\n",
      "DESCRIBE rtsp://localhost:%PORT%/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nAccept: application/sdp\r\n"
      "CSeq: 2\r\n\r\n",
      "SETUP rtsp://localhost:%PORT%/live/trackID=0 RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\n"
      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;components=1,2\r\nCSeq: 3\r\n\r\n",
      "PLAY rtsp://localhost:%PORT%/live RTSP/1.0\r\nSet-Cookie: dest=10.0.0.5:554\r\nRange: npt=0.000-\r\nCSeq: 4\r\n"
      "Session: 4711\r\n\r\n"},
     "RTSP socket closed"},
    // HTTP mode through the gateway's bridge: GET and POST for 127.0.0.1:8088
    // as device 0 with the dest line, an endless length and the keep-alive
    // cookie; the POST's base64 passes untouched.
    {"http bridge", false, false,
     {"request viewer:secret@0\nGET /live HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nAccept: application/x-rtsp-tunnelled\r\n"
      "Cache-control: no-cache\r\nConnection: Keep-Alive\r\nContent-length: 4294967295\r\n"
      "Cookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\nIcy-metadata: 1\r\nPragma: no-cache\r\nRange: bytes=0-\r\n"
      "Set-cookie: dest=10.0.0.5:554\r\nx-sessioncookie: %COOKIE%\r\n\r\n",
      "request viewer:secret@0\nPOST /live HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nAccept: */*\r\nCache-control: no-cache\r\n"
      "Connection: Keep-Alive\r\nContent-length: 4294967295\r\nContent-type: application/x-rtsp-tunnelled\r\n"
      "Cookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\nIcy-metadata: 1\r\nPragma: no-cache\r\n"
      "Set-cookie: dest=10.0.0.5:554\r\nx-sessioncookie: %COOKIE%\r\n\r\n",
      "decoded OPTIONS rtsp://localhost:%PORT%/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
      "decoded DESCRIBE rtsp://localhost:%PORT%/live RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n"
      "User-Agent: Lavf59.27.100\r\n\r\n",
      "decoded SETUP rtsp://localhost:%PORT%/live/trackID=0 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
      "CSeq: 3\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
      "decoded PLAY rtsp://localhost:%PORT%/live RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 4\r\nUser-Agent: Lavf59.27.100\r\n"
      "Session: 4711\r\n\r\n"},
     "End of file"},
    // HTTP mode, the camera's own RTSP over HTTP: its address and device id,
    // the reader's lengths.
    {"http native", false, true,
     {"request viewer:secret@7\nGET /tunnel HTTP/1.1\r\nHost: 10.0.0.5:8080\r\nAccept: application/x-rtsp-tunnelled\r\n"
      "Cache-control: no-cache\r\nConnection: Keep-Alive\r\nCookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\n"
      "Icy-metadata: 1\r\nPragma: no-cache\r\nRange: bytes=0-\r\nx-sessioncookie: %COOKIE%\r\n"
      "Content-Length: 0\r\n\r\n",
      "request viewer:secret@7\nPOST /tunnel HTTP/1.1\r\nHost: 10.0.0.5:8080\r\nAccept: */*\r\nCache-control: no-cache\r\n"
      "Connection: Keep-Alive\r\nContent-length: 32767\r\nContent-type: application/x-rtsp-tunnelled\r\n"
      "Cookie: CUSTOM_KEEPALIVE_TIMEOUT=120\r\nIcy-metadata: 1\r\nPragma: no-cache\r\n"
      "x-sessioncookie: %COOKIE%\r\n\r\n",
      "decoded OPTIONS rtsp://localhost:%PORT%/tunnel RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
      "decoded DESCRIBE rtsp://localhost:%PORT%/tunnel RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n"
      "User-Agent: Lavf59.27.100\r\n\r\n",
      "decoded SETUP rtsp://localhost:%PORT%/tunnel/trackID=0 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
      "CSeq: 3\r\nUser-Agent: Lavf59.27.100\r\n\r\n",
      "decoded PLAY rtsp://localhost:%PORT%/tunnel RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 4\r\nUser-Agent: Lavf59.27.100\r\n"
      "Session: 4711\r\n\r\n"},
     "End of file"},
};

class RtspRelayReader : public RtspRelayTest, public ::testing::WithParamInterface<ReaderCase> {};

// A real RTSP reader through the relay up to PLAY, after which the camera
// ends the stream.
TEST_P(RtspRelayReader, GivesTheCameraTheGoldenTranscript) {
  const std::string ffmpeg = testsupport::findProgram("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
  RtspScript s = script("PLAY");
  s.replies["DESCRIBE"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nContent-Type: application/sdp\r\nContent-Length: " +
                          std::to_string(sizeof(kSdp) - 1) + "\r\n\r\n" + kSdp;
  auto tunnel = std::make_shared<RecordingTunnel>(GetParam().ice, s);
  auto relay = startRelay(tunnel, GetParam().native);

  testsupport::TempDir dir;
  testsupport::PeerProcess reader;
  ASSERT_TRUE(reader.start({ffmpeg, "-nostdin", "-loglevel", "error", "-rtsp_transport", relay->transportOption(),
                            "-i", relay->readerUrl(), "-f", "null", "-"},
                           dir.path() + "/ffmpeg.log"));
  ASSERT_TRUE(eventually([&] { return !reader.running(); }));
  ASSERT_TRUE(eventually([&] { return errors().size() == 1; }));
  EXPECT_EQ(errors()[0], GetParam().error);
  const std::vector<std::string> transcript = normalized(tunnel->transcript(), relay->localPort());
  EXPECT_EQ(transcript, GetParam().transcript);
}

INSTANTIATE_TEST_SUITE_P(Modes, RtspRelayReader, ::testing::ValuesIn(kReaderCases),
                         rowName<::testing::TestParamInfo<ReaderCase>>);

}  // namespace

namespace {

// A UDP socket on 127.0.0.1 at a port the system picks.
int udpSocket(std::uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  return fd;
}

std::string setup(int cseq, const std::string& ports) {
  return "SETUP rtsp://localhost:1/live/trackID=" + std::to_string(cseq) +
         " RTSP/1.0\r\nTransport: RTP/AVP;unicast;client_port=" + ports + "\r\nCSeq: " + std::to_string(cseq) +
         "\r\n\r\n";
}

using RtspRelayUdp = RtspRelayTest;

TEST_F(RtspRelayUdp, RelaysDatagramsBetweenTheReadersPortsAndTheChannels) {
  RtspScript s = script("");
  s.replies["SETUP"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nTransport: RTP/AVP;unicast;server_port=6970-6971\r\n\r\n";
  auto tunnel = std::make_shared<RecordingTunnel>(true, s);
  auto relay = startRelay(tunnel, true);
  std::uint16_t rtpPort = 0;
  std::uint16_t rtcpPort = 0;
  const int rtp = udpSocket(&rtpPort);
  const int rtcp = udpSocket(&rtcpPort);
  const std::string ports = std::to_string(rtpPort) + "-" + std::to_string(rtcpPort);

  const int fd = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(fd, 0);
  sendPieces(fd, setup(1, ports) + setup(2, "7000-7001"), 1 << 16);
  // Only the SETUP that named the ports has the channel ids (and the
  // native camera no dest line).
  const std::vector<std::string> expected = {
      "connect 10.0.0.5:554",
      "SETUP rtsp://localhost:1/live/trackID=1 RTSP/1.0\r\nTransport: RTP/AVP;unicast;client_port=" + ports +
          ";components=1,2\r\nCSeq: 1\r\n\r\n",
      setup(2, "7000-7001"),
  };
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == expected.size(); }));
  EXPECT_EQ(tunnel->transcript(), expected);

  // The first server_port pair becomes the relay's own ports, once.
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;server_port=";
  const std::string second = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;server_port=6970-6971\r\n\r\n";
  std::string got;
  while (got.size() < 512 && got.find(second) == std::string::npos) {
    const std::string piece = receive(fd, 1);
    if (piece.empty()) break;
    got += piece;
  }
  ASSERT_EQ(got.compare(0, head.size(), head), 0) << got;
  const std::size_t pairEnd = got.find("\r\n", head.size());
  const std::string pair = got.substr(head.size(), pairEnd - head.size());
  const unsigned relayRtp = static_cast<unsigned>(std::stoul(pair));
  EXPECT_EQ(pair, std::to_string(relayRtp) + "-" + std::to_string(relayRtp + 1));
  EXPECT_NE(pair, "6970-6971");
  EXPECT_EQ(got.substr(pairEnd), "\r\n\r\n" + second);

  // Camera to reader: each channel's datagrams reach its port, from the
  // relay's pair.
  for (std::uint8_t channel : {1, 2}) {
    tunnel->deliverOnChannel(channel, "from camera " + std::to_string(channel));
    char buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(channel == 1 ? rtp : rtcp, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "from camera " + std::to_string(channel));
    EXPECT_EQ(ntohs(from.sin_port), relayRtp + channel - 1);
  }
  // Reader to camera: the reader answers to where the datagrams came from.
  for (unsigned channel : {1u, 2u}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(relayRtp + channel - 1));
    const std::string payload = "from reader " + std::to_string(channel);
    sendto(channel == 1 ? rtp : rtcp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof(to));
    ASSERT_TRUE(eventually([&] {
      const auto t = tunnel->transcript();
      return std::find(t.begin(), t.end(), "channel " + std::to_string(channel) + " " + payload) != t.end();
    }));
  }
  EXPECT_TRUE(errors().empty());
  relay.reset();  // dropped without stop: everything goes all the same
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
  close(fd);
  close(rtp);
  close(rtcp);
}

TEST_F(RtspRelayUdp, ADatagramBeforeItsSocketExistsGivesUpTheChannel) {
  auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
  auto relay = startRelay(tunnel, true);
  ASSERT_EQ(tunnel->channelsInUse(), (std::set<std::uint8_t>{1, 2}));
  tunnel->deliverOnChannel(1, "early");
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse() == std::set<std::uint8_t>{2}; }));
  EXPECT_TRUE(errors().empty());
}

TEST_F(RtspRelayUdp, LeavesASetupWithPortsOutOfRangeUnsentAndReportsIt) {
  for (const char* ports : {"0-1", "1-0", "65535-65535", "5000-65536", "99999999999-5001"}) {
    auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
    auto relay = startRelay(tunnel, true);
    const int fd = testsupport::connectLoopback(relay->localPort());
    ASSERT_GE(fd, 0);
    sendPieces(fd, setup(1, ports), 1 << 16);
    ASSERT_TRUE(eventually([&] { return errors().size() == 1; })) << ports;
    EXPECT_EQ(errors()[0], "SETUP with a client_port pair out of range");
    EXPECT_EQ(tunnel->transcript(), std::vector<std::string>{"connect 10.0.0.5:554"}) << ports;
    EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
    close(fd);
  }
}

}  // namespace

namespace {

std::string options(int cseq) {
  return "OPTIONS rtsp://localhost:1/live RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

// True when nothing listens on the port any more.
bool refused(std::uint16_t port) {
  const int fd = testsupport::connectLoopback(port);
  if (fd >= 0) close(fd);
  return fd < 0;
}

using RtspRelayLife = RtspRelayTest;

TEST_F(RtspRelayLife, ServesTwoConnectionsAndLeavesAThirdPending) {
  auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
  auto relay = startRelay(tunnel, true);
  const std::uint16_t port = relay->localPort();
  EXPECT_FALSE(relay->start());  // once only: the listener stays the one
  EXPECT_EQ(relay->localPort(), port);
  const int first = testsupport::connectLoopback(relay->localPort());
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 1; }));  // connected
  sendPieces(first, options(1), 1 << 16);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 2; }));
  const int second = testsupport::connectLoopback(relay->localPort());
  sendPieces(second, options(2), 1 << 16);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 3; }));
  const int third = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(third, 0);  // the listener's backlog holds it
  sendPieces(third, options(3), 1 << 16);
  // A later message of the first connection passes the third's.
  sendPieces(first, options(4), 1 << 16);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 4; }));
  EXPECT_EQ(tunnel->transcript(), (std::vector<std::string>{"connect 10.0.0.5:554", options(1), options(2), options(4)}));
  // Every reply goes to the first connection.
  const std::string replies = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n"
                              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n"
                              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n";
  EXPECT_EQ(receive(first, replies.size()), replies);
  EXPECT_TRUE(errors().empty());
  close(first);
  close(second);
  close(third);
}

TEST_F(RtspRelayLife, ReportsTheReaderLeavingOnceAndFreesTheChannels) {
  for (bool ice : {true, false}) {
    auto tunnel = std::make_shared<RecordingTunnel>(ice, script(""));
    auto relay = startRelay(tunnel, true);
    const int fd = testsupport::connectLoopback(relay->localPort());
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(eventually([&] { return errors().size() == 1; }));
    EXPECT_EQ(errors()[0], "Local sdp socket error");
    EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
    // The listener is gone with the rest.
    EXPECT_TRUE(eventually([&] { return refused(relay->localPort()); }));
    EXPECT_EQ(errors().size(), 1u);
  }
}

// The reader the relay serves may be a program started meanwhile; holding
// the listener it would keep the port listening after the relay has gone.
TEST_F(RtspRelayLife, AStartedChildDoesNotInheritTheListener) {
  for (bool ice : {true, false}) {
    SCOPED_TRACE(ice ? "ICE mode" : "HTTP mode");
    auto tunnel = std::make_shared<RecordingTunnel>(ice, script(""));
    auto relay = startRelay(tunnel, true);
    const std::string listener = testsupport::socketName(relay->localPort());
    ASSERT_NE(listener, "");
    const std::string held = testsupport::childDescriptors();
    EXPECT_NE(held.find(" 1 -> "), std::string::npos) << held;
    EXPECT_EQ(held.find(listener), std::string::npos) << "the child holds " << listener << ":\n" << held;
    relay->stop();
  }
}

TEST_F(RtspRelayLife, StopReturnsAtOnceAndNothingIsReportedAfterIt) {
  auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
  auto relay = startRelay(tunnel, true);
  const int fd = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(fd, 0);
  sendPieces(fd, options(1), 1 << 16);
  ASSERT_TRUE(eventually([&] { return tunnel->transcript().size() == 2; }));
  // Stopped while the loop thread is held up: stop must not wait for it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  env_->execute([released] { released.wait(); });
  const auto before = std::chrono::steady_clock::now();
  relay->stop();
  relay->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_FALSE(relay->start());  // a stopped relay stays stopped
  release.set_value();
  close(fd);  // the reader leaving after stop is not reported
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
  EXPECT_TRUE(eventually([&] { return refused(relay->localPort()); }));
  onLoop([] { return 0; });
  EXPECT_TRUE(errors().empty());
}

}  // namespace

namespace {

TEST_F(RtspRelayTest, AnErrorHandlerMayStopTheRelay) {
  auto tunnel = std::make_shared<RecordingTunnel>(true, script(""));
  std::shared_ptr<RtspRelay> relay;
  auto reported = std::make_shared<std::promise<std::string>>();
  RtspRelay::Handlers handlers;
  handlers.error = [&relay, reported](const std::string& text) {
    relay->stop();
    reported->set_value(text);
  };
  relay = std::make_shared<RtspRelay>(makeCamera(true), tunnel, false, handlers);
  ASSERT_TRUE(relay->start());
  const int fd = testsupport::connectLoopback(relay->localPort());
  ASSERT_GE(fd, 0);
  close(fd);
  auto text = reported->get_future();
  ASSERT_EQ(text.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(text.get(), "Local sdp socket error");
  EXPECT_TRUE(eventually([&] { return tunnel->channelsInUse().empty(); }));
}

}  // namespace
