// The control-mode chooser: the checkmark shows the camera's mode when the
// screen appears, follows the row touched, and the mode chosen is stored
// with a save when the screen leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera-app/screens/ControlView.h"
#include "camera-app/screens/camera_window.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace testsupport {
namespace {

// Stands in for the stored setting and checks when the chooser writes to it. The test pushes the
// screen over an empty root, taps a row, pops the screen and compares the recorded calls. Both the
// value and the order count: the mode has to be set before save runs.
class RecordingSetting : public ControlView::Setting {
 public:
  int controlMode() const override { return mode; }
  void setControlMode(int m) override {
    mode = m;
    calls.push_back("setControlMode " + std::to_string(m));
  }
  void save() override { calls.push_back("save"); }
  int mode = 0;
  std::vector<std::string> calls;
};

class ControlViewTest : public CameraWindowTest {
 protected:
  void push(int mode) {
    // Written to the field, not through setControlMode, so the list of calls is still empty when
    // the screen opens.
    setting_->mode = mode;
    navigation_ = platform::NavigationController::create(std::make_shared<platform::ViewController>());
    showRoot(navigation_);
    screen_ = ControlView::create(setting_);
    navigation_->pushViewController(screen_, false);
    ui_.advance(0.5);
  }
  // Reads the mark from the cell in section 0, so it tests what the table shows and not what the
  // screen remembers.
  platform::TableViewCellAccessory mark(int row) {
    return screen_->tableView()->cellForRow({0, row})->accessoryType();
  }

  std::shared_ptr<RecordingSetting> setting_ = std::make_shared<RecordingSetting>();
  std::shared_ptr<platform::NavigationController> navigation_;
  std::shared_ptr<ControlView> screen_;
};

TEST_F(ControlViewTest, TheCheckmarkFollowsTheRowAndTheModeIsStoredOnLeaving) {
  push(1);
  EXPECT_EQ(mark(0), platform::TableViewCellAccessory::kNone);
  EXPECT_EQ(mark(1), platform::TableViewCellAccessory::kCheckmark);
  ASSERT_TRUE(ui_.tapRow(screen_->tableView(), {0, 0}));
  ui_.advance(0.5);
  EXPECT_EQ(mark(0), platform::TableViewCellAccessory::kCheckmark);
  EXPECT_EQ(mark(1), platform::TableViewCellAccessory::kNone);
  EXPECT_TRUE(setting_->calls.empty()) << "stored before leaving";
  // Popping is what makes the screen leave. Until then the tap on row 0 has changed the checkmark
  // but stored nothing.
  navigation_->popViewControllerAnimated(false);
  ui_.advance(0.5);
  EXPECT_EQ(setting_->calls, (std::vector<std::string>{"setControlMode 0", "save"}));
}

TEST_F(ControlViewTest, AModeOutsideTheTwoShowsFrameMode) {
  // The rows stand for modes 0 and 1, so 7 matches neither and the choice falls back to row 0.
  push(7);
  EXPECT_EQ(mark(0), platform::TableViewCellAccessory::kCheckmark);
  EXPECT_EQ(screen_->selectedIndex(), 0);
}

}  // namespace
}  // namespace testsupport
