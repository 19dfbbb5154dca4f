// A camera's settings: loaded from the simulated service, written back by a
// save, kept when a load fails; the alarm-limit and duration tables; the
// live state and the commands.
#include <thread>

#include "camera_fixture.h"
#include "support/http_probe.h"

namespace {

using testsupport::ServiceFault;

// Follows a camera's settings from load to save against the simulated service, and then its live
// state and commands. A load ends in a notification whether it worked or not, which is what
// loadDetails() waits for. Changes are not sent at once: they wait for the save delay on the
// manual clock, so a test decides when a save goes out by advancing it. What was saved is judged
// either by the PUT bodies the service received or by asking it for the settings again.
class CameraSettingsTest : public CameraFixture {
 protected:
  // The camera's settings as the service answers a GET now.
  platform::Value storedSettings(uint32_t id) {
    std::optional<platform::Value> reply;
    // Marks the callback itself, so the wait ends even if the reply turns out empty.
    bool came = false;
    rest_.getCameraDetails(id, keep_, [&](const korvista::REST::Reply& r, const std::any&) {
      reply = r;
      came = true;
    });
    EXPECT_TRUE(waitFor([&] { return came; }));
    return reply ? reply->get("settings").value_or(platform::Value()) : platform::Value();
  }
  // Spoils only the next GET of this camera's settings. PUTs to the same path still get through,
  // and so does the GET after it, which lets a test go from a failed load to a good one.
  void failDetailsOnce(uint32_t id) {
    ServiceFault fault;
    fault.path = "/kv/ld/" + std::to_string(id) + "/settings";
    fault.method = "GET";
    fault.status = 500;
    fault.replaceBody = true;
    fault.body = R"({"status":"ERROR"})";
    fault.times = 1;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(service_.addFault(fault));
  }
};

TEST_F(CameraSettingsTest, LoadReadsEveryParameterKeepingWhatTheListsLack) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  EXPECT_TRUE(camera->settingsLoaded());
  EXPECT_FALSE(camera->cameraButton());
  EXPECT_TRUE(camera->cameraLEDIndicator());  // "system_ledoff" is "OFF"
  EXPECT_TRUE(camera->pirAlarm());
  EXPECT_EQ(0, camera->alarmHourlyLimit());  // "20" is not a listed limit
  EXPECT_EQ(700, camera->alarmVideoDuration());
  // 700 seconds is not one of the listed durations, so the index falls back to 0 while the value
  // itself is kept. As text it is 11 * 60 + 40, or 11:40.
  EXPECT_EQ(0, camera->alarmVideoDurationAsIndex());
  EXPECT_EQ("11:40", camera->alarmVideoDurationAsText());
  EXPECT_EQ("1:15", camera->alarmVideoClipDurationAsText());
  EXPECT_EQ(90, camera->alarmMaxVideoClipDuration());
  EXPECT_TRUE(camera->videoClipEnabled() && camera->alarmVideoClip() && camera->alarmiPhoneNotification());
  EXPECT_FALSE(camera->illuminationOn());
  EXPECT_EQ("a@example.org", camera->telno(0));
  // An empty recipient keeps its slot, so the third address stays at index 2 and does not move up.
  EXPECT_EQ("", camera->telno(1));
  EXPECT_EQ("c@example.org", camera->telno(2));
  // Blocks 0, 1 and 3: the gap at 2 does not hide block 3.
  ASSERT_EQ(3u, camera->scheduleBlocks().size());
  EXPECT_EQ("3", camera->scheduleCountAsText());
  EXPECT_EQ("22:30", camera->scheduleBlocks()[0].startsAsText());
  // A malformed time is passed through unchanged, neither repaired nor dropped.
  EXPECT_EQ("9:7x", camera->scheduleBlocks()[1].startsAsText());
  // The service keeps the weekdays as seven digits starting with Monday: this block's "1111100"
  // gives Monday to Friday.
  EXPECT_EQ("Mo Tu We Th Fr", camera->scheduleBlocks()[1].daysAsText(strings_));
  EXPECT_EQ("12:00", camera->scheduleBlocks()[2].startsAsText());
  EXPECT_EQ(1, posted_[kCameraSettingsGotDetails]);
}

TEST_F(CameraSettingsTest, SaveWritesBackRenumberedBlocksGappedRecipientsAndUnlistedValues) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  ASSERT_TRUE(camera->save(false));
  ASSERT_TRUE(service_.waitForRequests("/kv/ld/17/settings", 2));  // the load's GET, then the PUT
  // Asks the service again instead of reading the PUT, so this covers what was really stored. The
  // wait above has already seen the PUT arrive, so the answer cannot be the old state.
  const platform::Value saved = storedSettings(17);
  EXPECT_EQ(std::optional<std::string>("Porch"), saved.getString("name"));
  EXPECT_EQ(std::optional<std::string>("Front door"), saved.getString("location"));
  // This and the next member are not settings a user edits here, yet they have to survive the
  // save.
  EXPECT_EQ(std::optional<std::string>("false"), saved.getString("deleted"));
  EXPECT_EQ(std::optional<std::string>("OK"), saved.getString("configurationStatus"));
  struct Expect {
    const char* name;
    const char* value;
  };
  // Schedule blocks close ranks: the loaded block 3 goes out as number 2, leaving no number 3.
  // Recipients do not: slot 1 stays absent between 0 and 2. Values the app's own lists lack, such
  // as limit 20 and duration 700, return as they came.
  const Expect expected[] = {
      {"alarm_limit", "20"},
      {"video_recording_duration", "700"},
      {"system_ledoff", "OFF"},
      {"privacy_button", "OFF"},
      {"email_notification_0", "a@example.org"},
      {"email_notification_1", "(absent)"},
      {"email_notification_2", "c@example.org"},
      {"no_alarm_start_time_0", "22:30"},
      {"no_alarm_weekdays_0", "0000011"},
      {"no_alarm_start_time_1", "9:7x"},
      {"no_alarm_weekdays_1", "1111100"},
      {"no_alarm_start_time_2", "12:00"},
      {"no_alarm_end_time_2", "13:00"},
      {"no_alarm_start_time_3", "(absent)"},
      {"firmware_channel", "stable"},
      {"max_videoclip_duration", "90"},
  };
  for (const Expect& e : expected) EXPECT_EQ(e.value, param(saved, e.name)) << e.name;

  // Picking a limit replaces the unlisted one.
  camera->setAlarmHourlyLimit(2);
  // Sends without any advance of the manual clock. It is the second PUT, after the save(false)
  // above.
  camera->performImmediateUpdate();
  ASSERT_TRUE(waitFor([&] { return savedSettings(17).size() == 2; }));
  EXPECT_EQ("30", param(savedSettings(17).back(), "alarm_limit"));
}

TEST_F(CameraSettingsTest, AFailedLoadShowsDefaultsAndNoSaveIsBuiltOnIt) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  // Has to be in place before the load, since it only affects a request still to come.
  failDetailsOnce(17);
  loadDetails(camera);
  EXPECT_FALSE(camera->settingsLoaded());
  EXPECT_FALSE(camera->pirAlarm() || camera->cameraButton() || camera->alarmiPhoneNotification());
  // The defaults are list positions or seconds, depending on the call: index 3 means 15 alarms an
  // hour, and 3:00 is 180 seconds.
  EXPECT_EQ(3, camera->alarmHourlyLimit());
  EXPECT_EQ("3:00", camera->alarmVideoDurationAsText());
  EXPECT_EQ(5, camera->alarmVideoClipDuration());
  EXPECT_EQ(5, camera->alarmMaxVideoClipDuration());
  EXPECT_TRUE(camera->scheduleBlocks().empty());
  EXPECT_EQ(1, posted_[kCameraSettingsGotDetails]);

  // A save on settings never loaded sends nothing and asks for them again;
  // the user's change then goes out on top of what came.
  camera->setCameraButton(true);
  clock_->advance(CameraObject::kSaveDelaySeconds);
  // The delay has run out, but a save now would overwrite the service's settings with defaults, so
  // the camera fetches them first.
  EXPECT_EQ(0, savesSent());
  ASSERT_TRUE(waitFor([&] { return posted_[kCameraSettingsGotDetails] == 2; }));
  EXPECT_TRUE(camera->settingsLoaded());
  EXPECT_TRUE(camera->cameraButton());
  // The reload alone sends nothing either; the kept change waits for another full save delay,
  // which the next line lets pass.
  EXPECT_EQ(0, savesSent());
  clock_->advance(CameraObject::kSaveDelaySeconds);
  ASSERT_TRUE(waitFor([&] { return savedSettings(17).size() == 1; }));
  EXPECT_EQ("ON", param(savedSettings(17)[0], "privacy_button"));
  // The limit was never loaded before the user's change. Finding 20 here shows the save was built
  // on the reloaded settings and not on the default.
  EXPECT_EQ("20", param(savedSettings(17)[0], "alarm_limit"));

  // A later failed load keeps the settings that were loaded.
  failDetailsOnce(17);
  loadDetails(camera);
  EXPECT_TRUE(camera->settingsLoaded());
  // Compare the first failed load above, which had nothing to keep and left the schedule empty.
  EXPECT_EQ(3u, camera->scheduleBlocks().size());
}

TEST_F(CameraSettingsTest, ADetailsReplyDuringAnOutstandingSaveKeepsTheUsersChange) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  loadDetails(camera);
  camera->setPirAlarm(false);
  // Index 1 of the durations stands for 30 seconds, the value expected after the second load and
  // in the PUT.
  camera->setAlarmVideoDurationAsIndex(1);
  ASSERT_TRUE(camera->saveOutstanding());
  loadDetails(camera);  // the settings screen shows again meanwhile
  EXPECT_FALSE(camera->pirAlarm());
  EXPECT_EQ(30, camera->alarmVideoDuration());
  EXPECT_TRUE(camera->alarmRecordVideo());
  clock_->advance(CameraObject::kSaveDelaySeconds);
  // Both changes travel in a single PUT, since they fell within the same save delay.
  ASSERT_TRUE(waitFor([&] { return savedSettings(17).size() == 1; }));
  EXPECT_EQ("OFF", param(savedSettings(17)[0], "motion_detection"));
  EXPECT_EQ("30", param(savedSettings(17)[0], "video_recording_duration"));
}

// These are static functions that need no camera, so the test does without the fixture and its
// service.
TEST(CameraAlarmLimitTest, IndexValueAndDescriptionTables) {
  const platform::Localization strings({{"Unlimited", "No limit"}, {"per_hour", "an hour"}});
  struct Case {
    int index, value;
    const char* desc;
  };
  // The index is the position in the list and not a rank by size: apart from 0 for no limit, a
  // higher index means fewer alarms an hour.
  const Case cases[] = {{0, 0, "No limit"}, {1, 60, "60 an hour"}, {2, 30, "30 an hour"},
                        {3, 15, "15 an hour"}, {4, 10, "10 an hour"}, {5, 5, "5 an hour"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, CameraObject::alarmHourlyLimitValue(c.index));
    EXPECT_EQ(c.index, CameraObject::alarmHourlyLimitValueReversed(c.value));
    EXPECT_EQ(c.desc, CameraObject::alarmHourlyLimitDesc(c.index, strings));
  }
  // An unlisted value maps to index 0, the same as no limit. The index alone therefore cannot tell
  // the two apart.
  for (int unlisted : {20, -5, 1, 61}) EXPECT_EQ(0, CameraObject::alarmHourlyLimitValueReversed(unlisted));
  // One past the last index, 5, gives 0 and not a read beyond the table.
  EXPECT_EQ(0, CameraObject::alarmHourlyLimitValue(6));
  EXPECT_EQ("", CameraObject::alarmHourlyLimitDesc(-1, strings));
  EXPECT_EQ("0:05", CameraObject::formatDurationFromValue(5));
  EXPECT_EQ("10:00", CameraObject::formatDurationFromValue(600));
}

TEST_F(CameraSettingsTest, ConnectionStatusTurnsAConnectAfterPicturesIntoAReconnect) {
  auto camera = cameraFromText(R"({"lanDeviceId":30,"gatewayClient":{"status":"CONNECTED"}})");
  ASSERT_TRUE(camera);
  struct Step {
    int requested, result, postedTotal;
  };
  // Starting connected at 0, status 2 makes the next request for 0 come out as 1, and asking for 0
  // again stays at 1 but still posts. After -1 that memory is gone and 0 is 0 once more. Asking
  // for the status the camera already has posts nothing, as the repeated -1 and the last 0 show.
  const Step steps[] = {{2, 2, 1}, {0, 1, 2}, {0, 1, 3}, {-1, -1, 4}, {-1, -1, 4}, {0, 0, 5}, {0, 0, 5}};
  for (const Step& s : steps) {
    camera->setConnectionStatus(s.requested);
    EXPECT_EQ(s.result, camera->connectionStatus());
    EXPECT_EQ(s.postedTotal, posted_[kCameraConnectionStatusChanged]);
  }
  // From another thread: handed to the main loop.
  std::thread([&] { camera->scheduleConnectionStatus(2); }).join();
  // The thread has ended, yet the status is unchanged, because the main loop has not run since.
  // The wait below runs it and lets the change through.
  EXPECT_EQ(0, camera->connectionStatus());
  ASSERT_TRUE(waitFor([&] { return camera->connectionStatus() == 2; }));
}

TEST_F(CameraSettingsTest, LightSwitchesOnlyOnTheServicesSuccess) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  camera->switchIllumination();
  ASSERT_TRUE(waitFor([&] { return posted_[kCameraIlluminationSwitched] == 1; }));
  // Checked only after the notification, since the state follows the service's reply and not the
  // tap.
  EXPECT_TRUE(camera->illuminationOn());
  EXPECT_EQ("ON", service_.requestsTo("/kv/ld/17/updateSingleSetting")[0].queryParam("paramValue"));

  ServiceFault refused;
  refused.path = "/kv/ld/17/updateSingleSetting";
  refused.replaceBody = true;
  refused.body = R"({"status":"FAILED"})";
  ASSERT_TRUE(service_.addFault(refused));
  camera->switchIllumination();
  // A refused switch posts no notification, so the test waits for the second handled reply
  // instead. Without that wait the checks below could pass before the refusal had been read.
  ASSERT_TRUE(waitFor([&] { return repliesHandled("updateSingleSetting") == 2; }));
  // The request asks for the opposite of the current state, and the light was on after the first
  // switch.
  EXPECT_EQ("OFF", service_.requestsTo("/kv/ld/17/updateSingleSetting")[1].queryParam("paramValue"));
  EXPECT_TRUE(camera->illuminationOn());
  EXPECT_EQ(1, posted_[kCameraIlluminationSwitched]);
}

TEST_F(CameraSettingsTest, CommandsGoToTheDelegateWithTheCameraId) {
  auto camera = cameraFromText(R"({"lanDeviceId":31})");
  ASSERT_TRUE(camera);
  camera->ptMoveUp();
  camera->ptMoveLeft();
  camera->ptCenter();
  // An empty word is dropped: the expected commands have nothing between "center@31" and the start
  // of the recording.
  camera->sendCtrlCommand("");
  camera->startVideoRecording();
  // Starting and stopping change the status at once, without waiting for word from the service,
  // and each posts one notification.
  EXPECT_TRUE(camera->recordingStatus());
  camera->stopVideoRecording();
  EXPECT_FALSE(camera->recordingStatus());
  const std::vector<std::string> expected = {"up@31", "left@31", "center@31", "recording start@31",
                                             "recording stop@31"};
  EXPECT_EQ(expected, commands_);
  EXPECT_EQ(2, posted_[kVideoRecordingStatusChangeNotification]);
  // Repeats the present state, so the count stays at 2. The light goes from off to on in the next
  // line and does post.
  camera->updateRecordingStatus(false);
  camera->updateIlluminationStatus(true);
  EXPECT_EQ(2, posted_[kVideoRecordingStatusChangeNotification]);
  EXPECT_EQ(1, posted_[kCameraIlluminationSwitched]);
}

TEST_F(CameraSettingsTest, ReadinessPicturesAndTheTokenChange) {
  auto camera = listedCamera(17);
  ASSERT_TRUE(camera);
  camera->setReadySynch(true);
  // Repeating the same readiness posts no second notification.
  camera->setReadySynch(true);
  EXPECT_TRUE(camera->ready());
  EXPECT_EQ(1, posted_[kCameraSettingsGotDetails]);

  // A real picture: an event's, as the service serves it.
  bool closed = false;
  // Fetched over a plain connection, outside the camera's own REST client. "Connection: close"
  // matters, because the helper reads until the service hangs up.
  const std::string answer = testsupport::exchangeUntilClose(
      service_.port(),
      "GET /app/event/image?eventId=501 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: JSESSIONID=SESSION-CAMERAS\r\n"
      "Connection: close\r\n\r\n",
      &closed);
  // The picture starts after the blank line that ends the headers; the 4 skips the two line ends
  // that form it.
  auto picture = platform::Image::fromBytes(answer.substr(answer.find("\r\n\r\n") + 4));
  ASSERT_TRUE(picture);
  int tiles = 0;
  camera->miniatureView = [&tiles](const platform::Image&) { ++tiles; };
  // With no picture yet, an empty one leaves the camera without any and does not call
  // miniatureView.
  camera->setLastImage(std::nullopt);
  EXPECT_FALSE(camera->lastImage());
  camera->setLastImage(picture);
  camera->setLastImage(std::nullopt);  // an unreadable picture keeps the last one
  ASSERT_TRUE(camera->lastImage());
  EXPECT_EQ(picture->bytes(), camera->lastImage()->bytes());
  // Of the three calls to setLastImage only the one with a real picture reached the tile.
  EXPECT_EQ(1, tiles);

  // A new push token is sent with a save when the phone gets alarms.
  loadDetails(camera);
  ASSERT_TRUE(camera->alarmiPhoneNotification());
  camera->updateAlarmiPhoneToken();
  // No clock advance is needed: the token goes out at once instead of waiting for the save delay.
  EXPECT_EQ(1, savesSent());
}

}  // namespace
