/*
 * Checks how toolbars and navigation bars place their items and answer taps. The fixture shares a
 * 320 x 480 window, a touch input bound to it and a running timestamp. A test builds a bar, lays
 * it out, looks up the view made for an item and taps its middle, so layout has to come before
 * frames are read. Results are read from counters in the item actions, from the bar's own item
 * stack, or from a delegate that records what it was asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

class BarsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  TouchInput input_{window_};
  double time_ = 0;

  // Taps the middle of a view (after the window's pending layout).
  void tap(const std::shared_ptr<View>& view) {
    // A fatal assertion in a helper leaves only the helper: for a null view the tap is skipped,
    // the failure is recorded and the calling test goes on.
    ASSERT_NE(view, nullptr);
    // The input takes window points, so the view's middle is converted out of its own coordinates
    // first.
    const Point p = view->convertPointTo(view->bounds().center(), nullptr);
    // The shared time only moves forward: the first tap runs from 1 to 1.05, the second from 2.05
    // to 2.1.
    input_.feed({0, p, TouchPhase::Began, time_ += 1});
    input_.feed({0, p, TouchPhase::Ended, time_ += 0.05});
  }
};

TEST_F(BarsTest, ToolbarSpreadsItemsAndDisabledOnesIgnoreTaps) {
  auto toolbar = std::make_shared<Toolbar>(Rect(0, 436, 320, 44));
  window_->addSubview(toolbar);
  int edits = 0, dones = 0;
  auto edit = BarButtonItem::system(BarButtonSystemItem::Edit, [&] { ++edits; });
  auto done = BarButtonItem::system(BarButtonSystemItem::Done, [&] { ++dones; });
  toolbar->setItems({edit, BarButtonItem::system(BarButtonSystemItem::FlexibleSpace), done});
  window_->layoutIfNeeded();
  auto editView = toolbar->viewForItem(edit.get());
  auto doneView = toolbar->viewForItem(done.get());
  ASSERT_NE(editView, nullptr);
  ASSERT_NE(doneView, nullptr);
  // A 30-point item in the 44-point bar sits at y = (44 - 30) / 2 = 7, after a 12-point side
  // margin.
  EXPECT_EQ(editView->frame().origin, (Point{12, 7}));
  // The flexible space takes all the spare width, which pushes the last item to the right margin:
  // 320 - 12 = 308.
  EXPECT_EQ(doneView->frame().maxX(), 308);
  EXPECT_EQ(editView->frame().size.height, 30);

  struct Step {
    bool editEnabled;
    // Running total, as the counter is not reset between steps; the disabled step therefore
    // expects 1 again, not 0.
    int edits;
  };
  // Enabled, then disabled while shown, then enabled again.
  for (const Step& s : {Step{true, 1}, Step{false, 1}, Step{true, 2}}) {
    SCOPED_TRACE(s.editEnabled);
    edit->setEnabled(s.editEnabled);
    tap(toolbar->viewForItem(edit.get()));  // lays out first: the view follows the item
    EXPECT_EQ(edits, s.edits);
  }
  tap(toolbar->viewForItem(done.get()));
  EXPECT_EQ(dones, 1);
}

TEST_F(BarsTest, FixedSpacesTakeTheirWidthAndFlexibleOnesShareTheRest) {
  auto toolbar = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
  auto a = BarButtonItem::withTitle("A", BarButtonItemStyle::Bordered);
  a->setWidth(50);
  auto b = BarButtonItem::withTitle("B", BarButtonItemStyle::Bordered);
  b->setWidth(50);
  auto c = BarButtonItem::withTitle("C", BarButtonItemStyle::Bordered);
  c->setWidth(50);
  auto fixed = BarButtonItem::system(BarButtonSystemItem::FixedSpace);
  fixed->setWidth(20);
  auto flex1 = BarButtonItem::system(BarButtonSystemItem::FlexibleSpace);
  auto flex2 = BarButtonItem::system(BarButtonSystemItem::FlexibleSpace);
  toolbar->setItems({a, fixed, b, flex1, c, flex2});
  toolbar->layoutIfNeeded();
  // 320 - 2 x 12 - 3 x 50 - 20 = 126 shared by two flexible spaces.
  EXPECT_EQ(toolbar->viewForItem(a.get())->frame().origin.x, 12);
  // 12 margin + 50 for the first item + 20 fixed = 82.
  EXPECT_EQ(toolbar->viewForItem(b.get())->frame().origin.x, 82);
  // Each flexible space gets 126 / 2 = 63, so 82 + 50 + 63 = 195; the second one then ends the row
  // at 195 + 50 + 63 = 308.
  EXPECT_EQ(toolbar->viewForItem(c.get())->frame().origin.x, 195);
  // Spaces only take up room; no view is made for them.
  EXPECT_EQ(toolbar->viewForItem(fixed.get()), nullptr);
}

// Keeps both callbacks in one list, so their order can be checked as well as their number. The
// answer is read at each question, so a test can change allowPop between taps.
struct RecordingBarDelegate : NavigationBarDelegate {
  std::vector<std::string> calls;
  bool allowPop = true;
  bool navigationBarShouldPop(NavigationBar&, NavigationItem& item) override {
    calls.push_back("should-pop " + item.title());
    return allowPop;
  }
  void navigationBarDidPop(NavigationBar&, NavigationItem& item) override { calls.push_back("did-pop " + item.title()); }
};

TEST_F(BarsTest, NavigationBarBackButtonTitles) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and get both items
    // passed in.
    void (*configure)(NavigationItem& below, NavigationItem& top);
    // Empty means that no back button is expected.
    std::string back;
  };
  const Case cases[] = {
      {"title of the item below", [](NavigationItem&, NavigationItem&) {}, "Cameras"},
      {"back item of the item below",
       [](NavigationItem& below, NavigationItem&) {
         below.setBackBarButtonItem(BarButtonItem::withTitle("List", BarButtonItemStyle::Bordered));
       },
       "List"},
      {"untitled below", [](NavigationItem& below, NavigationItem&) { below.setTitle(""); }, "Back"},
      {"hidden", [](NavigationItem&, NavigationItem& top) { top.setHidesBackButton(true); }, ""},
      {"left item instead",
       [](NavigationItem&, NavigationItem& top) {
         top.setLeftBarButtonItem(BarButtonItem::system(BarButtonSystemItem::Cancel));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 44));
    auto below = std::make_shared<NavigationItem>("Cameras");
    auto top = std::make_shared<NavigationItem>("Living room");
    bar->setItems({below, top});
    // The items change after the bar has them and before its layout, so the bar has to read them
    // as they are at layout time.
    c.configure(*below, *top);
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->backButtonTitle(), c.back);
    auto left = std::dynamic_pointer_cast<BarItemView>(bar->leftView());
    if (c.back.empty()) {
      // A left view may still be there, as with the Cancel item; it just must not be a back
      // button.
      EXPECT_TRUE(!left || !left->isBackButton());
    } else {
      ASSERT_NE(left, nullptr);
      EXPECT_TRUE(left->isBackButton());
      EXPECT_EQ(left->item()->title(), c.back);
    }
    auto title = std::dynamic_pointer_cast<Label>(bar->titleView());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Living room");
    // The middle of the bar is 320 / 2 = 160, with one point of slack for rounding.
    EXPECT_NEAR(title->frame().midX(), 160, 1);  // centred, clear of a short left item
  }
}

TEST_F(BarsTest, BackButtonTapPopsUnlessTheDelegateRefuses) {
  auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 44));
  window_->addSubview(bar);
  auto delegate = std::make_shared<RecordingBarDelegate>();
  bar->setDelegate(delegate);
  bar->setItems({std::make_shared<NavigationItem>("Cameras"), std::make_shared<NavigationItem>("Living room")});
  delegate->allowPop = false;
  window_->layoutIfNeeded();
  tap(bar->leftView());
  EXPECT_EQ(bar->items().size(), 2u);
  delegate->allowPop = true;
  tap(bar->leftView());
  EXPECT_EQ(bar->items().size(), 1u);
  // The refused tap leaves only a question; the allowed one adds a question and a report. Both
  // name the item being left, not the one returned to.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should-pop Living room", "should-pop Living room",
                                                        "did-pop Living room"}));
  window_->layoutIfNeeded();
  EXPECT_EQ(bar->leftView(), nullptr);  // nothing to go back to
  // The last item stays: popping it gives null.
  EXPECT_EQ(bar->popItem(), nullptr);
  // A title change shows at the next layout.
  bar->topItem()->setTitle("All cameras");
  window_->layoutIfNeeded();
  EXPECT_EQ(std::dynamic_pointer_cast<Label>(bar->titleView())->text(), "All cameras");
}

}  // namespace
}  // namespace platform
