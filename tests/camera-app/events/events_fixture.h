// The event screens on a phone window on the manual clock, against the
// simulated service over real HTTP with the real REST client, and a
// navigator standing in for the application: it keeps the real event
// store, records what the screens ask of it, counts the usage, and shows
// the one viewer under a navigation controller the way the application
// does.
#ifndef TESTS_CAMERA_APP_EVENTS_EVENTS_FIXTURE_H_
#define TESTS_CAMERA_APP_EVENTS_EVENTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CookieStorage.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "camera-app/screens/EventListView.h"
#include "camera-app/screens/EventNavigator.h"
#include "camera-app/screens/ImageView.h"
#include "camera-app/screens/camera_window.h"
#include "camera-app/service/REST.h"
#include "camera-app/session_cookie.h"
#include "camera-app/state/EventStore.h"
#include "support/patience.h"
#include "support/service_server.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

namespace testsupport {

class RecordingEventNavigator : public EventNavigator {
 public:
  RecordingEventNavigator(std::function<std::string()> baseUrl, std::shared_ptr<platform::NotificationCenter> center)
      : center_(std::move(center)), rest_(baseUrl, [] { return std::string(); }) {
    auto host = std::make_shared<EventData::Host>();
    host->baseUrl = baseUrl;
    host->addUsage = [this](int kb) { usage.push_back(kb); };
    host->notifications = center_;
    store_ = EventStore::create(&rest_, host);
  }

  const EventStore& eventStore() const override { return *store_; }
  std::shared_ptr<platform::NotificationCenter> notifications() const override { return center_; }
  void getEvents() override {
    calls.push_back("getEvents");
    store_->getEvents();
  }
  void removeEvent(const std::shared_ptr<EventData>& event) override {
    calls.push_back("removeEvent " + event->urlId());
    store_->removeEvent(event);
  }
  void showEvent(const std::shared_ptr<EventData>& event, bool singleView) override {
    calls.push_back("showEvent " + event->urlId() + (singleView ? " single" : ""));
    if (!viewer) viewer = ImageView::create(self);
    viewer->showEvent(event, singleView);
    const auto nav = navigation.lock();
    if (nav && nav->topViewController() != viewer) nav->pushViewController(viewer, true);
  }

  EventStore& store() { return *store_; }
  korvista::REST& rest() { return rest_; }

  std::weak_ptr<EventNavigator> self;
  std::weak_ptr<platform::NavigationController> navigation;
  std::shared_ptr<ImageView> viewer;
  std::vector<std::string> calls;
  std::vector<int> usage;

 private:
  std::shared_ptr<platform::NotificationCenter> center_;
  korvista::REST rest_;
  std::shared_ptr<EventStore> store_;
};

// The cameras scenario with the events and messages given.
inline std::string camerasScenarioWith(const std::string& eventsJson, const std::string& messagesJson = "[]") {
  std::ifstream in(ServiceServer::scenarioFile("cameras"));
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = platform::Value::parse(text.str());
  EXPECT_TRUE(scenario);
  if (!scenario) return "";
  scenario->set("events", *platform::Value::parse(eventsJson));
  scenario->set("messages", *platform::Value::parse(messagesJson));
  return scenario->toJson();
}

class EventsServiceTest : public CameraWindowTest {
 protected:
  // Starts the service with the scenario and the screens' navigator.
  void startService(const std::string& scenarioJson) {
    ASSERT_TRUE(service_.startWithText(scenarioJson)) << service_.output();
    storeCameraSession("SESSION-CAMERAS");
    navigator_ = std::make_shared<RecordingEventNavigator>([this] { return service_.baseUrl(); }, center_);
    navigator_->self = navigator_;
  }
  void TearDown() override {
    // A request still on its way holds its connection until the answer.
    if (navigator_) {
      EXPECT_TRUE(waitFor([&] { return navigator_->rest().requestsInFlight() == 0 && !picturesOnTheirWay(); },
                          "the answers on their way"));
    }
    CameraWindowTest::TearDown();
    platform::CookieStorage::shared().removeAll();
    platform::NetworkThread::stopShared();
  }

  // A camera screen under the navigation controller, the list pushed on
  // it as the toolbar's events button does.
  std::shared_ptr<EventListView> openEventList() {
    auto list = pushEventList();
    ui_.advance(0.5);
    return list;
  }
  // The list just pushed, before the main loop ran again: the service's
  // answer cannot have been handled yet.
  std::shared_ptr<EventListView> pushEventList() {
    cameraScreen_ = std::make_shared<platform::ViewController>();
    nav_ = platform::NavigationController::create(cameraScreen_);
    navigator_->navigation = nav_;
    platform::RootViewController::set(window_, nav_);
    ui_.advance(0.5);
    auto list = EventListView::create(navigator_);
    navigator_->getEvents();
    list->showWaiting();
    nav_->pushViewController(list, true);
    return list;
  }
  // A picture of the viewer's event or of a listed one still downloading.
  bool picturesOnTheirWay() const {
    auto downloading = [](const std::shared_ptr<EventData>& e) {
      return e && e->imageStatus() == EventData::kDownloading;
    };
    if (navigator_->viewer && downloading(navigator_->viewer->eventData())) return true;
    for (const auto& e : navigator_->store().events_flat())
      if (downloading(e)) return true;
    return false;
  }

  bool waitFor(const std::function<bool()>& done, const std::string& what) {
    return ui_.waitFor(done, kPatienceSeconds, what);
  }
  std::shared_ptr<platform::ViewController> top() const { return nav_ ? nav_->topViewController() : nullptr; }
  std::string alertMessage() const {
    const auto alert = platform::AlertPresentation::visible();
    return alert ? alert->message() : "";
  }

  ServiceServer service_;
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
  std::shared_ptr<RecordingEventNavigator> navigator_;
  std::shared_ptr<platform::ViewController> cameraScreen_;
  std::shared_ptr<platform::NavigationController> nav_;
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_EVENTS_EVENTS_FIXTURE_H_
