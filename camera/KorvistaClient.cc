#include "camera/KorvistaClient.h"

#include <boost/lexical_cast.hpp>

#include <exception>
#include <set>
#include <utility>

#include "camera/CameraTiming.h"
#include "camera/JpegIsComplete.h"
#include "camera/LanDeviceCamera.h"
#include "camera/SnapshotRequest.h"
#include "core/config/Configuration.h"
#include "core/config/GatewayClient.h"
#include "core/config/LanDevice.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/RunOnLoop.h"
#include "core/tunnel/Tunnel.h"

namespace {

const char kCameraClass[] = "camera";
const char kSnapshotDecoder[] = "SnapshotVideoDecoder";
const char kIntervalSetting[] = "snapshotInterval";
const char kFailureReport[] = "EOF";
constexpr int kFailureLimit = 4;      // from this failure on the error is raised
constexpr int kSignalGroup = 10;

// The first digit of the status code of an answer that arrived whole; 0 for
// a transport failure, a time-out or an answer without a status line. The
// HTTP client counts every status but 2xx as an error, naming the status.
int statusClass(const std::shared_ptr<HTTPClient>& client) {
  if (!client) return 0;
  std::shared_ptr<HTTPResponse> response = client->getResponse();
  if (!response) return 0;
  const std::string status = response->getStatus();
  if (status.size() != 3 || status[0] < '1' || status[0] > '5') return 0;
  if (client->hasError() && client->getErrorText().compare(0, status.size(), status) != 0) return 0;
  return status[0] - '0';
}

}  // namespace

// Client state; touched on the loop thread only.
struct KorvistaClient::Impl {
  explicit Impl(KorvistaClient* client) : owner(client) {}

  std::weak_ptr<KorvistaClient> weak() const {
    return std::static_pointer_cast<KorvistaClient>(owner->shared_from_this());
  }

  std::shared_ptr<LanDeviceCamera> camera(unsigned id) const {
    std::shared_ptr<LanDevice> device = owner->getConfiguration()->getLanDevice(id);
    if (!device || device->getDeviceClass() != kCameraClass) return nullptr;
    return std::dynamic_pointer_cast<LanDeviceCamera>(device);
  }

  std::shared_ptr<Tunnel> tunnel(const std::shared_ptr<LanDeviceCamera>& camera) const {
    if (!camera || !camera->gatewayClient) return nullptr;
    return owner->getTunnel(camera->gatewayClient->id);
  }

  std::shared_ptr<VideoDecoder> decoder(unsigned id) const {
    auto it = decoders.find(id);
    return it == decoders.end() ? nullptr : it->second;
  }

  // Events of a decoder that was replaced or stopped are stale.
  bool isCurrent(const std::shared_ptr<VideoDecoder>& d) const {
    return !stopped && d && decoder(d->getDeviceId()) == d;
  }

  void connectSignals() {
    std::weak_ptr<KorvistaClient> w = weak();
    deviceTunnel = owner->lanDeviceTunnelChanged.connect(
        kSignalGroup,
        [w](uint32_t id, std::shared_ptr<Tunnel> t) {
          if (auto self = w.lock()) self->impl_->onDeviceTunnel(id, t);
        },
        boost::signals2::at_back);
    gatewayClient = owner->gatewayClientChanged.connect(
        kSignalGroup,
        [w](std::shared_ptr<GatewayClient> gc) {
          if (auto self = w.lock()) self->impl_->onGatewayClient(gc);
        },
        boost::signals2::at_back);
    deviceAdded = owner->getConfiguration()->getLanDeviceAddedSignal().connect(
        kSignalGroup,
        [w](std::shared_ptr<LanDevice> device) {
          if (auto self = w.lock()) self->impl_->onLanDeviceAdded(device);
        },
        boost::signals2::at_back);
  }

  void stopAll() {
    stopped = true;
    deviceTunnel.disconnect();
    gatewayClient.disconnect();
    deviceAdded.disconnect();
    std::map<unsigned, std::shared_ptr<VideoDecoder>> running;
    running.swap(decoders);
    for (auto& entry : running) entry.second->stop();
    std::map<unsigned, std::shared_ptr<HTTPClient>> pending;
    pending.swap(checks);
    for (auto& entry : pending) entry.second->cancel();
    for (const auto& entry : owner->getConfiguration()->getLanDevices()) {
      auto camera = std::dynamic_pointer_cast<LanDeviceCamera>(entry.second);
      if (camera) camera->stopRetryTimer();
    }
  }

  bool startVideo(unsigned id, bool low, const std::string& name) {
    stopVideo(id);
    kinds[id] = name;
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    std::shared_ptr<Tunnel> route = tunnel(cam);
    std::shared_ptr<VideoDecoder> made;
    if (cam && route) {
      try {
        made = VideoDecoderRegistry::instance().Create(name.empty() ? cam->getVideoEncoding() : name, cam, route,
                                                       std::shared_ptr<VideoDecoderCallback>(owner->shared_from_this(),
                                                                                             owner));
      } catch (...) {
        // No decoder under that name (the registry's exceptions are its
        // own): a failed start like any other.
      }
    }
    if (made && startDecoder(made, low)) {
      decoders[id] = made;
      return true;
    }
    if (made) made->stop();  // drops its callback
    if (cam) connectionCheckStep(id);
    return false;
  }

  // A decoder whose start throws (a camera address that makes no URL) has
  // failed to start like one that answers false.
  static bool startDecoder(const std::shared_ptr<VideoDecoder>& d, bool low) {
    try {
      return d->start(low);
    } catch (const std::exception&) {
      return false;
    }
  }

  void stopVideo(unsigned id) {
    auto it = decoders.find(id);
    if (it == decoders.end()) return;
    std::shared_ptr<VideoDecoder> d = it->second;
    decoders.erase(it);
    d->stop();
  }

  void onVideoFailure(unsigned id, bool low) {
    if (stopped) return;
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    if (!cam) return;  // a reload removed it
    cam->incrementFailureCount();
    failing.insert(id);
    std::weak_ptr<KorvistaClient> w = weak();
    if (cam->getFailureCount() < kFailureLimit) {
      cam->startRetryTimer(
          [w, id, low] {
            if (auto self = w.lock()) self->impl_->retryVideo(id, low);
          },
          CameraTiming::retrySeconds());
    } else {
      owner->error_(std::string(), id);
      cam->startRetryTimer(
          [w, id] {
            if (auto self = w.lock()) self->impl_->connectionCheckStep(id);
          },
          CameraTiming::checkSeconds());
    }
    owner->getConfiguration()->reportConnectivityError(id, kFailureReport);
  }

  // The decoder name the camera's video was last started with; empty for
  // the camera's own encoding.
  std::string kindOf(unsigned id) const {
    auto it = kinds.find(id);
    return it == kinds.end() ? std::string() : it->second;
  }

  void retryVideo(unsigned id, bool low) {
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    if (stopped || !cam) return;
    // A failed start whose connection check could not even be sent has
    // counted its failure already; counting it twice would raise the
    // error twice over.
    const int before = cam->getFailureCount();
    if (!startVideo(id, low, kindOf(id)) && cam->getFailureCount() == before) onVideoFailure(id, low);
  }

  void connectionCheckStep(unsigned id) {
    if (stopped) return;
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    if (!cam) return;
    if (!checkConnection(cam)) onVideoFailure(id, false);
  }

  bool checkConnection(const std::shared_ptr<LanDeviceCamera>& cam) {
    const unsigned id = cam->id;
    std::weak_ptr<KorvistaClient> w = weak();
    std::shared_ptr<HTTPClient> client =
        sendToCamera(cam, cam->httpUrl(cam->connCheckUrl), [w, id](std::shared_ptr<HTTPClient> c) {
          if (auto self = w.lock()) self->impl_->onConnectionCheckReply(c, id);
        });
    if (!client) return false;
    checks[id] = client;
    return true;
  }

  void onConnectionCheckReply(const std::shared_ptr<HTTPClient>& client, unsigned id) {
    auto it = checks.find(id);
    if (stopped || it == checks.end() || it->second != client) return;  // replaced or cancelled
    if (!camera(id)) return;
    // A redirect still shows the camera answering; 401 does not.
    const int kind = statusClass(client);
    const bool ok = kind == 2 || kind == 3;
    reportConnectionCheck(id, ok);
    if (!ok) onVideoFailure(id, false);
  }

  void reportConnectionCheck(unsigned id, bool ok) {
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    if (!cam) return;
    std::shared_ptr<GatewayClient> gc = cam->gatewayClient;
    if (!ok && gc && !gc->version.atLeast(3, 0)) {
      // Older gateways cannot tell a dead camera from a dead tunnel.
      std::shared_ptr<Tunnel> current = owner->getTunnel(gc->id);
      if (current) owner->onTunnelFailed(current, Tunnel::kReasonVerificationFailed);
      return;
    }
    owner->connCheckStatus_(id, ok);
  }

  // A GET of url with the camera's viewer account; null when the camera's
  // address and url make no URL.
  static std::shared_ptr<HTTPRequest> cameraRequest(const std::shared_ptr<LanDeviceCamera>& cam,
                                                    const std::string& url) {
    std::shared_ptr<HTTPRequest> request;
    try {
      request = std::make_shared<HTTPRequest>(url, cam->id);
    } catch (const std::exception&) {
      return nullptr;
    }
    request->setUser(cam->viewerUser);
    request->setPassword(cam->viewerPass);
    return request;
  }

  std::shared_ptr<HTTPClient> sendToCamera(const std::shared_ptr<LanDeviceCamera>& cam, const std::string& url,
                                           HTTPClient::Completion handler) {
    if (!tunnel(cam)) return nullptr;
    std::shared_ptr<HTTPRequest> request = cameraRequest(cam, url);
    return request ? owner->sendToLanDevice(request, std::move(handler), false) : nullptr;
  }

  // The picture's body is bounded like the snapshot decoder's.
  bool getSingleImage(unsigned id, bool low) {
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    std::shared_ptr<Tunnel> route = tunnel(cam);
    if (stopped || !route || route->isClosed()) return false;
    std::shared_ptr<HTTPRequest> request = cameraRequest(cam, cam->snapshotUrl(low));
    if (!request) return false;
    std::weak_ptr<KorvistaClient> w = weak();
    auto fetch = std::make_shared<SnapshotRequest>([w, id](std::shared_ptr<SnapshotRequest> r) {
      if (auto self = w.lock()) self->impl_->onSnapshotReply(r, id);
    });
    fetch->sendViaTunnel(std::move(request), route);
    return true;
  }

  void onSnapshotReply(const std::shared_ptr<SnapshotRequest>& fetch, unsigned id) {
    if (stopped || !fetch->failure().empty()) return;
    std::string picture = fetch->takeBody();
    if (jpegIsComplete(picture, kImageJPEG)) owner->nextVideoFrame_(std::move(picture), id, kImageJPEG);
  }

  void onMiniatureReply(const std::shared_ptr<HTTPClient>& client, unsigned id) {
    if (stopped || statusClass(client) != 2) return;
    const std::string& body = client->getBody();
    if (!jpegStarts(body)) return;
    owner->miniature_(body, id);
  }

  bool sendCommand(unsigned id, const std::string& word, const std::string& tag) {
    std::shared_ptr<LanDeviceCamera> cam = camera(id);
    if (!cam) return false;
    const std::string url = cam->commandUrl(word);
    if (url.empty()) return false;
    std::weak_ptr<KorvistaClient> w = weak();
    return sendToCamera(cam, url, [w, tag](std::shared_ptr<HTTPClient> c) {
             if (auto self = w.lock()) self->impl_->onCommandReply(c, tag);
           }) != nullptr;
  }

  void onCommandReply(const std::shared_ptr<HTTPClient>& client, const std::string& tag) {
    if (stopped) return;
    owner->sendCommandResult_(tag, statusClass(client) == 2);
  }

  void onFrame(const std::shared_ptr<VideoDecoder>& d, std::string picture, ImageType type) {
    if (!isCurrent(d)) return;
    const unsigned id = d->getDeviceId();
    // Most pictures come with no failure counted: no camera to look up.
    if (failing.erase(id) != 0) {
      if (std::shared_ptr<LanDeviceCamera> cam = camera(id)) {
        cam->resetFailureCount();
        cam->stopRetryTimer();
      }
    }
    auto pending = checks.find(id);
    if (pending != checks.end()) {
      pending->second->cancel();
      checks.erase(pending);
    }
    owner->nextVideoFrame_(std::move(picture), id, type);
  }

  void onError(const std::shared_ptr<VideoDecoder>& d) {
    if (isCurrent(d)) onVideoFailure(d->getDeviceId(), d->isLowResolution());
  }

  static void post(TaskExecutor::Task task) {
    try {
      GlobalEnv::getInstance()->execute(std::move(task));
    } catch (const std::exception&) {
      // No loop: nothing of the client runs any more.
    }
  }

  void onDeviceTunnel(uint32_t id, const std::shared_ptr<Tunnel>& t) {
    std::shared_ptr<VideoDecoder> running = decoder(id);
    if (stopped || !running || !t || t->name() != CommClient::kIce) return;
    std::shared_ptr<GatewayClient> gc = t->getGatewayClient();
    // Only a tunnel that now serves the gateway can carry the video; the
    // event of a failed one would restart it onto nothing.
    if (gc && (gc->tunnelConnected || gc->iceAttemptsLeft == 0) && owner->getTunnel(gc->id) == t)
      startVideo(id, running->isLowResolution(), kindOf(id));
  }

  void onGatewayClient(const std::shared_ptr<GatewayClient>& gc) {
    if (stopped || !gc) return;
    for (const auto& entry : gc->lanDevices) owner->connCheckStatus_(entry.first, true);
  }

  void onLanDeviceAdded(const std::shared_ptr<LanDevice>& device) {
    if (stopped || !device) return;
    owner->connCheckStatus_(device->id, true);
  }

  KorvistaClient* const owner;
  std::map<unsigned, std::shared_ptr<VideoDecoder>> decoders;
  std::map<unsigned, std::shared_ptr<HTTPClient>> checks;  // the last connection check per camera
  // What startVideo was last asked for per camera: a retry or a move to a
  // new tunnel starts the same kind, so still pictures never become a
  // stream the user did not choose.
  std::map<unsigned, std::string> kinds;
  boost::signals2::connection deviceTunnel;
  boost::signals2::connection gatewayClient;
  boost::signals2::connection deviceAdded;
  std::set<unsigned> failing;  // cameras whose failure count was raised since their last picture
  bool stopped = false;  // stop ran and start has not since
};

KorvistaClient::KorvistaClient(std::shared_ptr<Configuration> configuration)
    : CommClient(std::move(configuration)), impl_(new Impl(this)) {}

KorvistaClient::~KorvistaClient() = default;

void KorvistaClient::start() {
  runOnLoopAndWait(false, [this] {
    if (!isStarted()) {
      impl_->stopped = false;
      impl_->connectSignals();
    }
    CommClient::start();
    return true;
  });
}

void KorvistaClient::stop() {
  // Without a loop there is nothing of this client's running on it.
  runOnLoopAndWait(false, [this] {
    impl_->stopAll();
    CommClient::stop();
    return true;
  });
}

bool KorvistaClient::startVideo(unsigned id, bool low, const std::string& decoderName) {
  return runOnLoopAndWait(false, [this, id, low, decoderName] { return impl_->startVideo(id, low, decoderName); });
}

void KorvistaClient::stopVideo(unsigned id) {
  runOnLoopAndWait(false, [this, id] {
    impl_->stopVideo(id);
    return true;
  });
}

bool KorvistaClient::getSingleImage(unsigned id, bool low, float interval) {
  return runOnLoopAndWait(false, [this, id, low, interval] {
    if (interval <= 0.0f) return impl_->getSingleImage(id, low);
    GlobalEnv::getInstance()->setSetting(kIntervalSetting, boost::lexical_cast<std::string>(interval));
    return impl_->startVideo(id, low, kSnapshotDecoder);
  });
}

bool KorvistaClient::getMiniature(unsigned id) {
  runOnLoopAndWait(false, [this, id] {
    std::weak_ptr<KorvistaClient> w = impl_->weak();
    getConfiguration()->sendRequest(
        "/camera/snapshot?lanDeviceId=" + std::to_string(id) + "&resolution=320x240",
        [w, id](std::shared_ptr<HTTPClient> c) {
          if (auto self = w.lock()) self->impl_->onMiniatureReply(c, id);
        },
        -1.0f);
    return true;
  });
  return true;
}

bool KorvistaClient::sendCommand(unsigned id, const std::string& word, const std::string& tag) {
  return runOnLoopAndWait(false, [this, id, word, tag] { return impl_->sendCommand(id, word, tag); });
}

// Decoders call back under their own lock; the work runs on a later pass of
// the loop so a slot may stop that decoder.
void KorvistaClient::onFrame(std::shared_ptr<VideoDecoder> decoder, std::string picture, ImageType type) {
  if (picture.empty()) return;
  std::weak_ptr<KorvistaClient> w = impl_->weak();
  auto shared = std::make_shared<std::string>(std::move(picture));
  impl_->post([w, decoder, shared, type] {
    if (auto self = w.lock()) self->impl_->onFrame(decoder, std::move(*shared), type);
  });
}

void KorvistaClient::onError(std::shared_ptr<VideoDecoder> decoder, std::string) {
  // The decoder's own text is not passed on: the error signal's is empty.
  std::weak_ptr<KorvistaClient> w = impl_->weak();
  impl_->post([w, decoder] {
    if (auto self = w.lock()) self->impl_->onError(decoder);
  });
}
