#include "camera/MJPEGClient.h"

#include <exception>
#include <utility>

#include "camera/LanDeviceCamera.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/Tunnel.h"

MJPEGClient::MJPEGClient(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
                         std::shared_ptr<VideoDecoderCallback> callback)
    : camera_(std::move(camera)), tunnel_(std::move(tunnel)), callback_(std::move(callback)) {}

MJPEGClient::~MJPEGClient() = default;

bool MJPEGClient::start(bool low) {
  std::shared_ptr<HTTPRequest> request;
  try {
    request = std::make_shared<HTTPRequest>(camera_->streamUrl(low), camera_->id);
  } catch (const std::exception&) {
    return false;  // the camera's address makes no URL
  }
  request->setUser(camera_->viewerUser);
  request->setPassword(camera_->viewerPass);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    low_ = low;
    started_ = true;
  }
  WatchdogTimer::start(kWatchdogSeconds * LongIntervals::replyScale(), std::weak_ptr<WatchdogTimer>(shared_from_this()));
  // Sent without the lock: the reply's events take it on the loop thread.
  std::shared_ptr<HTTPSession> session = tunnel_->send(request, shared_from_this());
  bool ended;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    session_ = session;
    ended = ended_;
  }
  if (ended) end(session);
  return true;
}

void MJPEGClient::stop() {
  std::shared_ptr<HTTPSession> session;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!started_ || ended_) return;
    ended_ = true;
    callback_.reset();
    session = session_;
  }
  // Also without an exchange (the tunnel refused it): the watchdog runs.
  end(session);
}

unsigned MJPEGClient::getDeviceId() { return camera_->id; }

bool MJPEGClient::isLowResolution() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return low_;
}

void MJPEGClient::headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) {
  (void)session;
  std::string status = response->getStatus().substr(0, 3);
  if (status != "200") {
    fail("HTTP(" + status + ")");
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ended_) return;
  kick();
  cutter_ = std::make_unique<MultipartCutter>(response->getBoundary());
  if (cutter_->failed()) fail("STREAM(" + cutter_->getError() + ")");
}

void MJPEGClient::dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) {
  dataReceived(std::move(session), piece.data(), piece.size());
}

void MJPEGClient::dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) {
  (void)session;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ended_ || !cutter_) return;
  kick();
  std::shared_ptr<VideoDecoder> self = shared_from_this();
  bool ok = cutter_->feed(data, length, [&](const char* picture, std::size_t size) {
    // A callback that stopped the stream gets no further picture.
    if (callback_) callback_->onFrame(self, std::string(picture, size), kImageJPEG);
  });
  if (!ok) fail("STREAM(" + cutter_->getError() + ")");
}

void MJPEGClient::finished(std::shared_ptr<HTTPSession> session, std::string reason) {
  (void)session;
  // An endless stream that ended as a whole still ended early.
  fail("TRANSPORT(" + (reason.empty() ? std::string("End of file") : reason) + ")");
}

void MJPEGClient::onTimeout() {
  // The timer calls this under its own lock, and kicks take that lock under
  // ours: the failure runs as a task of its own so ours is never taken under
  // the timer's.
  std::weak_ptr<MJPEGClient> weak = shared_from_this();
  try {
    GlobalEnv::getInstance()->execute([weak] {
      if (auto self = weak.lock()) self->fail("timeout");
    });
  } catch (const GlobalEnvNotPresentException&) {
    // No loop, so no timer could have fired; nothing to report.
  }
}

void MJPEGClient::fail(const std::string& message) {
  std::shared_ptr<HTTPSession> session;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    cutter_.reset();
    if (callback_) callback_->onError(shared_from_this(), message);
    session = session_;
  }
  end(session);
}

void MJPEGClient::end(const std::shared_ptr<HTTPSession>& session) {
  WatchdogTimer::stop();
  std::shared_ptr<HTTPTransport> transport = session ? session->getTransport() : nullptr;
  if (transport) transport->abort();
}

void registerMJPEGClient() {
  static VideoDecoderRegistra<MJPEGClient> longKey("MJPEGClient");
  static VideoDecoderRegistra<MJPEGClient> shortKey("MJPEG");
}
