// The camera client against the simulated home network: one gateway with a
// forward, one motion-JPEG camera (id 7) behind it that asks for a digest
// login, the service answering the account, the miniatures and the
// connectivity-error reports. The client loads the account as the camera
// application does and records every signal it raises.
#ifndef TESTS_CAMERA_KORVISTA_FIXTURE_H_
#define TESTS_CAMERA_KORVISTA_FIXTURE_H_

#include <json/json.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/CameraTiming.h"
#include "camera/KorvistaClient.h"
#include "camera/LanDeviceCamera.h"
#include "camera/VideoDecoder.h"
#include "core/config/ConfigurationImpl.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"
#include "core/timer/LongIntervals.h"

// What the client raised, in order, from any thread.
class ClientSignals {
 public:
  struct Frame {
    unsigned id;
    std::string picture;
    ImageType type;
  };
  struct Status {
    unsigned id;
    bool ok;
  };

  static std::shared_ptr<ClientSignals> attach(KorvistaClient& client) {
    auto s = std::make_shared<ClientSignals>();
    client.getNextVideoFrameSignal().connect([s](std::string p, unsigned id, ImageType t) {
      s->add(&s->frames_, Frame{id, std::move(p), t});
    });
    client.getMiniatureSignal().connect(
        [s](std::string p, unsigned id) { s->add(&s->miniatures_, Frame{id, std::move(p), kImageJPEG}); });
    client.getSendCommandResultSignal().connect(
        [s](std::string tag, bool ok) { s->add(&s->commands_, std::make_pair(tag, ok)); });
    client.getErrorSignal().connect(
        [s](std::string text, unsigned id) { s->add(&s->errors_, std::make_pair(text, id)); });
    client.getConnCheckStatusSignal().connect([s](unsigned id, bool ok) { s->add(&s->statuses_, Status{id, ok}); });
    return s;
  }

  std::vector<Frame> frames() const { return get(frames_); }
  std::vector<Frame> miniatures() const { return get(miniatures_); }
  std::vector<std::pair<std::string, bool>> commands() const { return get(commands_); }
  std::vector<std::pair<std::string, unsigned>> errors() const { return get(errors_); }
  std::vector<Status> statuses() const { return get(statuses_); }

 private:
  template <class T>
  void add(std::vector<T>* to, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    to->push_back(std::move(value));
  }
  template <class T>
  std::vector<T> get(const std::vector<T>& from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return from;
  }

  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<Frame> miniatures_;
  std::vector<std::pair<std::string, bool>> commands_;
  std::vector<std::pair<std::string, unsigned>> errors_;
  std::vector<Status> statuses_;
};

// How the network differs from the default.
struct CameraNet {
  std::string gatewayVersion = "3.4";
  std::string clientPassword = "viewer-secret";  // the camera accepts this one
  std::string connCheckUrl = "/check";
  std::string videoEncoding = "MJPEG";
  std::string snapshotPath;  // empty: the camera's own
  Json::Value knobs;  // the camera's first knobs; rate 25 and digest login added
};

class KorvistaClientTest : public LoopTest {
 protected:
  static constexpr unsigned kCamera = 7;
  static constexpr uint32_t kGateway = 1;
  static constexpr const char* kSession = "SESSION-OWNER";
  static constexpr float kScale = 0.1f;  // 5-s retries take 0.5 s, the 15-s check 1.5 s

  void SetUp() override {
    LoopTest::SetUp();
    registerLanDeviceCamera();
    registerMJPEGClient();
    registerSnapshotClient();
    CameraTiming::setScaleForTesting(kScale);
    LongIntervals::setScaleForTesting(0.02f);  // still pictures every 0.3 s instead of 15 s
  }
  void TearDown() override {
    if (client_) client_->stop();
    client_.reset();
    config_.reset();
    CameraTiming::setScaleForTesting(1.0f);
    LongIntervals::setScaleForTesting(1.0f);
    LanDevice::setClockForTesting(nullptr);
    LoopTest::TearDown();
  }

  // The home network's camera scenario with the camera as id 7 and the
  // client's viewer account among its parameters; no storage device.
  static std::string scenario(const CameraNet& net) {
    auto copy = [&net](const Json::Value& camera, Json::Value* devices) {
      Json::Value d = camera;
      d["lanDeviceId"] = kCamera;
      d["connCheckUrl"] = net.connCheckUrl;
      d["videoEncoding"] = net.videoEncoding;
      if (!net.snapshotPath.empty()) d["videoStreamParams"]["snapshotPath"] = net.snapshotPath;
      d["videoStreamParams"]["controlParams"]["panUp"] = "";
      for (const char* name : {"viewer_user", "viewer_pass"}) {
        Json::Value p;
        p["name"] = name;
        p["value"] = std::string(name) == "viewer_user" ? d["viewerUser"].asString() : net.clientPassword;
        d["lanDeviceParams"].append(p);
      }
      Json::Value knobs = net.knobs.isObject() ? net.knobs : Json::Value(Json::objectValue);
      if (!knobs.isMember("rate")) knobs["rate"] = 25;
      knobs["auth"] = "digest";
      d["_knobs"] = knobs;
      devices->append(d);
    };
    return testsupport::CameraServer::homenetScenarioWithCopies(
        12, copy, false, [&net](Json::Value* scenario) { (*scenario)["gateways"][0]["version"] = net.gatewayVersion; });
  }

  // Starts the network and a client that has its tunnel to the gateway.
  void start(const CameraNet& net = CameraNet()) {
    const std::string text = scenario(net);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(net_.startWithText(text)) << net_.output();
    camera_.attach(net_.device(kCamera).port, net_.device(kCamera).control);
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kCamera);
    client_ = std::make_shared<KorvistaClient>(config_);
    signals_ = ClientSignals::attach(*client_);
    config_->load(kSession, "camera");
    ASSERT_TRUE(eventually([&] { return client_->getTunnel(kGateway) != nullptr; })) << net_.output();
    // The tunnel's event reports the camera reachable.
    ASSERT_TRUE(eventually([&] { return statusSeen(kCamera, true); }));
  }

  // A camera whose stream answers 503.
  static CameraNet failingNet() {
    CameraNet net;
    net.knobs["streamStatus"] = 503;
    return net;
  }

  // Starts the failing camera's video and waits until it failed `failures`
  // times; its record in *camera.
  void startFailingVideo(int failures, std::shared_ptr<LanDeviceCamera>* camera) {
    ASSERT_NO_FATAL_FAILURE(start(failingNet()));
    *camera = std::dynamic_pointer_cast<LanDeviceCamera>(config_->getLanDevice(kCamera));
    ASSERT_TRUE(*camera);
    ASSERT_TRUE(client_->startVideo(kCamera, false, ""));
    ASSERT_TRUE(eventually([&] { return (*camera)->getFailureCount() == failures; }));
  }

  // Lets the loop run what was queued before, twice over (replies that were
  // read before this call are then handled).
  void drainLoop() {
    for (int i = 0; i < 2; ++i) onLoop([] { return true; });
  }

  // Waits until a miniature asked for now has arrived: replies the camera
  // or service finished before this call have been handled by then.
  bool settle() {
    const size_t before = signals_->miniatures().size();
    return client_->getMiniature(kCamera) && eventually([&] { return signals_->miniatures().size() > before; });
  }

  // The connection-check statuses of the camera from index `from` on.
  std::vector<bool> statusesOf(unsigned id, size_t from) const {
    std::vector<bool> found;
    const std::vector<ClientSignals::Status> all = signals_->statuses();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].id == id) found.push_back(all[i].ok);
    return found;
  }

  bool statusSeen(unsigned id, bool ok) const {
    for (const auto& s : signals_->statuses())
      if (s.id == id && s.ok == ok) return true;
    return false;
  }

  testsupport::HomeNet net_;
  testsupport::CameraServer camera_;
  std::shared_ptr<ConfigurationImpl> config_;
  std::shared_ptr<KorvistaClient> client_;
  std::shared_ptr<ClientSignals> signals_;
};

#endif  // TESTS_CAMERA_KORVISTA_FIXTURE_H_
