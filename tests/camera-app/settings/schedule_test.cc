// The no-alarm periods from a camera's settings: adding one through the
// editor and the day picker (refused without a day), the row it makes,
// the PUT 3 s later, a cancelled edit, and a swipe-delete sent at once.
#include <gtest/gtest.h>

#include <string>

#include "camera-app/cells/ScheduleCellView.h"
#include "camera-app/screens/ScheduleDays.h"
#include "camera-app/screens/ScheduleItem.h"
#include "camera-app/screens/ScheduleList.h"
#include "settings_fixture.h"
#include "platform/ui/AlertPresentation.h"

namespace {

using settingstest::param;
using settingstest::SettingsScreensTest;

// Drives the schedule screens by taps on a simulated window and compares what the rows show with
// what the camera holds and what is sent to the service. openSchedule() starts with given
// parameters and goes through camera 17's settings to its list; editorShown() finds the editor
// presented over it, and toggleDays() makes a round trip through the day picker. The tests then
// save, cancel or delete, and move the clock with ui_.advance() to see whether and when a PUT goes
// out. A last test lays out a single row cell without any window.
class ScheduleScreensTest : public SettingsScreensTest {
 protected:
  // Camera 17 with the given schedule parameters; its list shown.
  std::shared_ptr<ScheduleList> openSchedule(const std::vector<std::string>& blocks) {
    start(settingstest::params(30, blocks));
    const auto screen = openCamera(17);
    // ASSERT macros need a function that returns void, so this helper records the failure and
    // returns null; the tests assert on the pointer they get.
    EXPECT_TRUE(screen);
    if (!screen) return nullptr;
    EXPECT_TRUE(tapRowInView(screen->tableView(), {SetView::kAlarmSection, SetView::kScheduleRow}))
        << ui_.lastFailure();
    // Gives the transition time to finish before the top screen is examined; the same half second
    // follows the other screen changes.
    ui_.advance(0.5);
    EXPECT_EQ(top(), screen->scheduleList());
    return screen->scheduleList();
  }
  // The editor on top of everything, in its own navigation controller.
  std::shared_ptr<ScheduleItem> editorShown(const std::shared_ptr<ScheduleList>& list) {
    const auto presented = std::dynamic_pointer_cast<platform::NavigationController>(nav_->presentedViewController());
    // Gives null both when nothing is presented and when another screen, such as the day picker,
    // is on top of the editor's navigation, so a non-null result means that the editor itself is
    // showing.
    if (!presented || presented->topViewController() != list->scheduleItem()) return nullptr;
    return list->scheduleItem();
  }
  std::shared_ptr<ScheduleCellView> rowCell(const std::shared_ptr<ScheduleList>& list, int row) {
    return std::dynamic_pointer_cast<ScheduleCellView>(list->tableView()->cellForRow({0, row}));
  }
  // Opens the day picker from the editor, taps the given days and goes back.
  void toggleDays(const std::shared_ptr<ScheduleItem>& editor, std::initializer_list<int> days) {
    ASSERT_TRUE(ui_.tapRow(editor->tableView(), {0, ScheduleItem::kDaysRow})) << ui_.lastFailure();
    ui_.advance(0.5);
    const auto picker = editor->scheduleDays();
    ASSERT_TRUE(picker);
    ASSERT_EQ(editor->navigationController()->topViewController(), picker);
    // Each tap flips a day, so the result depends on what was on before: a day already on is
    // switched off. A failed assertion leaves this helper but not the test that called it.
    for (int day : days) ASSERT_TRUE(ui_.tapRow(picker->tableView(), {0, day})) << ui_.lastFailure();
    // The picker's back button carries the title of the editor it returns to.
    ASSERT_TRUE(ui_.tapBarItem(editor->title())) << ui_.lastFailure();
    ui_.advance(0.5);
  }
};

TEST_F(ScheduleScreensTest, ANewPeriodNeedsADayAndIsSentThreeSecondsAfterSave) {
  const auto list = openSchedule({});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title(), cameraText("Schedule"));
  EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
  ASSERT_TRUE(ui_.tapBarItem(list->addButton())) << ui_.lastFailure();
  ui_.advance(0.5);
  auto editor = editorShown(list);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->title(), cameraText("New"));
  EXPECT_EQ(editor->daysLabel()->text(), cameraText("Everyday"));
  EXPECT_EQ(editor->startsLabel()->text(), "08:00");
  EXPECT_EQ(editor->endsLabel()->text(), "18:00");

  // A new period starts with all seven days on, so tapping each row once clears them all.
  toggleDays(editor, {0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(editor->daysLabel()->text(), "");
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Save"))) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto alert = platform::AlertPresentation::visible();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), cameraText("Invalid_value"));
  EXPECT_EQ(alert->message(), cameraText("Invalid_days"));
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("OK"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(editorShown(list), editor) << "the editor stays";
  // The refused save must not have reached the camera's own list of periods.
  EXPECT_TRUE(navigator_->camera(17)->scheduleBlocks().empty());

  // All days are off at this point, so these taps switch on exactly five; rows 1 to 5 are Monday
  // to Friday.
  toggleDays(editor, {1, 2, 3, 4, 5});
  EXPECT_EQ(editor->daysLabel()->text(), "Mon Tue Wed Thu Fri");
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Save"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_FALSE(nav_->presentedViewController());
  EXPECT_EQ(top(), list);
  ASSERT_EQ(list->tableView()->numberOfRows(0), 1);
  const auto cell = rowCell(list, 0);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->daysLabel()->text(), "Mon Tue Wed Thu Fri");
  EXPECT_EQ(cell->startsLabel()->text() + " - " + cell->endsLabel()->text(), "08:00 - 18:00");

  // Half a second has already passed since the tap on Save. With the delay of 3 s, this step
  // reaches 2.9 s, just short of the PUT, and the next 0.1 s completes the delay.
  ui_.advance(CameraObject::kSaveDelaySeconds - 0.6);
  EXPECT_EQ(putsSent(), 0);
  ui_.advance(0.1);
  EXPECT_EQ(putsSent(), 1);
  const platform::Value put = onlyPut();
  EXPECT_EQ(sentParam(put, "no_alarm_start_time_0"), "08:00");
  EXPECT_EQ(sentParam(put, "no_alarm_end_time_0"), "18:00");
  // The string starts with Monday and ends with the weekend, unlike the label, which puts Sunday
  // first: 0000011 is shown as "Sun Sat" in the next test.
  EXPECT_EQ(sentParam(put, "no_alarm_weekdays_0"), "1111100");
  // A single period uses index 0 only, so no parameter with index 1 may be sent.
  EXPECT_EQ(sentParam(put, "no_alarm_start_time_1"), "(absent)");
}

TEST_F(ScheduleScreensTest, CancelledEditLeavesThePeriodAsItWas) {
  const auto list = openSchedule({param("no_alarm_start_time_0", "22:30"), param("no_alarm_end_time_0", "06:00"),
                                  param("no_alarm_weekdays_0", "0000011")});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->tableView()->numberOfRows(0), 1);
  EXPECT_EQ(rowCell(list, 0)->daysLabel()->text(), "Sun Sat");
  ASSERT_TRUE(ui_.tapRow(list->tableView(), {0, 0})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto editor = editorShown(list);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->title(), cameraText("Edit"));
  EXPECT_EQ(editor->startsLabel()->text(), "22:30");
  // The editor opens with the time picker acting on the start, so no row has to be tapped first.
  ASSERT_TRUE(ui_.pickTime(editor->timePicker(), 7, 15)) << ui_.lastFailure();
  EXPECT_EQ(editor->startsLabel()->text(), "07:15");
  // Changes a day as well as the time, so that Cancel has two edits to discard.
  toggleDays(editor, {3});
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Cancel"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_FALSE(nav_->presentedViewController());
  const auto cell = rowCell(list, 0);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->startsLabel()->text(), "22:30");
  EXPECT_EQ(cell->daysLabel()->text(), "Sun Sat");
  // Waits a second beyond the save delay, so a PUT wrongly scheduled by the cancelled edit would
  // have gone out by now.
  ui_.advance(CameraObject::kSaveDelaySeconds + 1);
  EXPECT_EQ(putsSent(), 0);
}

TEST_F(ScheduleScreensTest, AnUnreadableTimeIsFilledForEditingOnly) {
  // The start cannot be read as a time and the end is missing altogether. The list shows the first
  // as it came and the second as empty text.
  const auto list = openSchedule({param("no_alarm_start_time_0", "9:7x"), param("no_alarm_weekdays_0", "1111111")});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->tableView()->numberOfRows(0), 1);
  EXPECT_EQ(rowCell(list, 0)->startsLabel()->text(), "9:7x");
  EXPECT_EQ(rowCell(list, 0)->endsLabel()->text(), "");
  ASSERT_TRUE(ui_.tapRow(list->tableView(), {0, 0})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto editor = editorShown(list);
  ASSERT_TRUE(editor);
  // The start becomes the time of day now, the end an hour later.
  const std::string start = editor->startsLabel()->text();
  const std::string end = editor->endsLabel()->text();
  ASSERT_EQ(start.size(), 5u) << start;
  ASSERT_EQ(end.size(), 5u) << end;
  // Turns HH:MM into minutes of the day, for example 08:15 into 8 * 60 + 15 = 495. The length
  // checks above make sure that both substrings exist.
  const int startMinutes = std::stoi(start.substr(0, 2)) * 60 + std::stoi(start.substr(3));
  const int endMinutes = std::stoi(end.substr(0, 2)) * 60 + std::stoi(end.substr(3));
  // The modulo covers a run late in the evening: 23:30 is 1410, and (1410 + 60) % 1440 = 30 is
  // 00:30.
  EXPECT_EQ((startMinutes + 60) % (24 * 60), endMinutes);
  EXPECT_EQ(editor->timePicker()->hour() * 60 + editor->timePicker()->minute(), startMinutes);
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Cancel"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(rowCell(list, 0)->startsLabel()->text(), "9:7x");
  // The camera keeps the unreadable text too: the time filled in for editing was never written
  // back.
  EXPECT_EQ(navigator_->camera(17)->scheduleBlocks()[0].startsAsText(), "9:7x");
}

TEST_F(ScheduleScreensTest, EditedEndIsSavedInPlace) {
  // Two periods are set up and the second one is edited, so a save that went to the wrong index
  // would show.
  const auto list = openSchedule({param("no_alarm_start_time_0", "22:30"), param("no_alarm_end_time_0", "06:00"),
                                  param("no_alarm_weekdays_0", "0000011"), param("no_alarm_start_time_1", "12:00"),
                                  param("no_alarm_end_time_1", "13:00"), param("no_alarm_weekdays_1", "1111111")});
  ASSERT_TRUE(list);
  ASSERT_TRUE(ui_.tapRow(list->tableView(), {0, 1})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto editor = editorShown(list);
  ASSERT_TRUE(editor);
  // Selecting the end row makes the time picker act on the end; the start is checked below to have
  // stayed at 12:00.
  ASSERT_TRUE(ui_.tapRow(editor->tableView(), {0, ScheduleItem::kEndsRow})) << ui_.lastFailure();
  ASSERT_TRUE(ui_.pickTime(editor->timePicker(), 14, 45)) << ui_.lastFailure();
  EXPECT_EQ(editor->startsLabel()->text(), "12:00");
  EXPECT_EQ(editor->endsLabel()->text(), "14:45");
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Save"))) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_EQ(list->tableView()->numberOfRows(0), 2);
  EXPECT_EQ(rowCell(list, 1)->endsLabel()->text(), "14:45");
  EXPECT_EQ(rowCell(list, 1)->daysLabel()->text(), cameraText("Everyday"));
  ui_.advance(CameraObject::kSaveDelaySeconds);
  const platform::Value put = onlyPut();
  EXPECT_EQ(sentParam(put, "no_alarm_end_time_1"), "14:45");
  // The PUT carries the untouched period as well as the edited one.
  EXPECT_EQ(sentParam(put, "no_alarm_end_time_0"), "06:00");
}

TEST_F(ScheduleScreensTest, SwipeDeleteSendsTheRenumberedPeriodsAtOnce) {
  const auto list = openSchedule({param("no_alarm_start_time_0", "22:30"), param("no_alarm_end_time_0", "06:00"),
                                  param("no_alarm_weekdays_0", "0000011"), param("no_alarm_start_time_1", "12:00"),
                                  param("no_alarm_end_time_1", "13:00"), param("no_alarm_weekdays_1", "1111111")});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->tableView()->numberOfRows(0), 2);
  ASSERT_TRUE(ui_.swipeDelete(list->tableView(), {0, 0})) << ui_.lastFailure();
  // The clock has not been moved since the swipe, so this PUT did not wait for the save delay.
  EXPECT_EQ(putsSent(), 1);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 1);
  ui_.advance(CameraObject::kSaveDelaySeconds + 1);
  // Still one after the delay has run out: the deletion does not also schedule a later save.
  EXPECT_EQ(putsSent(), 1);
  const platform::Value put = onlyPut();
  // The second period has moved up from index 0's successor to index 0 itself, and nothing is sent
  // under index 1 any more.
  EXPECT_EQ(sentParam(put, "no_alarm_start_time_0"), "12:00");
  EXPECT_EQ(sentParam(put, "no_alarm_weekdays_0"), "1111111");
  EXPECT_EQ(sentParam(put, "no_alarm_start_time_1"), "(absent)");
  // Back on the camera's settings the count shows what is left.
  ASSERT_TRUE(ui_.tapBarItem("Porch")) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(settings_->setView()->scheduleLabel()->text(), "1");
}

TEST(ScheduleCellLayoutTest, DaysAboveStartSeparatorAndEnd) {
  ScheduleCellView cell;
  cell.setFrame(platform::Rect(0, 0, 320, ScheduleList::kRowHeight));
  cell.layoutIfNeeded();
  const platform::Rect content = cell.contentView()->bounds();
  // Positions are taken from the content view's origin, so the expectations hold wherever that
  // origin lies.
  const double x = content.origin.x;
  EXPECT_EQ(cell.daysLabel()->frame(), platform::Rect(x + 8, 0, content.size.width - 8, 20));
  EXPECT_EQ(cell.startsLabel()->frame(), platform::Rect(x + 8, 20, 50, 20));
  // The start label spans 8 to 58, the separator follows directly from 58 to 68, and the end label
  // begins at 78 after a gap of 10.
  EXPECT_EQ(cell.separatorTextLabel()->frame(), platform::Rect(x + 58, 20, 10, 20));
  EXPECT_EQ(cell.endsLabel()->frame(), platform::Rect(x + 78, 20, 50, 20));
  EXPECT_EQ(cell.separatorTextLabel()->text(), "-");
  EXPECT_EQ(cell.reuseIdentifier(), "kScheduleCellView_ID");
}

}  // namespace
