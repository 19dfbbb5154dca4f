// The camera application as a person sees it: launched on its own start-up
// against the simulated home network and walked through its screens (the
// live view with its badges, the single camera and the grid turned, the
// settings of a camera, the events and the viewer), no view asks for a
// picture the application lacks, and every button that shows only a
// picture tells a person who cannot see it what it does.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "camera-app/delegate/delegate_fixture.h"
#include "camera-app/screens/CameraControlBarView.h"
#include "camera-app/screens/CameraImageView.h"
#include "camera-app/screens/CameraLandscapeMultipleView.h"
#include "camera-app/screens/CameraView.h"
#include "camera-app/screens/EventListView.h"
#include "camera-app/screens/ImageView.h"
#include "camera-app/screens/SetView.h"
#include "camera-app/screens/SettingsView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"

namespace {

// The picture event of the first camera, as the events list writes its time.
constexpr const char* kPictureTime = "24.03.05 10:20:30";

class CameraPicturesTest : public CameraAppTest {
 protected:
  CameraPicturesTest() { makeCameraScreen_ = nullptr; }

  std::string scenarioText() const override {
    Json::Value s;
    Json::CharReaderBuilder reader;
    std::string errors;
    const std::string text = scenario();
    std::unique_ptr<Json::CharReader> parse(reader.newCharReader());
    if (!parse->parse(text.data(), text.data() + text.size(), &s, &errors)) return "";
    // Cameras that pan, record and keep events, so every badge and button
    // has its use.
    for (Json::Value& device : s["devices"]) {
      const unsigned id = device["lanDeviceId"].asUInt();
      if (id != kHall && id != kGarden) continue;
      device["belongsToCurrentUser"] = true;
      device["pan"] = device["tilt"] = device["home"] = true;
      for (const char* feature : {"PANTILT", "PLAYBACK", "ALARM", "VIDEORECORDING"})
        device["product"]["features"][feature] = "ON";
    }
    Json::Value picture;
    picture["eventId"] = 704;
    picture["lanDeviceId"] = kHall;
    picture["cameraName"] = "Hall camera";
    picture["eventTrigger"] = "Alarm_motion";
    picture["dateEvent"] = "2024-03-05 10:20:30";
    picture["dateStartRequested"] = Json::Value();
    picture["imageFileSize"] = 900;
    Json::Value clip = picture;
    clip["eventId"] = 702;
    clip["dateEvent"] = clip["dateStartRequested"] = clip["dateStarted"] = "2024-03-06 11:00:00";
    clip["dateStopped"] = "2024-03-06 11:00:02";
    clip["duration"] = 2;
    clip["videoFileSize"] = 100000;
    s["events"].append(picture);
    s["events"].append(clip);
    return Json::writeString(Json::StreamWriterBuilder(), s);
  }

  std::shared_ptr<CameraView> liveScreen() const {
    return delegate_ ? std::dynamic_pointer_cast<CameraView>(delegate_->cameraView()) : nullptr;
  }
  template <typename Screen>
  std::shared_ptr<Screen> onTop() const {
    const auto nav = delegate_ ? delegate_->navigationController() : nullptr;
    if (!nav || root() != nav || nav->isInTransition()) return nullptr;
    return std::dynamic_pointer_cast<Screen>(nav->topViewController());
  }

  // Notes every control in the window that shows a picture and no text
  // yet has no label to be told by, with the screen it was on.
  void lookForNamelessPictureButtons(const std::string& screen) {
    window_->layoutIfNeeded();
    walk(*window_, screen);
  }
  void walk(const platform::View& view, const std::string& screen) {
    if (view.isHidden()) return;
    std::string picture;
    bool worded = !view.accessibilityLabel().empty();
    if (const auto* bar = dynamic_cast<const platform::BarItemView*>(&view)) {
      const auto item = bar->item();
      if (item && item->image()) picture = item->image()->name();
      worded = worded || (item && (!item->displayTitle().empty() || !item->accessibilityLabel().empty()));
    } else if (const auto* button = dynamic_cast<const platform::Button*>(&view)) {
      if (const auto shown = button->picture()) picture = shown->name();
      worded = worded || !button->currentTitle().empty();
    }
    if (!picture.empty() && !worded) nameless_.push_back(screen + ": " + picture);
    for (const auto& sub : view.subviews()) walk(*sub, screen);
  }

  // The pictures asked for and missing, as the log tells them.
  std::vector<std::string> missingPictures() const {
    std::vector<std::string> out;
    for (const std::string& line : log_.lines())
      if (line.rfind("Image: no picture", 0) == 0) out.push_back(line);
    return out;
  }

  std::vector<std::string> nameless_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

TEST_F(CameraPicturesTest, EveryScreenFindsItsPicturesAndNamesItsPictureButtons) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  const auto live = liveScreen();
  ASSERT_TRUE(live);
  ASSERT_TRUE(waitFor([&] { return live->cameraObject() && live->cameraObject()->connectionStatus() == 2; },
                      "the picture flowing"));

  // The live view, its badges shown by a tap on the picture.
  ASSERT_TRUE(ui().tap(live->portraitView()->imageView())) << ui().lastFailure();
  ui().advance(0.6);
  EXPECT_TRUE(CameraImageView::onScreen(live->portraitView()->zoomLevelBackground()));
  lookForNamelessPictureButtons("live view");

  // Turned: the one camera with its badges, then the grid its badge leads to.
  ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::LandscapeLeft));
  const auto single = live->singleLandscapeView();
  ASSERT_TRUE(waitFor([&] { return single->active(); }, "the turned camera"));
  ASSERT_TRUE(ui().tap(single->imageView())) << ui().lastFailure();
  ui().advance(0.6);
  ASSERT_TRUE(CameraImageView::onScreen(single->displayModeButtonBackground()));
  lookForNamelessPictureButtons("turned camera");
  const auto badge = single->displayModeButton();
  ASSERT_TRUE(ui().tapAt(badge->convertPointTo(badge->bounds().center(), nullptr))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return live->multipleLandscapeView()->active(); }, "the grid"));
  ui().advance(0.6);
  lookForNamelessPictureButtons("grid");
  ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::Portrait));
  ASSERT_TRUE(waitFor([&] { return live->portraitView()->active(); }, "the live view again"));

  // A camera's settings.
  ASSERT_TRUE(ui().tapBarItem(cameraText("Settings"))) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  std::shared_ptr<SettingsView> settings;
  ASSERT_TRUE(waitFor([&] { return (settings = onTop<SettingsView>()) != nullptr; }, "the settings"));
  // The cameras' section, its first row.
  ASSERT_TRUE(ui().tapRow(settings->tableView(), {1, 0})) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  ASSERT_TRUE(waitFor([&] { return onTop<SetView>() != nullptr; }, "the camera's settings"));
  lookForNamelessPictureButtons("camera settings");
  delegate_->navigationController()->popToViewController(delegate_->cameraView()->controller().get(), false);
  ASSERT_TRUE(waitFor([&] { return cameraScreenOnTop(); }, "the live view after the settings"));

  // The events, and the viewer of the picture event.
  ASSERT_TRUE(ui().tapBarItem(live->cameraControlBarView()->playButtonItem())) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  ASSERT_TRUE(waitFor([&] { return onTop<EventListView>() != nullptr; }, "the events"));
  ASSERT_TRUE(waitFor([&] { return ui().tapText(kPictureTime); }, "the picture event's row"));
  ui().advance(kTransitionSeconds);
  ASSERT_TRUE(waitFor([&] { return onTop<::ImageView>() != nullptr; }, "the viewer"));
  lookForNamelessPictureButtons("viewer");

  EXPECT_TRUE(missingPictures().empty()) << "pictures asked for and missing:" << joined(missingPictures());
  EXPECT_TRUE(nameless_.empty()) << "picture buttons without a name:" << joined(nameless_);
}

}  // namespace
