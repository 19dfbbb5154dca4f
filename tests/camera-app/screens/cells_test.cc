// The camera application's cells in a grouped table on a phone window, and
// the picture-button row: where their parts land and what they report.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "camera-app/cells/ButtonCell.h"
#include "camera-app/cells/CameraCellView.h"
#include "camera-app/cells/CellTextView.h"
#include "camera-app/cells/CustomSegmentedControl.h"
#include "camera-app/cells/TextCell.h"
#include "camera-app/state/CameraLook.h"
#include "camera_window.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

using platform::Rect;

// A grouped table showing the given cells, one row each.
class CellsScreen : public platform::ViewController,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate {
 public:
  explicit CellsScreen(std::vector<std::shared_ptr<platform::TableViewCell>> cells) : cells_(std::move(cells)) {}
  // The table is the screen's whole view and as large as the window, so row positions need no
  // further offset.
  void loadView() override {
    table_ = std::make_shared<platform::TableView>(Rect(0, 0, 320, 480), platform::TableViewStyle::kGrouped);
    setView(table_);
  }
  // The table is connected here and not in the constructor, because shared_from_this works only
  // once a shared_ptr owns the screen. It returns the base type, hence the cast down to this class
  // before the casts to the two interfaces.
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<CellsScreen>(shared_from_this());
    table_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
    table_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  }
  // The section number is ignored, so the rows are meant for a table with a single section.
  int numberOfRows(platform::TableView&, int) override { return static_cast<int>(cells_.size()); }
  // Hands out the test's own cell objects instead of reusing others, so the pointers a test holds
  // are the very cells that were laid out.
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override {
    return cells_[row.row];
  }
  std::shared_ptr<platform::TableView> table_;

 private:
  std::vector<std::shared_ptr<platform::TableViewCell>> cells_;
};

class CameraCellsTest : public testsupport::CameraWindowTest {
 protected:
  // Forces the layout after showing, so the frames a test reads are final.
  std::shared_ptr<CellsScreen> show(std::vector<std::shared_ptr<platform::TableViewCell>> cells) {
    auto screen = showRoot(std::make_shared<CellsScreen>(std::move(cells)));
    window_->layoutIfNeeded();
    return screen;
  }
};

TEST_F(CameraCellsTest, ButtonCellCentresItsBlueBoldLabelAcrossTheRow) {
  // Made narrower than a row on purpose, so the label has to follow the width the table gives the
  // cell.
  auto cell = std::make_shared<ButtonCell>(Rect(0, 0, 100, 20), "ButtonCell_ID");
  cell->nameLabel()->setText("Reset total");
  show({cell});
  const auto label = cell->nameLabel();
  EXPECT_EQ(label->frame(), Rect(0, 10, cell->contentView()->bounds().size.width, 25));
  // Without this the frame check above would also pass for a cell that had stayed 100 points wide.
  EXPECT_GT(label->frame().size.width, 100);
  EXPECT_EQ(label->textAlignment(), platform::TextAlignment::Center);
  EXPECT_EQ(label->textColor(), CameraLook::shared().blueColor());
  EXPECT_EQ(label->highlightedTextColor(), CameraLook::shared().blueColor());
  EXPECT_EQ(label->font(), CameraLook::shared().boldFontOfSize(20));
  EXPECT_EQ(cell->selectionStyle(), platform::TableViewCellSelectionStyle::kGray);
}

TEST_F(CameraCellsTest, CameraCellPutsItsInfoLineUnderTheNameOnlyWhenItHasText) {
  // A reference cell with the same name and chevron; its label frame tells where the platform puts
  // the text in a row.
  auto plain = std::make_shared<uicommon::LocalTableViewCell>(platform::TableViewCellStyle::kDefault, "plain");
  plain->textLabel()->setText("Garden");
  plain->setAccessoryBlueChevron();
  auto without = std::make_shared<CameraCellView>(17);
  without->textLabel()->setText("Garden");
  auto with = std::make_shared<CameraCellView>(18);
  with->textLabel()->setText("Garden");
  with->infoLabel()->setText("Shared by bert");
  // Has to exist before the cells are shown, because the line looked for below is logged while
  // they are being laid out.
  platform::Log::Capture log;
  show({plain, without, with});

  EXPECT_EQ(without->cameraId(), 17u);
  EXPECT_EQ(without->reuseIdentifier(), CameraCellView::kReuseIdentifier);
  EXPECT_EQ(without->textLabel()->frame(), plain->textLabel()->frame()) << "no info text: the platform's layout";
  const Rect name = with->textLabel()->frame();
  // The name keeps the platform's starting point; only its height is set, to make room for the
  // line below.
  EXPECT_EQ(name.origin, plain->textLabel()->frame().origin);
  EXPECT_EQ(name.size.height, 26);
  // The info line begins where the name ends, 26 points down, and is 12 high, so the two take 38
  // points together.
  EXPECT_EQ(with->infoLabel()->frame(), Rect(name.origin.x, name.origin.y + 26, name.size.width, 12));
  EXPECT_EQ(with->selectionStyle(), platform::TableViewCellSelectionStyle::kGray);
  EXPECT_TRUE(with->accessoryView()) << "the blue chevron";
  bool logged = false;
  // Looks for the fixed part of the line only, so the height that follows it may be any number.
  for (const std::string& line : log.lines()) logged = logged || line.find("Normal height= ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(CameraCellsTest, CellTextViewInsetsItsViewOnEverySide) {
  auto cell = std::make_shared<CellTextView>("CellTextView_ID");
  auto inner = std::make_shared<platform::View>(Rect(0, 0, 5, 5));
  cell->setView(inner);
  auto text = std::make_shared<TextCell>("TextCell_ID");
  show({cell, text});
  const Rect content = cell->contentView()->bounds();
  // A margin of 8 on each side takes 16 off both width and height: a content view of 300 by 44
  // would give 284 by 28. The starting size of 5 by 5 must not survive.
  EXPECT_EQ(inner->frame(), Rect(8, 8, content.size.width - 16, content.size.height - 16));
  EXPECT_EQ(inner->superview(), cell->contentView());
  // The page cell's web view keeps its size and lets the row show through.
  EXPECT_EQ(text->webView()->frame(), Rect(0, 0, 320, 200));
  EXPECT_FALSE(text->webView()->isOpaque());
}

class Segments : public SegmentedControlDelegate {
 public:
  // Keeps each report in order, so a test sees repeated or missing ones as well as the last.
  void onTouchSegmentedControl(CustomSegmentedControl&, int index) override { touched.push_back(index); }
  std::vector<int> touched;
};

TEST_F(CameraCellsTest, SegmentedControlSpacesItsButtonsAndReportsTheTouchedOne) {
  auto control = std::make_shared<CustomSegmentedControl>(Rect(10, 100, 200, 33),
                                                          std::vector<std::string>{"one", "two", "three"});
  auto segments = std::make_shared<Segments>();
  // The test keeps its own pointer to the delegate, which therefore lives as long as the touches
  // below need it.
  control->setDelegate(segments);
  auto screen = showRoot(std::make_shared<platform::ViewController>());
  screen->view()->addSubview(control);
  ui_.advance(0.5);
  ASSERT_EQ(control->buttons().size(), 3u);
  // Buttons 33 wide with gaps of 5 start at 0, 38 and 76, measured inside the control.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(control->buttons()[i]->frame(), Rect(i * 38.0, 0, 33, 33)) << i;

  // Told as the finger lands, before it lifts.
  const platform::Point second{10 + 38 + 16.5, 116};
  // Raw touches are fed so that a check fits between landing and lifting. The point is in window
  // coordinates: 10 for the control, 38 for the first button and its gap, and 16.5 to the middle
  // of the second, so x is 64.5.
  ui_.input().feed(platform::RawTouch{0, second, platform::TouchPhase::Began, loop_->clock().now()});
  EXPECT_EQ(segments->touched, std::vector<int>{1});
  ui_.input().feed(platform::RawTouch{0, second, platform::TouchPhase::Ended, loop_->clock().now() + 0.1});
  // Lifting the finger must not report the same touch a second time.
  EXPECT_EQ(segments->touched, std::vector<int>{1});

  ASSERT_TRUE(ui_.tap(control->buttons()[2])) << ui_.lastFailure();
  ASSERT_TRUE(ui_.tap(control->buttons()[0])) << ui_.lastFailure();
  EXPECT_EQ(segments->touched, (std::vector<int>{1, 2, 0}));
  // A tap between two buttons touches none.
  ASSERT_TRUE(ui_.tapAt({10 + 35.5, 116}));
  // The tap at 45.5 is 35.5 inside the control, in the gap between 33 and 38, so the count stays
  // at 3.
  EXPECT_EQ(segments->touched.size(), 3u);

  control->setSelectedIndex(1);
  EXPECT_TRUE(control->buttons()[1]->isSelected());
  EXPECT_FALSE(control->buttons()[0]->isSelected());
  // Valid positions are 0 to 2. A position past the end clears the selection, which then reads -1,
  // and does not keep the previous button selected.
  control->setSelectedIndex(7);
  EXPECT_EQ(control->selectedIndex(), -1);
  EXPECT_FALSE(control->buttons()[1]->isSelected());
}

}  // namespace
