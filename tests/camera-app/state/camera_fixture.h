// A camera model against the simulated camera service: a main loop on a
// manual clock (network I/O stays real), the session cookie, the REST
// client, user defaults in a scratch folder and a notification center of
// its own. Cameras are made from the service's camera list or from an
// entry's JSON text.
#ifndef TESTS_CAMERA_APP_STATE_CAMERA_FIXTURE_H_
#define TESTS_CAMERA_APP_STATE_CAMERA_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/service/REST.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/session_cookie.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "support/service_server.h"

class CameraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.startWithFile(testsupport::ServiceServer::scenarioFile("cameras"))) << service_.output();
    storeCameraSession("SESSION-CAMERAS");
    for (const char* name : {kCameraSettingsGotDetails, kCameraConnectionStatusChanged, kCameraIlluminationSwitched,
                             kVideoRecordingStatusChangeNotification})
      notifications_->observeUnowned(name, nullptr, [this](const platform::Notification& n) { ++posted_[n.name]; });
  }
  void TearDown() override {
    // No exchange may outlive the test: each one keeps itself until it ends.
    EXPECT_TRUE(waitFor([&] { return repliesHandled("") == countLines("REST.send "); }));
    platform::CookieStorage::shared().removeAll();
    platform::NetworkThread::stopShared();
  }

  CameraObject::Environment environment() {
    CameraObject::Environment env;
    env.rest = &rest_;
    env.defaults = defaults_.get();
    env.notifications = notifications_;
    env.strings = &strings_;
    env.sendCommand = [this](const std::string& word, uint32_t id) { commands_.push_back(word + "@" + std::to_string(id)); };
    env.ctrlVideoRecording = [this](const std::string& action, uint32_t id) {
      commands_.push_back("recording " + action + "@" + std::to_string(id));
    };
    return env;
  }

  std::shared_ptr<CameraObject> cameraFromText(const std::string& entryJson) {
    auto entry = platform::Value::parse(entryJson);
    EXPECT_TRUE(entry) << entryJson;
    return entry ? CameraObject::fromDictionary(*entry, environment()) : nullptr;
  }

  // The camera of that id from the service's camera list.
  std::shared_ptr<CameraObject> listedCamera(uint32_t id) {
    std::optional<platform::Value> list;
    bool came = false;
    rest_.getCameras(keep_, [&](const korvista::REST::Reply& reply, const std::any&) {
      list = reply;
      came = true;
    });
    EXPECT_TRUE(waitFor([&] { return came; }));
    const platform::Value devices = list ? list->get("devices").value_or(platform::Value()) : platform::Value();
    for (size_t i = 0; i < devices.size(); i++) {
      const platform::Value entry = *devices.at(i);
      if (entry.getInt("lanDeviceId") == static_cast<int64_t>(id)) return CameraObject::fromDictionary(entry, environment());
    }
    ADD_FAILURE() << "camera " << id << " is not listed";
    return nullptr;
  }

  // Loads the camera's settings and waits for the notification.
  void loadDetails(const std::shared_ptr<CameraObject>& camera) {
    const int before = posted_[kCameraSettingsGotDetails];
    camera->getDetails();
    ASSERT_TRUE(waitFor([&] { return posted_[kCameraSettingsGotDetails] > before; }));
  }

  bool waitFor(const std::function<bool()>& done) { return loop_->runUntil(done, testsupport::kPatienceSeconds); }

  // PUTs of a camera's settings the service received, bodies parsed.
  std::vector<platform::Value> savedSettings(uint32_t id) {
    std::vector<platform::Value> bodies;
    for (const auto& r : service_.requestsTo("/kv/ld/" + std::to_string(id) + "/settings"))
      if (r.method == "PUT") bodies.push_back(platform::Value::parse(r.body).value_or(platform::Value()));
    return bodies;
  }
  // Saves sent so far (each logs its request at once, before any reply).
  int savesSent() const { return countLines("REST.send PUT "); }
  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : log_.lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  // Replies handled so far whose request line contains `text`.
  int repliesHandled(const std::string& text) const {
    int n = 0;
    for (const std::string& line : log_.lines())
      n += line.rfind("REST.reply ", 0) == 0 && line.find(text) != std::string::npos;
    return n;
  }

  static std::string param(const platform::Value& settings, const std::string& name) {
    return CameraObject::getLanDeviceParam(name, settings.get("lanDeviceParams").value_or(platform::Value()),
                                           std::string("(absent)"))
        .value_or("");
  }

  platform::Log::Capture log_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(clock_);
  testsupport::ServiceServer service_;
  testsupport::TempDir scratch_;
  std::unique_ptr<platform::UserDefaults> defaults_ = std::make_unique<platform::UserDefaults>(scratch_.path(), "cameras");
  std::shared_ptr<platform::NotificationCenter> notifications_ = platform::NotificationCenter::create();
  platform::Localization strings_{{{"Unlimited", "No limit"}, {"per_hour", "an hour"}, {"Everyday", "Every day"},
                                   {"DOW_1", "Mo"}, {"DOW_2", "Tu"}, {"DOW_3", "We"}, {"DOW_4", "Th"}, {"DOW_5", "Fr"},
                                   {"DOW_0", "Su"}, {"DOW_6", "Sa"}, {"Monday", "Monday"}}};
  korvista::REST rest_{[this] { return service_.baseUrl(); }, [] { return std::string("0aff"); }};
  std::shared_ptr<int> keep_ = std::make_shared<int>(0);
  std::map<std::string, int> posted_;
  std::vector<std::string> commands_;
};

#endif  // TESTS_CAMERA_APP_STATE_CAMERA_FIXTURE_H_
