// One camera's settings screen: its sections, which alarm controls a user
// can reach with the alarms on or off, a choice going to the service as
// one PUT 3 s later (0.5 s once the user left), and the clip-length
// picker for any maximum the camera reports.
#include <gtest/gtest.h>

#include <string>

#include "camera-app/screens/PickerViewController.h"
#include "settings_fixture.h"
#include "ui-common/GenericSelection.h"

namespace {

using settingstest::SettingsScreensTest;

// Every test opens a camera through the service and the settings list first, so the screen under
// test holds values that came from a real reply.
class SetViewTest : public SettingsScreensTest {
 protected:
  // The argument changes only the maximum the camera reports; the clip length itself stays 75 s.
  // With the default of 30 the camera's clip is therefore longer than its maximum. start() has to
  // come first, since it builds the list that openCamera() taps in.
  std::shared_ptr<SetView> openPorch(int maxClip = 30) {
    start(settingstest::params(maxClip));
    auto screen = openCamera(17);
    EXPECT_TRUE(screen);
    EXPECT_EQ(top(), screen);
    return screen;
  }
  // Whether the user can touch the alarm section's row.
  bool reachable(const std::shared_ptr<SetView>& screen, int row) {
    // This scrolls the table and leaves it there, so a test that wants to tap a switch afterwards
    // must bring that switch's row back itself. A row that has no cell counts as unreachable, and
    // so does a cell for which a reason against tapping is given.
    bringIntoView(screen->tableView(), {SetView::kAlarmSection, row});
    const auto cell = screen->tableView()->cellForRow({SetView::kAlarmSection, row});
    return cell && ui_.whyNotTappable(cell).empty();
  }
};

TEST_F(SetViewTest, OwnCameraShowsThreeSectionsWithItsValues) {
  const auto screen = openPorch();
  auto table = screen->tableView();
  EXPECT_EQ(screen->title(), "Porch");
  // The header and row checks below index the sections by number, so a wrong count ends the test
  // here.
  ASSERT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(screen->titleForHeader(*table, 0), cameraText("Camera_Control"));
  EXPECT_EQ(screen->titleForHeader(*table, 1), cameraText("Alarms"));
  EXPECT_EQ(screen->titleForHeader(*table, 2), cameraText("Camera_status"));
  EXPECT_EQ(table->numberOfRows(0), 3);
  EXPECT_EQ(table->numberOfRows(1), 8);
  EXPECT_EQ(table->numberOfRows(2), 3);
  EXPECT_TRUE(screen->pirSwitch()->isOn());
  EXPECT_FALSE(screen->voiceAlarmSwitch()->isOn());
  EXPECT_EQ(screen->limitLabel()->text(), "15 " + cameraText("per_hour"));
  EXPECT_EQ(screen->alarmVideoDurationLabel()->text(), "1:00");
  // The label shows the stored 75 s as 1:15 even though the maximum is 30 here: only the picker is
  // bound by the maximum, not the label.
  EXPECT_EQ(screen->alarmVideoClipDurationLabel()->text(), "1:15");
  // openPorch() passes no schedule parameters, hence a count of zero.
  EXPECT_EQ(screen->scheduleLabel()->text(), "0");
  EXPECT_EQ(screen->productLabel()->text(), "Lenscraft 360");
  // Noon UTC on 5 March 2014: the same day in every zone within 11 hours.
  EXPECT_EQ(screen->validToLabel()->text(), "05.03.14");
}

TEST_F(SetViewTest, ACameraWithoutAlarmsShowsNoneAndOffersNone) {
  const auto porch = openPorch();
  // The motion switch must be on before the second camera opens, or finding it off later would
  // prove nothing about clearing the old values.
  ASSERT_TRUE(porch->pirSwitch()->isOn());
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Settings"))) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto screen = openCamera(19);
  ASSERT_EQ(screen, porch) << "one screen serves every camera";
  EXPECT_EQ(screen->title(), "Barn");
  ASSERT_EQ(screen->tableView()->numberOfSections(), 3);
  // Nothing of the camera shown before stays on screen.
  EXPECT_FALSE(screen->pirSwitch()->isOn());
  EXPECT_FALSE(screen->alarmRecordVideoSwitch()->isOn());
  EXPECT_EQ(screen->limitLabel()->text(), "");
  EXPECT_EQ(screen->alarmVideoDurationLabel()->text(), "");
  EXPECT_EQ(screen->alarmVideoClipDurationLabel()->text(), "");
  EXPECT_EQ(screen->scheduleLabel()->text(), "");
  // Camera 19 reports both motion and audio detection but has an empty feature list, so it is the
  // missing ALARM feature that disables the switches, not missing sensors.
  EXPECT_FALSE(screen->pirSwitch()->isEnabled());
  EXPECT_FALSE(screen->voiceAlarmSwitch()->isEnabled());
  for (int row : {SetView::kLimitRow, SetView::kScheduleRow, SetView::kRecordingLengthRow, SetView::kClipLengthRow})
    EXPECT_FALSE(reachable(screen, row)) << "row " << row;
  EXPECT_EQ(top(), screen);
}

TEST_F(SetViewTest, OnlyTheShownCamerasNewsRefreshesTheScreen) {
  const auto screen = openPorch();
  const auto porch = navigator_->camera(17);
  ASSERT_TRUE(screen->pirSwitch()->isOn());
  porch->setPirAlarm(false);  // changed without a notice
  // Camera 18 shares the notification center with camera 17. A screen that listened to every
  // camera would reread camera 17 at this point and show its motion alarm as off.
  navigator_->camera(18)->setReady(true);
  EXPECT_TRUE(screen->pirSwitch()->isOn()) << "another camera's notice";
  // This notice is about readiness, yet the whole screen is read again, so the alarm value changed
  // silently above now shows.
  porch->setReady(true);
  EXPECT_FALSE(screen->pirSwitch()->isOn());
}

TEST_F(SetViewTest, AvailableRowFollowsTheCameraState) {
  const auto screen = openPorch();
  const auto camera = navigator_->camera(17);
  // Status and readiness together choose the picture: status 0 and not ready is connecting, ready
  // is connected even while the status is still 0, and -1 and not ready is no connection.
  ASSERT_EQ(camera->connectionStatus(), 0);
  ASSERT_FALSE(camera->ready());
  EXPECT_EQ(screen->availableView(), screen->connectingImageView());
  EXPECT_TRUE(screen->connectingImageView()->isAnimating());
  camera->setReady(true);
  EXPECT_EQ(screen->availableView(), screen->connectedImageView());
  camera->setConnectionStatus(-1);
  camera->setReady(false);
  EXPECT_EQ(screen->availableView(), screen->noConnectionImageView());
}

// The motion and sound alarms as the user leaves them, and whether the
// controls that depend on them can be reached.
struct AlarmCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool motion;
  bool voice;
  // True as soon as one of the two alarms is on.
  bool reachable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AlarmCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

class SetViewAlarmTest : public SetViewTest, public ::testing::WithParamInterface<AlarmCase> {};

// The camera starts with motion on and sound off, so each case taps only the switches that differ
// from that: "sound_only" taps both, "motion_only" none.
TEST_P(SetViewAlarmTest, DependentControlsFollowTheAlarms) {
  const AlarmCase& c = GetParam();
  const auto screen = openPorch();
  const auto camera = navigator_->camera(17);
  for (int row : {SetView::kLimitRow, SetView::kScheduleRow, SetView::kRecordingLengthRow, SetView::kClipLengthRow})
    ASSERT_TRUE(reachable(screen, row)) << "row " << row << " with the motion alarm on";
  // The loop above left the table at the clip-length row; the switches have to be on screen again
  // before they can be tapped.
  bringIntoView(screen->tableView(), {SetView::kAlarmSection, SetView::kMotionRow});
  // Sound goes on before motion goes off, so in "sound_only" one alarm is on at every moment and
  // the dependent controls are never switched off in between.
  if (c.voice) {
    ASSERT_TRUE(ui_.tap(screen->voiceAlarmSwitch())) << ui_.lastFailure();
  }
  if (!c.motion) {
    ASSERT_TRUE(ui_.tap(screen->pirSwitch())) << ui_.lastFailure();
  }
  EXPECT_EQ(camera->pirAlarm(), c.motion);
  EXPECT_EQ(camera->voiceAlarm(), c.voice);
  for (int row : {SetView::kLimitRow, SetView::kScheduleRow, SetView::kRecordingLengthRow, SetView::kClipLengthRow})
    EXPECT_EQ(reachable(screen, row), c.reachable) << "row " << row;
  EXPECT_EQ(screen->alarmRecordVideoSwitch()->isEnabled(), c.reachable);
  EXPECT_EQ(screen->alarmVideoClipSwitch()->isEnabled(), c.reachable);
  bringIntoView(screen->tableView(), {SetView::kAlarmSection, SetView::kRecordRow});
  // With both alarms off the tap itself must fail, which checks the control as a user meets it and
  // not just its enabled flag.
  EXPECT_EQ(ui_.tap(screen->alarmRecordVideoSwitch()), c.reachable);
  // Both switches stay reachable to turn an alarm on again.
  bringIntoView(screen->tableView(), {SetView::kAlarmSection, SetView::kMotionRow});
  EXPECT_TRUE(ui_.whyNotTappable(screen->pirSwitch()).empty());
  EXPECT_TRUE(ui_.whyNotTappable(screen->voiceAlarmSwitch()).empty());
}

INSTANTIATE_TEST_SUITE_P(Alarms, SetViewAlarmTest,
                         ::testing::Values(AlarmCase{"motion_only", true, false, true},
                                           AlarmCase{"sound_only", false, true, true},
                                           AlarmCase{"both", true, true, true},
                                           AlarmCase{"neither", false, false, false}),
                         [](const ::testing::TestParamInfo<AlarmCase>& info) { return std::string(info.param.name); });

TEST_F(SetViewTest, AlarmLimitChoiceGoesOutAsOnePutThreeSecondsLater) {
  const auto screen = openPorch();
  ASSERT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kLimitRow})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto selection = screen->genericSelection();
  ASSERT_TRUE(selection);
  ASSERT_EQ(top(), selection);
  EXPECT_EQ(selection->title(), cameraText("Alarm_limit"));
  // The limit is kept as a position in the list of choices, not as a number per hour: 15 per hour
  // is index 3 and 10 per hour is index 4. The service still gets the number, "10".
  EXPECT_EQ(selection->selectedIndex(), 3);
  ASSERT_TRUE(ui_.tapText("10 " + cameraText("per_hour"))) << ui_.lastFailure();
  EXPECT_EQ(navigator_->camera(17)->alarmHourlyLimit(), 4);
  // The clock stops at 2.9 s, where nothing may have gone out, and the next 0.1 s completes the 3
  // s.
  ui_.advance(CameraObject::kSaveDelaySeconds - 0.1);
  EXPECT_EQ(putsSent(), 0);
  ui_.advance(0.1);
  EXPECT_EQ(putsSent(), 1);
  // A save that repeated or rescheduled itself would show up as a second PUT in these ten seconds.
  ui_.advance(10);
  EXPECT_EQ(putsSent(), 1);
  const platform::Value put = onlyPut();
  EXPECT_EQ(sentParam(put, "alarm_limit"), "10");
  // The PUT carries settings the user did not touch as well, so they must go out with their loaded
  // values.
  EXPECT_EQ(sentParam(put, "motion_detection"), "ON");

  // Back on the screen the label shows the choice.
  ASSERT_TRUE(ui_.tapBarItem("Porch")) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(screen->limitLabel()->text(), "10 " + cameraText("per_hour"));
}

TEST_F(SetViewTest, RecordingLengthChoiceReachesItsOwnSetting) {
  const auto screen = openPorch();
  // The shared selection screen first serves the limit, then the length.
  ASSERT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kLimitRow})) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_TRUE(ui_.tapBarItem("Porch")) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kRecordingLengthRow}))
      << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_EQ(top(), screen->genericSelection());
  EXPECT_EQ(screen->genericSelection()->selectedIndex(), 3);  // 1:00
  ASSERT_TRUE(ui_.tapText("5:00")) << ui_.lastFailure();
  const auto camera = navigator_->camera(17);
  // Unlike the limit, this setting is kept in seconds, so 5:00 is 300 and not a list index.
  EXPECT_EQ(camera->alarmVideoDuration(), 300);
  // Still index 3, or 15 per hour: the choice did not go to the setting the selection screen
  // served before.
  EXPECT_EQ(camera->alarmHourlyLimit(), 3);
}

TEST_F(SetViewTest, LeavingWithAChangePendingSendsItHalfASecondLater) {
  const auto screen = openPorch();
  ASSERT_TRUE(ui_.tap(screen->cameraLEDIndicatorSwitch())) << ui_.lastFailure();
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Settings"))) << ui_.lastFailure();
  // 0.3 s is still inside the transition, so the screen has not gone yet.
  ui_.advance(0.3);
  EXPECT_EQ(putsSent(), 0) << "not before the screen has gone";
  // Gone after the 0.35-s transition, the save follows 0.5 s later: well
  // before the 3 s it would otherwise have waited.
  ui_.advance(0.7);
  EXPECT_EQ(putsSent(), 1);
  EXPECT_EQ(top(), settings_);
  // The original 3 s, counted from the tap, run out within this time and must not bring a second
  // PUT after the early one.
  ui_.advance(5);
  EXPECT_EQ(putsSent(), 1);
  const platform::Value put = onlyPut();
  // The camera was loaded with "ON", so one tap on the switch has to send the opposite.
  EXPECT_EQ(sentParam(put, "system_ledoff"), "OFF");
}

TEST_F(SetViewTest, OpeningAChoiceDoesNotHurryTheSave) {
  const auto screen = openPorch();
  ASSERT_TRUE(ui_.tap(screen->cameraLEDIndicatorSwitch())) << ui_.lastFailure();
  // Bringing the row into view takes 0.1 s of the 3.
  ASSERT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kLimitRow})) << ui_.lastFailure();
  // With the 0.1 s for scrolling this makes 2.8 s since the switch was tapped. Were the opened
  // selection taken for leaving the screen, the PUT would have gone long before.
  ui_.advance(CameraObject::kSaveDelaySeconds - 0.3);
  EXPECT_EQ(top(), screen->genericSelection());
  EXPECT_EQ(putsSent(), 0);
  ui_.advance(0.2);
  EXPECT_EQ(putsSent(), 1);
}

// The clip-length picker opened from the screen for the maximum the camera
// reports (the clip is 75 s long).
struct ClipCase {
  const char* name;
  int maximum;
  // Rows go in steps of one second from 0:05, so there are maximum - 4 of them, but at least one:
  // 30 gives 26, 90 gives 86 and 3 gives 1.
  int rows;
  const char* last;
  // The row of the 75-s clip, or the last row when the clip exceeds the maximum. Row r stands for
  // r + 5 seconds, so a maximum of 90 selects row 70 and a maximum of 30 its last row, 25.
  int selected;
  const char* choice;  // the row the user brings under the bar, or nullptr
  int chosen;          // the clip length after it
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class SetViewClipTest : public SetViewTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(SetViewClipTest, PickerOffersEveryLengthUpToTheMaximum) {
  const ClipCase& c = GetParam();
  const auto screen = openPorch(c.maximum);
  ASSERT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kClipLengthRow})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto picker = screen->videoClipDurationViewController();
  ASSERT_TRUE(picker);
  ASSERT_EQ(top(), picker);
  EXPECT_EQ(picker->mlabel()->text(), cameraText("Video_clip_length"));
  const auto column = picker->pickerView();
  // Stops the test on a wrong count, because front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(static_cast<int>(column->titles().size()), c.rows);
  EXPECT_EQ(column->titles().front(), "0:05");
  EXPECT_EQ(column->titles().back(), c.last);
  EXPECT_EQ(column->selectedRow(), c.selected);

  if (c.choice) {
    ASSERT_TRUE(ui_.pick(column, c.choice)) << ui_.lastFailure();
  }
  // Without a choice the clip stays at 75 s, even if the picker can only show 0:05: bringing the
  // selection within range must not write to the camera.
  EXPECT_EQ(navigator_->camera(17)->alarmVideoClipDuration(), c.chosen);
  ui_.advance(CameraObject::kSaveDelaySeconds);
  if (!c.choice) {
    // Opening the picker is not a change, so nothing is waiting to be saved.
    EXPECT_EQ(putsSent(), 0);
    return;
  }
  const platform::Value put = onlyPut();
  EXPECT_EQ(sentParam(put, "videoclip_duration"), std::to_string(c.chosen));
}

// A maximum below the clip, one above it and one below the shortest length on offer. The last has
// a single row and thus nothing else to pick.
INSTANTIATE_TEST_SUITE_P(Maximum, SetViewClipTest,
                         ::testing::Values(ClipCase{"thirty", 30, 26, "0:30", 25, "0:12", 12},
                                           ClipCase{"ninety", 90, 86, "1:30", 70, "1:02", 62},
                                           ClipCase{"three", 3, 1, "0:05", 0, nullptr, 75}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
