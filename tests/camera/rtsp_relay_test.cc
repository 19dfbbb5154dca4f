#include "camera/RtspRelay.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "codec/Base64.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"
#include "support/recording_tunnel.h"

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
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (out.size() < length && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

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
      if (GetParam().frames) out += interleavedFrame(1, std::string("\x80\xc9\x00\x01OPTIONS x RTSP/1.0\r\n\r\n", 28));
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
  auto relay = makeRelay(makeCamera(GetParam().native), tunnel);
  ASSERT_TRUE(relay->start());
  ASSERT_TRUE(eventually([&] { return readyCount() == 1; }));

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
