/*
 * Turns pickers with raw touches, through UiDriver and from code, and checks the row that results
 * and who hears of it. Turns made by touch or by the driver reach the delegate, while selectRow
 * and setTitles change the row silently. The fixture's row list and counter keep growing through a
 * test unless it clears them, and some expectations rely on that. The time picker test builds its
 * own clock, loop and window instead of using the fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/PickerTimeView.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform {
namespace picker_test {
namespace {

class RecordingPickerDelegate : public PickerViewDelegate {
 public:
  void didSelectRow(PickerView&, int row) override { rows.push_back(row); }
  std::vector<int> rows;
};

// Tests refer to these by index, 0 to 6: Hourly is 1, Monthly 5.
const std::vector<std::string> kRepeats = {"Never", "Hourly", "Daily", "Weekdays", "Weekly", "Monthly", "Yearly"};

class PickerTest : public ::testing::Test {
 protected:
  PickerTest() {
    picker_->setTitles(kRepeats);
    picker_->setDelegate(delegate_);
    picker_->addAction(ControlEventValueChanged, [this] { ++valueChanges_; });
    window_->addSubview(picker_);
  }
  // A finger down at `y` points below the picker's centre, moved by `dy`.
  void dragAt(double y, double dy) {
    // Taps come through here as well, with a dy of 0 to 3 points. The times are fixed in the
    // touches; the virtual clock does not move.
    const Point c = picker_->center();
    driver_.input().feed(RawTouch{0, {c.x, c.y + y}, TouchPhase::Began, 0});
    driver_.input().feed(RawTouch{0, {c.x, c.y + y + dy}, TouchPhase::Moved, 0.1});
    driver_.input().feed(RawTouch{0, {c.x, c.y + y + dy}, TouchPhase::Ended, 0.2});
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<PickerView> picker_ = std::make_shared<PickerView>(Rect(0, 264, 320, PickerView::kHeight));
  std::shared_ptr<RecordingPickerDelegate> delegate_ = std::make_shared<RecordingPickerDelegate>();
  // Reaches from y 200 to 480 over the full width, so once added it lies over the picker, which
  // starts at 264.
  std::shared_ptr<View> cover_ = std::make_shared<View>(Rect(0, 200, 320, 280));
  int valueChanges_ = 0;
  UiDriver driver_{window_};
};

TEST_F(PickerTest, FingersTurnTheColumnToTheNearestRowWithinTheEnds) {
  struct Case {
    const char* name;
    int start;
    double y, dy;  // where the finger lands (from the centre) and how far it goes
    int row;
  };
  // The signs run opposite ways: a drag of -100 turns from row 1 on to row 3, whereas a tap at
  // +44, below the bar, goes from row 2 to row 3.
  const Case cases[] = {
      {"drag up two rows and a bit", 1, 0, -100, 3},
      {"drag down one row", 3, 0, 40, 2},
      {"drag far up stops at the last row", 5, 0, -800, 6},
      {"drag far down stops at the first row", 2, 0, 800, 0},
      {"tap on the row below the bar", 2, 44, 0, 3},
      {"tap on the second row above the bar", 4, -90, 3, 2},
      {"a tap on the bar changes nothing", 4, 4, 2, 4},
  };
  for (const auto& c : cases) {
    picker_->selectRow(c.start);
    // Cleared after selectRow, so that only what the drag causes is counted.
    delegate_->rows.clear();
    valueChanges_ = 0;
    dragAt(c.y, c.dy);
    EXPECT_EQ(picker_->selectedRow(), c.row) << c.name;
    // A turn over several rows is reported once, with the row it ends on: from 1 to 3 gives {3},
    // not {2, 3}.
    const bool changed = c.row != c.start;
    EXPECT_EQ(delegate_->rows, changed ? std::vector<int>{c.row} : std::vector<int>{}) << c.name;
    EXPECT_EQ(valueChanges_, changed ? 1 : 0) << c.name;
  }
}

TEST_F(PickerTest, TheDriverPicksARowByTitle) {
  ASSERT_TRUE(driver_.pick(picker_, "Monthly")) << driver_.lastFailure();
  EXPECT_EQ(picker_->selectedRow(), 5);
  // A few rows per drag, each settling on a row the user saw.
  EXPECT_EQ(delegate_->rows, (std::vector<int>{3, 5}));
  EXPECT_NE(driver_.dump().find("selected=Monthly"), std::string::npos) << driver_.dump();

  ASSERT_TRUE(driver_.pick(picker_, "Hourly")) << driver_.lastFailure();
  EXPECT_EQ(picker_->selectedRow(), 1);
  ASSERT_TRUE(driver_.pick(picker_, "Hourly")) << "already there";
  // From row 5 the driver turns three rows to 2, then one to 1. Picking Hourly again adds nothing.
  EXPECT_EQ(delegate_->rows, (std::vector<int>{3, 5, 2, 1}));
}

TEST_F(PickerTest, TheDriverCannotPickWhatTheUserCannotTurn) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string title;
    std::string reason;
  };
  const Case cases[] = {
      {"no such title", [] {}, "Fortnightly", "no such row"},
      {"covered", [this] { window_->addSubview(cover_); }, "Daily", "covered"},
      {"hidden", [this] { picker_->setHidden(true); }, "Daily", "hidden"},
      {"disabled", [this] { picker_->setEnabled(false); }, "Daily", "disabled"},
  };
  for (const auto& c : cases) {
    c.spoil();
    EXPECT_FALSE(driver_.pick(picker_, c.title)) << c.name;
    EXPECT_NE(driver_.lastFailure().find(c.reason), std::string::npos) << c.name << ": " << driver_.lastFailure();
    EXPECT_EQ(picker_->selectedRow(), 0) << c.name;
    // Each case undoes all three obstacles, whichever it set, so the next meets only its own.
    cover_->removeFromSuperview();
    picker_->setHidden(false);
    picker_->setEnabled(true);
  }
  EXPECT_TRUE(delegate_->rows.empty());
}

TEST_F(PickerTest, CodeSelectsQuietlyAndNewTitlesKeepARowThatExists) {
  picker_->selectRow(6);
  picker_->selectRow(7);   // past the end: ignored
  picker_->selectRow(-1);  // likewise
  EXPECT_EQ(picker_->selectedRow(), 6);
  // Row 6 is gone with only two titles, so the selection falls back to the last one, 1.
  picker_->setTitles({"Off", "On"});
  EXPECT_EQ(picker_->selectedRow(), 1);
  picker_->setTitles({});
  EXPECT_EQ(picker_->selectedRow(), -1);
  EXPECT_TRUE(delegate_->rows.empty());
  EXPECT_EQ(valueChanges_, 0);
}

TEST(PickerTimeTest, TheDriverPicksATimeOnTheIntervalsColumns) {
  auto clock = std::make_shared<VirtualClock>();
  auto loop = MainLoop::create(clock);
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  auto picker = std::make_shared<PickerTimeView>(Rect(0, 264, 320, PickerView::kHeight));
  int changes = 0;
  picker->addAction(ControlEventValueChanged, [&] { ++changes; });
  picker->setMinuteInterval(5);
  picker->setTime(7, 42);  // rounds down to the interval
  EXPECT_EQ(picker->minute(), 40);
  window->addSubview(picker);
  UiDriver driver(window);

  ASSERT_TRUE(driver.pickTime(picker, 9, 5)) << driver.lastFailure();
  EXPECT_EQ(picker->hour(), 9);
  EXPECT_EQ(picker->minute(), 5);
  EXPECT_GT(changes, 0);
  EXPECT_NE(driver.dump().find("time=9:05"), std::string::npos) << driver.dump();

  // 33 is not a multiple of 5, so the column has no such row. The hour must stay at 9: a refused
  // time is not half set.
  EXPECT_FALSE(driver.pickTime(picker, 10, 33));
  EXPECT_NE(driver.lastFailure().find("no minute 33"), std::string::npos) << driver.lastFailure();
  EXPECT_EQ(picker->hour(), 9);

  picker->setMinuteInterval(7);  // does not divide an hour: ignored
  EXPECT_EQ(picker->minuteInterval(), 5);
  picker->setMinuteInterval(15);
  // The 5 picked above rounds down to 0 on a 15-minute column.
  EXPECT_EQ(picker->minute(), 0);
  EXPECT_EQ(picker->minuteColumn()->titles(), (std::vector<std::string>{"00", "15", "30", "45"}));
}

}  // namespace
}  // namespace picker_test
}  // namespace platform
