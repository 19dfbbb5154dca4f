// The delayed save against the simulated service on the manual clock:
// changes in quick succession go out as one PUT three seconds after the
// last, leaving the settings screen brings it forward, ending the
// application sends it at once, and what the PUT sent is what the next
// load reads.
#include "platform/Application.h"
#include "camera_fixture.h"

namespace {

using testsupport::ServiceFault;

class DelayedSaveTest : public CameraFixture {};

TEST_F(DelayedSaveTest, TwoChangesWithinThreeSecondsMakeOnePutThreeSecondsAfterTheLast) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  camera->setCameraLEDIndicator(false);
  clock_->advance(2.0);
  camera->setPirAlarm(false);
  clock_->advance(2.5);  // past the first change's three seconds
  EXPECT_EQ(0, savesSent());
  EXPECT_TRUE(camera->saveOutstanding());
  clock_->advance(0.5);
  EXPECT_EQ(1, savesSent());
  EXPECT_FALSE(camera->saveOutstanding());
  clock_->advance(10);
  EXPECT_EQ(1, savesSent());

  ASSERT_TRUE(waitFor([&] { return savedSettings(17).size() == 1; }));
  const platform::Value sent = savedSettings(17)[0];
  EXPECT_EQ("ON", param(sent, "system_ledoff"));
  EXPECT_EQ("OFF", param(sent, "motion_detection"));
  EXPECT_EQ("a@example.org", param(sent, "email_notification_0"));
  EXPECT_EQ("c@example.org", param(sent, "email_notification_2"));
  EXPECT_EQ("(absent)", param(sent, "email_notification_1"));
  EXPECT_EQ("12:00", param(sent, "no_alarm_start_time_2"));
  EXPECT_EQ("(absent)", param(sent, "no_alarm_start_time_3"));
  EXPECT_EQ("20", param(sent, "alarm_limit"));

  // The next load reads what the PUT sent.
  auto again = listedCamera(17);
  loadDetails(again);
  EXPECT_FALSE(again->cameraLEDIndicator());
  EXPECT_FALSE(again->pirAlarm());
  EXPECT_EQ(3u, again->scheduleBlocks().size());
  EXPECT_EQ(0, again->alarmHourlyLimit());
  EXPECT_EQ(sent.get("lanDeviceParams"), again->lanDeviceParams());
}

TEST_F(DelayedSaveTest, LeavingTheScreenBringsTheSaveForwardAndEndingSendsItAtOnce) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  camera->requestImmediateUpdate();  // nothing outstanding: nothing happens
  clock_->advance(5);
  EXPECT_EQ(0, savesSent());

  camera->setAlarmRecordVideo(false);
  clock_->advance(1.0);
  camera->requestImmediateUpdate();
  clock_->advance(0.25);
  EXPECT_EQ(0, savesSent());
  clock_->advance(0.25);
  EXPECT_EQ(1, savesSent());

  camera->scheduleBlocks().erase(camera->scheduleBlocks().begin());
  camera->requestUpdate();
  notifications_->post(platform::kApplicationWillTerminate, nullptr);
  EXPECT_EQ(2, savesSent());
  clock_->advance(5);
  EXPECT_EQ(2, savesSent());
  ASSERT_TRUE(waitFor([&] { return savedSettings(17).size() == 2; }));
  EXPECT_EQ("9:7x", param(savedSettings(17)[1], "no_alarm_start_time_0"));
  EXPECT_EQ("(absent)", param(savedSettings(17)[1], "no_alarm_start_time_2"));
}

TEST_F(DelayedSaveTest, AFailedLoadThenASetterSendsNoPut) {
  ServiceFault failing;
  failing.path = "/kv/ld/17/settings";
  failing.method = "GET";
  failing.status = 500;
  failing.replaceBody = true;
  failing.body = "<html>busy</html>";
  ASSERT_TRUE(service_.addFault(failing));
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  camera->setCameraButton(true);
  clock_->advance(CameraObject::kSaveDelaySeconds);
  // The details were asked again and failed again; nothing was sent.
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/settings") == 2; }));
  clock_->advance(10);
  EXPECT_EQ(0, savesSent());
  EXPECT_TRUE(log_.contains("settings never loaded"));
  EXPECT_TRUE(savedSettings(17).empty());
}

TEST_F(DelayedSaveTest, APendingSaveKeepsItsCameraUntilSent) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  camera->setCameraButton(true);
  std::weak_ptr<CameraObject> weak = camera;
  camera.reset();  // a new camera list replaced it
  EXPECT_FALSE(weak.expired());
  clock_->advance(CameraObject::kSaveDelaySeconds);
  EXPECT_EQ(1, savesSent());
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
}

}  // namespace
