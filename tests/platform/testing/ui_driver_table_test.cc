/*
 * Drives a table, a text field and a zooming scroll view through simulated touches, then checks
 * what their delegates recorded. One fixture puts a table of 30 rows in a window, with a single
 * object as both its data source and its delegate. Time comes from a virtual clock that the driver
 * advances, so glides and bounces end without real waiting. The zoom test replaces the table's
 * screen with one of its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ScrollViewDelegate.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// A list of names that records selections and deletes.
class Names : public TableViewDataSource, public TableViewDelegate {
 public:
  explicit Names(int count) {
    for (int i = 0; i < count; ++i) names.push_back("row " + std::to_string(i));
  }
  int numberOfRows(TableView&, int) override { return static_cast<int>(names.size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath&) override {
    // A reused cell is found by the same identifier that new cells are made with. Cells get no
    // text, since the tests look at row numbers only.
    auto cell = table.dequeueReusableCell("name");
    return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::kDefault, "name");
  }
  void didSelectRow(TableView&, const IndexPath& row) override { selected.push_back(row.row); }
  void commitEditingStyle(TableView& table, TableViewEditingStyle style, const IndexPath& row) override {
    if (style != TableViewEditingStyle::kDelete) return;
    // The name goes before the table is told, so that numberOfRows already gives the smaller count
    // when the table asks again.
    names.erase(names.begin() + row.row);
    table.deleteRows({row});
  }
  std::vector<std::string> names;
  std::vector<int> selected;
};

class UiDriverTableTest : public ::testing::Test {
 protected:
  // The load comes last, when the data source is set and the table is in the window.
  UiDriverTableTest() {
    table_->setDataSource(names_);
    table_->setDelegate(names_);
    screen_->view()->addSubview(table_);
    RootViewController::set(window_, screen_);
    table_->reloadData();
  }
  // Members are built in this order and lean on earlier ones: the loop takes the clock, and the
  // driver takes the window.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<ViewController> screen_ = std::make_shared<ViewController>();
  std::shared_ptr<Names> names_ = std::make_shared<Names>(30);
  // The table stops 40 points above the window's bottom edge, which leaves room for a text field
  // that it does not cover.
  std::shared_ptr<TableView> table_ = std::make_shared<TableView>(Rect(0, 0, 320, 440));
  UiDriver driver_{window_};
};

TEST_F(UiDriverTableTest, TapsVisibleRowsOnlyAndDumpsTheRowsShown) {
  ASSERT_TRUE(driver_.tapRow(table_, {0, 3})) << driver_.lastFailure();
  EXPECT_EQ(names_->selected, (std::vector<int>{3}));
  // The leading space and the newline pin the whole list: ten rows in 440 points, 44 each, and no
  // row beyond them.
  EXPECT_NE(driver_.dump().find(" rows=0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9\n"), std::string::npos)
      << driver_.dump();

  ::testing::internal::CaptureStderr();
  // Row 20 exists but lies below the visible part. The driver does not scroll to it by itself, it
  // refuses the tap.
  EXPECT_FALSE(driver_.tapRow(table_, {0, 20}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver_.lastFailure(), "tap row 0.20: not on screen");

  // The finger moves up by one table height, which brings later rows into view.
  ASSERT_TRUE(driver_.drag(table_, {0, -440}, 0.5, 10));
  driver_.advance(5);  // any glide ends
  ASSERT_TRUE(driver_.tapRow(table_, {0, 20})) << driver_.lastFailure();
  EXPECT_EQ(names_->selected, (std::vector<int>{3, 20}));
  // With the comma this matches only a list that starts at row 0, so its absence shows that the
  // first row has scrolled off.
  EXPECT_EQ(driver_.dump().find("rows=0.0,"), std::string::npos);
}

TEST_F(UiDriverTableTest, SwipeDeleteRemovesTheRow) {
  ASSERT_TRUE(driver_.swipeDelete(table_, {0, 2})) << driver_.lastFailure();
  EXPECT_EQ(names_->names.size(), 29u);
  // Row 3 has moved up into index 2, so the row that went is the one swiped and not a neighbour.
  EXPECT_EQ(names_->names[2], "row 3");
  EXPECT_EQ(table_->numberOfRows(0), 29);
  // The swipe and the tap that confirms it must not count as selecting a row.
  EXPECT_TRUE(names_->selected.empty());
}

TEST_F(UiDriverTableTest, TypesIntoTheFocusedField) {
  auto field = std::make_shared<TextField>(Rect(10, 445, 300, 30));
  // The field spans 445 to 475, below the table's end at 440, so the later tap reaches it.
  screen_->view()->addSubview(field);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.type("abc"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver_.lastFailure(), "type \"abc\": no text field has the focus");

  struct Returns : TextFieldDelegate {
    // Records the text at the moment of the return key, which shows that the typed text is in the
    // field by then.
    bool textFieldShouldReturn(TextField& f) override {
      returned.push_back(f.text());
      return true;
    }
    std::vector<std::string> returned;
  };
  auto returns = std::make_shared<Returns>();
  field->setDelegate(returns);
  // The tap is what gives the field the focus; the same typing was refused before it.
  ASSERT_TRUE(driver_.tap(field)) << driver_.lastFailure();
  ASSERT_TRUE(driver_.type("abc"));
  EXPECT_EQ(field->text(), "abc");
  ASSERT_TRUE(driver_.typeReturn());
  EXPECT_EQ(returns->returned, (std::vector<std::string>{"abc"}));
}

}  // namespace
}  // namespace platform


namespace platform {
namespace {

// A picture in a scroll view that zooms it between 1 and 4.
class Zoomable : public ScrollViewDelegate {
 public:
  // The scroll view scales the view returned here, which must also be its subview.
  std::shared_ptr<View> viewForZooming(ScrollView&) override { return picture; }
  void didEndZooming(ScrollView&, View&, double scale) override { ended.push_back(scale); }
  std::shared_ptr<View> picture = std::make_shared<View>(Rect(0, 0, 320, 400));
  std::vector<double> ended;
};

TEST_F(UiDriverTableTest, PinchZoomsAZoomableViewWithinItsLimits) {
  struct Case {
    double pinch;
    double zoom;
  };
  // A pinch of 2 stays within the limits and gives 2; a pinch of 8 goes past the maximum and
  // settles at 4.
  for (const Case& c : {Case{2, 2}, Case{8, 4}}) {
    SCOPED_TRACE(c.pinch);
    // A new delegate and scroll view for each case start at scale 1 with nothing recorded, so the
    // second result does not build on the first.
    auto zoomable = std::make_shared<Zoomable>();
    auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 400));
    scroll->setDelegate(zoomable);
    scroll->setContentSize({320, 400});
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(4);
    scroll->addSubview(zoomable->picture);
    auto screen = std::make_shared<ViewController>();
    screen->view()->addSubview(scroll);
    RootViewController::set(window_, screen);
    ASSERT_TRUE(driver_.pinch(zoomable->picture, c.pinch)) << driver_.lastFailure();
    driver_.advance(1);  // a bounce back from beyond the limit ends
    EXPECT_NEAR(scroll->zoomScale(), c.zoom, 0.01);
    // One pinch reports one end, also when the scale has to come back from beyond the limit.
    ASSERT_EQ(zoomable->ended.size(), 1u);
  }
}

}  // namespace
}  // namespace platform
