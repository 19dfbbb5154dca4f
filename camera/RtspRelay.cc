#include "camera/RtspRelay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "camera/LanDeviceCamera.h"
#include "camera/RtspCameraStream.h"
#include "camera/RtspMessageSplitter.h"
#include "camera/RtspRewrite.h"
#include "core/http/HTTPCallback.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/io/IoWatcher.h"
#include "core/net/Connection.h"
#include "core/net/ConnectionEventHandler.h"
#include "core/runtime/GlobalEnv.h"
#include "core/tunnel/DatagramChannels.h"
#include "core/tunnel/Tunnel.h"

namespace {

constexpr std::size_t kReadSize = 8192;
// Camera bytes the reader has not taken yet: above the mark the camera's
// side pauses, at half of it it reads again.
constexpr std::size_t kReaderBacklogBytes = 1024 * 1024;
constexpr const char kHeaderEnd[] = "\r\n\r\n";

constexpr const char* kAcceptFailed = "SDP local socket accept() error";
constexpr const char* kLocalFailed = "Local sdp socket error";
constexpr const char* kRelayPortFailed = "Cannot assign local rt(c)p port";
constexpr const char* kRelayReadFailed = "error reading from local RTP socket";
constexpr const char* kTunnelClosed = "RTSP socket closed";
constexpr const char* kBadClientPort = "SETUP with a client_port pair out of range";
constexpr const char* kBadMessage = "Malformed RTSP message";
constexpr const char* kNoChannel = "No free channel on the tunnel";
constexpr const char* kRequestRefused = "The tunnel refused the RTSP over HTTP request";

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Binds fd to 127.0.0.1:local (0: a port of the system's choice) and gives
// the port bound; false on failure.
bool bindLoopback(int fd, std::uint16_t local, std::uint16_t* bound) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(local);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  *bound = ntohs(address.sin_port);
  return true;
}

// A datagram socket connected to 127.0.0.1:peer, bound to 127.0.0.1:local
// (0: any port); -1 on failure.
int relaySocket(std::uint16_t peer, std::uint16_t local, std::uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!bindLoopback(fd, local, bound)) {
    close(fd);
    return -1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(peer);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Everything the loop thread touches. Loop callbacks hold it weakly.
struct RtspRelay::State : public ConnectionEventHandler, public std::enable_shared_from_this<RtspRelay::State> {
  struct Local {
    std::shared_ptr<IoWatcher> watcher;  // set once accepted
    RtspMessageSplitter splitter;     // ICE mode: every message
    std::string pending;              // HTTP mode: the first request so far
    std::shared_ptr<HTTPSession> session;  // HTTP mode: once sent, later bytes pass untouched
    std::shared_ptr<HTTPTransport> transport;
    RtspCameraStream reply;             // HTTP mode: the reply's body
  };

  // Forwards one session's events to the state while it lives, so a
  // session never keeps the relay.
  class Forwarder : public HTTPCallback {
   public:
    explicit Forwarder(std::weak_ptr<State> state) : state_(std::move(state)) {}
    void headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) override {
      if (auto state = state_.lock()) state->onReplyHeaders(session, *response);
    }
    void dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) override {
      dataReceived(std::move(session), piece.data(), piece.size());
    }
    void dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) override {
      if (auto state = state_.lock()) state->onReplyBody(session, data, length);
    }
    void finished(std::shared_ptr<HTTPSession> session, std::string reason) override {
      (void)session;
      if (auto state = state_.lock()) state->cameraEnded(reason.empty() ? kTunnelClosed : reason);
    }

   private:
    std::weak_ptr<State> state_;
  };

  State(std::shared_ptr<LanDeviceCamera> cameraIn, std::shared_ptr<Tunnel> tunnelIn, bool ice, Handlers handlersIn)
      : camera(std::move(cameraIn)), tunnel(std::move(tunnelIn)), iceMode(ice), handlers(std::move(handlersIn)) {}

  ~State() override {
    if (listenFd >= 0) ::close(listenFd);
  }

  // Loop thread: watches the listener and sets up the mode's carriage.
  void open() {
    if (closed) return;
    std::weak_ptr<State> weak = weak_from_this();
    // dup would drop close-on-exec: a program started later would hold
    // the listener.
    const int watched = fcntl(listenFd, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) return fail(kListenerFailed);
    listener = std::make_shared<IoWatcher>(watched, [weak](std::shared_ptr<IoWatcher>) {
      if (auto state = weak.lock()) state->onAcceptable();
    });
    if (!iceMode) return ready();
    iceTunnel = std::dynamic_pointer_cast<DatagramChannels>(tunnel);
    if (!iceTunnel) return fail(kTunnelClosed);
    auto onChannel = [weak](std::uint8_t id, const std::uint8_t* data, unsigned length) {
      if (auto state = weak.lock()) state->onChannelData(id, data, length);
    };
    rtpChannel = iceTunnel->registerChannel(onChannel);
    rtcpChannel = iceTunnel->registerChannel(onChannel);
    if (rtpChannel == 0 || rtcpChannel == 0) return fail(kNoChannel);
    connection = iceTunnel->createConnection();
    if (!connection) return fail(kTunnelClosed);
    connection->setEventHandler(shared_from_this());
    try {
      connection->connect(camera->ipAddress, std::to_string(camera->rtspPort), 8192);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  void onAcceptable() {
    Local* slot = !locals[0].watcher ? &locals[0] : !locals[1].watcher ? &locals[1] : nullptr;
    if (slot == nullptr) return;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (wouldBlock(errno)) return;
      return fail(kAcceptFailed);
    }
    const std::size_t index = slot == &locals[0] ? 0 : 1;
    std::weak_ptr<State> weak = weak_from_this();
    slot->watcher = std::make_shared<IoWatcher>(fd, [weak, index](std::shared_ptr<IoWatcher>) {
      if (auto state = weak.lock()) state->onLocalReadable(index);
    });
    if (index == 0) {
      slot->watcher->setSentCallback([weak] {
        if (auto state = weak.lock()) state->holdCameraForReader();
      });
    }
    // A third connection stays pending: stop watching the listener, which
    // keeps listening through listenFd.
    if (locals[1].watcher) listener.reset();
  }

  void onLocalReadable(std::size_t index) {
    Local& local = locals[index];
    if (!local.watcher) return;
    // Once the camera has ended, the reader's leaving ends the relay: it
    // has had everything the camera sent.
    const char* const gone = ending ? endText.c_str() : kLocalFailed;
    if (local.watcher->hasFailed()) return fail(gone);
    char buffer[kReadSize];
    const ssize_t got = recv(local.watcher->getFd(), buffer, sizeof(buffer), 0);
    if (got < 0 && wouldBlock(errno)) return;
    if (got <= 0) return fail(gone);
    if (ending) return;  // nothing can reach the camera any more
    if (iceMode) {
      local.splitter.feed(buffer, static_cast<std::size_t>(got), [this](const RtspMessageSplitter::Message& m) {
        if (!closed && !m.frame) sendToCamera(m);
      });
      if (local.splitter.failed()) fail(kBadMessage);
      return;
    }
    if (local.session) {
      if (local.transport) local.transport->write(reinterpret_cast<unsigned char*>(buffer), static_cast<int>(got));
      return;
    }
    local.pending.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = local.pending.find(kHeaderEnd);
    if (end == std::string::npos) {
      if (local.pending.size() > RtspMessageSplitter::kMaxHeaderBytes) fail(kBadMessage);
      return;
    }
    const std::string header = local.pending.substr(0, end + 4);
    const std::string body = local.pending.substr(end + 4);
    local.pending.clear();
    sendRequest(local, editRequest(header), body);
  }

  // The header block as the camera (or the gateway) must see it.
  std::string editRequest(const std::string& header) const {
    std::string text = rtspStripHeaders(header);
    if (!camera->hasNativeRtspOverHttp()) {
      text = rtspInsertAfterFirstLine(
          text, "Set-Cookie: dest=" + camera->ipAddress + ":" + std::to_string(camera->rtspPort) + "\r\n");
    }
    return text;
  }

  // ICE mode: one message of the reader onto the tunnel connection.
  void sendToCamera(const RtspMessageSplitter::Message& message) {
    std::string text = editRequest(std::string(message.data, message.headerLength));
    if (!rtpSocket && text.compare(0, 5, "SETUP") == 0) {
      RtspPortPair pair;
      if (rtspFindPortPair(text, "client_port", &pair)) {
        if (pair.first < 1 || pair.first > 65534 || pair.second < 1 || pair.second > 65535) {
          return fail(kBadClientPort);
        }
        if (!openRelaySockets(static_cast<std::uint16_t>(pair.first), static_cast<std::uint16_t>(pair.second))) {
          return fail(kRelayPortFailed);
        }
      }
      rtspAppendToLine(&text, "Transport: ",
                       ";components=" + std::to_string(rtpChannel) + "," + std::to_string(rtcpChannel));
    }
    text.append(message.data + message.headerLength, message.length - message.headerLength);
    toCamera += text;
    flushToCamera();
  }

  void flushToCamera() {
    if (!isConnected || toCamera.empty() || !connection) return;
    std::string bytes;
    bytes.swap(toCamera);
    connection->write(bytes.data(), static_cast<int>(bytes.size()));
  }

  bool openRelaySockets(std::uint16_t rtpPeer, std::uint16_t rtcpPeer) {
    std::uint16_t rtpLocal = 0;
    const int rtpFd = relaySocket(rtpPeer, 0, &rtpLocal);
    if (rtpFd < 0) return false;
    std::uint16_t rtcpLocal = 0;
    const int rtcpFd = rtpLocal < 65535 ? relaySocket(rtcpPeer, static_cast<std::uint16_t>(rtpLocal + 1), &rtcpLocal) : -1;
    if (rtcpFd < 0) {
      ::close(rtpFd);
      return false;
    }
    std::weak_ptr<State> weak = weak_from_this();
    rtpSocket = std::make_shared<IoWatcher>(rtpFd, [weak](std::shared_ptr<IoWatcher>) {
      if (auto state = weak.lock()) state->onRelayReadable(true);
    });
    rtcpSocket = std::make_shared<IoWatcher>(rtcpFd, [weak](std::shared_ptr<IoWatcher>) {
      if (auto state = weak.lock()) state->onRelayReadable(false);
    });
    rtpRelayPort = rtpLocal;
    rtcpRelayPort = rtcpLocal;
    return true;
  }

  void onRelayReadable(bool rtp) {
    const std::shared_ptr<IoWatcher>& socket = rtp ? rtpSocket : rtcpSocket;
    if (!socket || !iceTunnel) return;
    std::uint8_t buffer[kReadSize];
    const ssize_t got = recv(socket->getFd(), buffer, sizeof(buffer), 0);
    if (got > 0) {
      iceTunnel->sendOnChannel(rtp ? rtpChannel : rtcpChannel, buffer, static_cast<unsigned>(got));
    } else if (got < 0 && !wouldBlock(errno) && errno != ECONNREFUSED) {
      fail(kRelayReadFailed);
    }
  }

  void onChannelData(std::uint8_t id, const std::uint8_t* data, unsigned length) {
    const std::shared_ptr<IoWatcher>& socket = id == rtpChannel ? rtpSocket : rtcpSocket;
    if (socket) {
      (void)send(socket->getFd(), data, length, MSG_NOSIGNAL);
    } else if (iceTunnel) {
      iceTunnel->unregisterChannel(id);
      if (id == rtpChannel) rtpChannel = 0;
      if (id == rtcpChannel) rtcpChannel = 0;
    }
  }

  // HTTP mode: the first request of a local connection through the tunnel.
  void sendRequest(Local& local, const std::string& header, const std::string& body) {
    std::shared_ptr<HTTPRequest> request;
    try {
      request = buildRequest(header, body);
    } catch (const std::exception&) {
      return fail(kBadMessage);
    }
    if (!request) return fail(kBadMessage);
    local.session = tunnel->send(request, std::make_shared<Forwarder>(weak_from_this()));
    if (!local.session) return fail(kRequestRefused);
    local.transport = local.session->getTransport();
  }

  std::shared_ptr<HTTPRequest> buildRequest(const std::string& header, const std::string& body) const {
    const std::size_t lineEnd = header.find("\r\n");
    const std::string line = header.substr(0, lineEnd);
    const std::size_t methodEnd = line.find(' ');
    if (methodEnd == std::string::npos) return nullptr;
    const std::size_t targetEnd = line.find(' ', methodEnd + 1);
    std::string target = line.substr(methodEnd + 1, targetEnd == std::string::npos ? std::string::npos
                                                                                      : targetEnd - methodEnd - 1);
    if (!target.empty() && target[0] == '/') target.erase(0, 1);
    auto request = std::make_shared<HTTPRequest>(camera->httpUrl(target), camera->id);
    if (!request->setMethod(line.substr(0, methodEnd))) return nullptr;
    std::size_t at = lineEnd + 2;
    for (;;) {
      const std::size_t end = header.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::size_t colon = header.find(':', at);
      if (colon != std::string::npos && colon < end) {
        std::size_t value = colon + 1;
        while (value < end && (header[value] == ' ' || header[value] == '\t')) ++value;
        request->setHeader(header.substr(at, colon - at), header.substr(value, end - value));
      }
      at = end + 2;
    }
    const bool native = camera->hasNativeRtspOverHttp();
    request->setCookie("CUSTOM_KEEPALIVE_TIMEOUT", 120);
    if (!native) request->setHeader("content-length", "4294967295");
    request->setBody(body);
    request->setUser(camera->viewerUser);
    request->setPassword(camera->viewerPass);
    if (!native) {
      request->setHost("127.0.0.1");
      request->setPort("8088");
      request->setLanDeviceId(0);
    }
    return request;
  }

  Local* localOf(const std::shared_ptr<HTTPSession>& session) {
    for (Local& local : locals) {
      if (local.session == session) return &local;
    }
    return nullptr;
  }

  void onReplyHeaders(const std::shared_ptr<HTTPSession>& session, const HTTPResponse& response) {
    if (closed || localOf(session) == nullptr) return;
    const std::string header = editReply(response.getRawText());
    toReader(header.data(), header.size());
  }

  void onReplyBody(const std::shared_ptr<HTTPSession>& session, const char* data, std::size_t length) {
    Local* local = localOf(session);
    if (closed || local == nullptr) return;
    fromCamera(local->reply, data, length);
  }

  // Camera bytes: header blocks rewritten, bodies and frames untouched.
  void fromCamera(RtspCameraStream& stream, const char* data, std::size_t length) {
    RtspCameraStream::Sink sink;
    sink.pass = [this](const char* bytes, std::size_t n) { toReader(bytes, n); };
    sink.message = [this](std::string header, const char* body, std::size_t n) {
      std::string text = editReply(std::move(header));
      text.append(body, n);
      toReader(text.data(), text.size());
    };
    // What came before the bad message still reaches the reader first.
    if (!stream.feed(data, length, sink)) cameraEnded(kBadMessage);
  }

  std::string editReply(std::string header) {
    RtspPortPair pair;
    if (!serverPortsRewritten && rtspFindPortPair(header, "server_port", &pair) && pair.first != 0 &&
        pair.second != 0) {
      header.replace(pair.begin, pair.end - pair.begin,
                     std::to_string(rtpRelayPort) + "-" + std::to_string(rtcpRelayPort));
      serverPortsRewritten = true;
    }
    rtspReplaceFirst(&header, "text/plain", "application/x-rtsp-tunnelled");
    return header;
  }

  // Camera bytes go to the reader's watcher, which sends them as its socket
  // takes them. While more than kReaderBacklogBytes wait there, the
  // camera's side is paused, so a camera faster than its reader is held
  // back by TCP, as a reader reading the camera directly would hold it
  // back, and memory stays bounded; it reads again at half of it.
  void toReader(const char* bytes, std::size_t length) {
    if (closed || !locals[0].watcher) return;
    locals[0].watcher->write(bytes, length);
    holdCameraForReader();
  }

  void holdCameraForReader() {
    if (closed || !locals[0].watcher) return;
    const std::size_t waiting = locals[0].watcher->pendingBytes();
    if (waiting > kReaderBacklogBytes) pauseCamera(true);
    if (waiting <= kReaderBacklogBytes / 2) pauseCamera(false);
  }

  void pauseCamera(bool paused) {
    if (paused == cameraPaused) return;
    cameraPaused = paused;
    if (connection) connection->pauseReading(paused);
    for (Local& local : locals) {
      if (local.transport) local.transport->pauseReading(paused);
    }
  }

  // ConnectionEventHandler (ICE mode).
  void connected() override {
    isConnected = true;
    flushToCamera();
    ready();
  }
  void dataReceived(const char* data, int length) override {
    if (closed || ending || length <= 0 || !locals[0].watcher) return;
    fromCamera(cameraStream, data, static_cast<std::size_t>(length));
  }
  void disconnected() override { cameraEnded(kTunnelClosed); }
  void error(std::string text) override { cameraEnded(text); }

  void ready() {
    std::lock_guard<std::recursive_mutex> lock(handlersMutex);
    // A copy: the handler may stop the relay, which drops the handlers.
    const std::function<void()> handler = handlers.ready;
    if (!closed && handler) handler();
  }

  // The camera's side ended (closed or failed): what it sent before still
  // reaches the reader, in order, and then the end of the stream; the end
  // is reported once the reader has left (or at once without a reader).
  void cameraEnded(const std::string& text) {
    if (closed || ending) return;
    ending = true;
    endText = text;
    closeCameraSide();
    if (!locals[0].watcher || locals[0].watcher->hasFailed()) return fail(endText);
    locals[0].watcher->shutdownWhenSent();
  }

  // Closes everything, then reports text unless stopped.
  void fail(const std::string& text) {
    if (closed) return;
    closeAll();
    std::lock_guard<std::recursive_mutex> lock(handlersMutex);
    const std::function<void(const std::string&)> handler = handlers.error;
    handlers = Handlers();
    if (handler) handler(text);
  }

  // Loop thread; once.
  void closeAll() {
    if (closed) return;
    closed = true;
    closeCameraSide();
    for (Local& local : locals) local.watcher.reset();
    listener.reset();
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
  }

  void closeCameraSide() {
    if (connection) {
      connection->setEventHandler(nullptr);
      connection->close();
      connection.reset();
    }
    if (iceTunnel) {
      if (rtpChannel != 0) iceTunnel->unregisterChannel(rtpChannel);
      if (rtcpChannel != 0) iceTunnel->unregisterChannel(rtcpChannel);
      rtpChannel = rtcpChannel = 0;
    }
    rtpSocket.reset();
    rtcpSocket.reset();
    for (Local& local : locals) {
      if (local.transport) local.transport->abort();
      local.transport.reset();
      local.session.reset();
    }
  }

  void dropHandlers() {
    std::lock_guard<std::recursive_mutex> lock(handlersMutex);
    handlers = Handlers();
  }

  const std::shared_ptr<LanDeviceCamera> camera;
  const std::shared_ptr<Tunnel> tunnel;
  const bool iceMode;

  std::recursive_mutex handlersMutex;  // held while a handler runs, so stop waits for it
  Handlers handlers;

  // Loop thread only (listenFd is set before open is posted).
  int listenFd = -1;
  bool closed = false;
  std::shared_ptr<IoWatcher> listener;
  std::array<Local, 2> locals;
  std::shared_ptr<DatagramChannels> iceTunnel;
  std::shared_ptr<Connection> connection;
  bool isConnected = false;
  std::string toCamera;  // reader messages waiting for the connection
  RtspCameraStream cameraStream;
  bool ending = false;   // the camera's side ended; the reader gets the rest
  std::string endText;   // what is reported once the reader has left
  bool cameraPaused = false;  // while the reader's backlog is full
  std::uint8_t rtpChannel = 0;
  std::uint8_t rtcpChannel = 0;
  std::shared_ptr<IoWatcher> rtpSocket;
  std::shared_ptr<IoWatcher> rtcpSocket;
  std::uint16_t rtpRelayPort = 0;
  std::uint16_t rtcpRelayPort = 0;
  bool serverPortsRewritten = false;
};

RtspRelay::RtspRelay(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel, bool low,
                     Handlers handlers)
    : camera_(std::move(camera)),
      tunnel_(std::move(tunnel)),
      low_(low),
      iceMode_(tunnel_ != nullptr && tunnel_->name() == "TunnelViaICE"),
      state_(std::make_shared<State>(camera_, tunnel_, iceMode_, std::move(handlers))) {}

RtspRelay::~RtspRelay() { stop(); }

bool RtspRelay::start() {
  if (state_->listenFd >= 0 || stopped_) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  std::uint16_t port = 0;
  if (!bindLoopback(fd, 0, &port) || listen(fd, 10) != 0) {
    close(fd);
    return false;
  }
  state_->listenFd = fd;
  localPort_ = port;
  std::shared_ptr<State> state = state_;
  GlobalEnv::getInstance()->execute([state] { state->open(); });
  return true;
}

void RtspRelay::stop() {
  if (stopped_.exchange(true)) return;
  state_->dropHandlers();
  std::shared_ptr<State> state = state_;
  try {
    GlobalEnv::getInstance()->execute([state] { state->closeAll(); });
  } catch (const std::exception&) {
    // No loop any more: the state closes what it holds as it goes.
  }
}

std::string RtspRelay::transportOption() const { return iceMode_ ? "tcp" : "http"; }

std::string RtspRelay::readerUrl() const {
  const bool overHttp = !iceMode_ && camera_->hasNativeRtspOverHttp();
  const std::string path = overHttp ? camera_->getRtspOverHttpPath(low_) : camera_->getStreamPath(low_);
  return "rtsp://localhost:" + std::to_string(localPort_) + "/" + path;
}
