// The clip-length picker's column for any range the camera reports: it
// always has a row to show and to choose, and the selection is on it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "camera-app/screens/PickerViewController.h"
#include "camera-app/screens/camera_window.h"

namespace {

// Fills the picker from a start, an end and a current value, shows it, and checks the rows, the
// selected row and the value reported after a tap. The table covers current values inside and
// outside the range and ranges that shrink to one row. A delegate records the picked values, so
// that a choice can be told apart from a mere selection. A separate test changes the range of a
// picker already on screen and refreshes it.
struct RangeCase {
  const char* name;
  int start, end, current;
  int rows;
  const char* first;
  const char* last;
  int selected;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ClipPickerRecorder : public PickerViewControllerDelegate {
 public:
  void pick(PickerViewController&, int value) override { picked.push_back(value); }
  std::vector<int> picked;
};

// The window fixture is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ClipPickerRangeTest : public testsupport::CameraWindowTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ClipPickerRangeTest, ColumnAlwaysHasARowAndSelectsOne) {
  const RangeCase& c = GetParam();
  auto picker = PickerViewController::create();
  auto recorder = std::make_shared<ClipPickerRecorder>();
  picker->setDelegate(recorder);
  picker->setStartValue(c.start);
  picker->setEndValue(c.end);
  picker->setCurrentValue(c.current);
  showRoot(picker);
  const auto column = picker->pickerView();
  ASSERT_EQ(static_cast<int>(column->titles().size()), c.rows);
  EXPECT_EQ(column->titles().front(), c.first);
  EXPECT_EQ(column->titles().back(), c.last);
  EXPECT_EQ(column->selectedRow(), c.selected);
  // The selection is clamped but the value is not: with 5 to 30 and a current value of 75, row 25
  // is selected while currentValue() stays 75.
  EXPECT_EQ(picker->currentValue(), c.current) << "showing changes nothing";

  // A tap on the row above the bar, when there is one, chooses it.
  if (c.selected > 0) {
    ASSERT_TRUE(ui_.pick(column, column->titles()[c.selected - 1])) << ui_.lastFailure();
    // A row's value is the start plus its index: in the "within" case row 6 is tapped, which gives
    // 5 + 6 = 11.
    EXPECT_EQ(recorder->picked, (std::vector<int>{c.start + c.selected - 1}));
    EXPECT_EQ(picker->currentValue(), c.start + c.selected - 1);
  }
}

// Both ends count, so 5 to 30 makes 26 rows and the value 12 sits on row 12 - 5 = 7. An end of 3
// below the start of 5 leaves the single row 0:05. The last row of the "minutes" case, 75 seconds,
// reads 1:15.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ClipPickerRangeTest,
    ::testing::Values(RangeCase{"within", 5, 30, 12, 26, "0:05", "0:30", 7},
                      RangeCase{"above_the_maximum", 5, 30, 75, 26, "0:05", "0:30", 25},
                      RangeCase{"below_the_minimum", 5, 30, 2, 26, "0:05", "0:30", 0},
                      RangeCase{"maximum_below_minimum", 5, 3, 75, 1, "0:05", "0:05", 0},
                      RangeCase{"maximum_equals_minimum", 5, 5, 5, 1, "0:05", "0:05", 0},
                      RangeCase{"minutes", 5, 75, 75, 71, "0:05", "1:15", 70}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

class ClipPickerTest : public testsupport::CameraWindowTest {};

TEST_F(ClipPickerTest, RefillsForTheNextCamera) {
  auto picker = PickerViewController::create();
  picker->setStartValue(5);
  picker->setEndValue(30);
  picker->setCurrentValue(10);
  showRoot(picker);
  // An end below the start leaves one row, and 40 lies beyond it, so row 0 is selected. The screen
  // is already showing, so the new values are put into the column with refreshPicker().
  picker->setEndValue(4);
  picker->setCurrentValue(40);
  picker->refreshPicker();
  ASSERT_EQ(picker->pickerView()->titles(), (std::vector<std::string>{"0:05"}));
  EXPECT_EQ(picker->pickerView()->selectedRow(), 0);
}

}  // namespace
