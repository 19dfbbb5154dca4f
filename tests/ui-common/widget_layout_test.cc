/*
 * Checks where the shared widgets put themselves, and how they behave, on phone and tablet, in
 * both orientations and under both flavours. Device does the setting up: it sizes a window from
 * the chosen host, stores flavour, host and window in the shared UiStyle settings, shows a root
 * screen and turns it if asked. Tests that depend on those settings build a Device first and keep
 * it while the widget is checked, because its destructor resets them. Frames are compared as text
 * after layout.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/Image.h"
#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "ui-common/CellTextField.h"
#include "ui-common/DisplayCell.h"
#include "ui-common/UiStyle.h"
#include "ui-common/WaitingModalView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/Window.h"

namespace uicommon {
namespace {

using platform::HostInfo;
using platform::InterfaceOrientation;
using platform::Rect;

std::string str(const Rect& r) { return platform::toString(r); }
std::string str(platform::Point p) { return str(Rect(p.x, p.y, 0, 0)); }

// A screen that turns any way, with a grouped table filling it.
class Screen : public platform::ViewController {
 public:
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
};

// One device in one orientation, the widgets set up for a flavour.
class Device {
 public:
  // The host comes first because its screen size gives the window's. Portrait is the starting
  // position, so only the other orientations need a turn. GoogleTest's ASSERT macros cannot be
  // used in a constructor, so a failed turn is recorded and construction goes on.
  Device(UiFlavour flavour, HostInfo::Idiom idiom, InterfaceOrientation orientation) {
    HostInfo::Settings settings;
    settings.idiom = idiom;
    auto host = std::make_shared<HostInfo>(settings);
    const auto size = host->screenSize();
    window_ = std::make_shared<platform::Window>(Rect(0, 0, size.width, size.height));
    UiStyle::set({flavour, nullptr, host, "", window_});
    platform::RootViewController::set(window_, screen_);
    if (orientation != InterfaceOrientation::Portrait) {
      EXPECT_TRUE(platform::RootViewController::rotate(window_, orientation, 0));
    }
  }
  ~Device() { UiStyle::set({}); }

  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<Screen> screen_ = std::make_shared<Screen>();
};

const char* name(UiFlavour f) { return f == UiFlavour::kCamera ? "camera" : "storage"; }

constexpr auto phone = HostInfo::Idiom::kPhone;
constexpr auto tablet = HostInfo::Idiom::kTablet;
constexpr auto portrait = InterfaceOrientation::Portrait;
constexpr auto landscape = InterfaceOrientation::LandscapeLeft;

// Which application, on which device, held which way.
struct Situation {
  UiFlavour flavour;
  HostInfo::Idiom idiom;
  InterfaceOrientation orientation;

  std::string name() const {
    // The member hides the free function of the same name, so the call has to be qualified with
    // the namespace.
    return std::string(uicommon::name(flavour)) + (idiom == HostInfo::Idiom::kTablet ? " tablet " : " phone ") +
           platform::toString(orientation);
  }
};

TEST(WaitingModalViewTest, CoversTheScreenWithTheMessageAndIndicatorInPlace) {
  struct Case {
    Situation situation;
    Rect view;
    Rect label;
    platform::Point indicator;
  };
  // Storage fills the screen: the label starts at 2/5 of the height (480 gives 192, 320 gives 128)
  // and the indicator is centred at a quarter of it (120 and 80). Camera keeps a label 320 wide
  // that starts at half the height and is centred across, so a width of 480 leaves (480 - 320) / 2
  // = 80 at its left; the indicator's centre is 40 above the label's top. On the tablet the camera
  // page stays 320 by 480.
  const Case cases[] = {
      {{UiFlavour::kStorage, phone, portrait}, {0, 0, 320, 480}, {0, 192, 320, 40}, {160, 120}},
      {{UiFlavour::kStorage, phone, landscape}, {0, 0, 480, 320}, {0, 128, 480, 40}, {240, 80}},
      {{UiFlavour::kStorage, tablet, portrait}, {0, 0, 768, 1024}, {0, 1024.0 * 2 / 5, 768, 40}, {384, 256}},
      {{UiFlavour::kStorage, tablet, landscape}, {0, 0, 1024, 768}, {0, 768.0 * 2 / 5, 1024, 40}, {512, 192}},
      {{UiFlavour::kCamera, phone, portrait}, {0, 0, 320, 480}, {0, 240, 320, 40}, {160, 200}},
      {{UiFlavour::kCamera, phone, landscape}, {0, 0, 480, 320}, {80, 160, 320, 40}, {240, 120}},
      {{UiFlavour::kCamera, tablet, portrait}, {0, 0, 320, 480}, {0, 240, 320, 40}, {160, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation.name());
    Device device(c.situation.flavour, c.situation.idiom, c.situation.orientation);
    auto waiting = std::make_shared<WaitingModalView>();
    waiting->setMessage("Please wait");
    device.screen_->presentViewController(waiting, false);
    device.window_->layoutIfNeeded();
    ASSERT_EQ(device.screen_->presentedViewController(), waiting);
    EXPECT_EQ(str(waiting->view()->frame()), str(c.view));
    EXPECT_EQ(str(waiting->label()->frame()), str(c.label));
    EXPECT_EQ(str(waiting->activityIndicator()->center()), str(c.indicator));
    EXPECT_TRUE(waiting->activityIndicator()->isAnimating());
    EXPECT_EQ(waiting->view()->alpha(), 1.0);
    EXPECT_TRUE(waiting->view()->isOpaque());
  }
}

TEST(WaitingModalViewTest, TransparentBackgroundShowsWhatIsBehind) {
  Device device(UiFlavour::kCamera, HostInfo::Idiom::kPhone, InterfaceOrientation::Portrait);
  auto waiting = std::make_shared<WaitingModalView>();
  waiting->setTransparentBackground(true);
  EXPECT_DOUBLE_EQ(waiting->view()->alpha(), WaitingModalView::kTransparentAlpha);
  EXPECT_FALSE(waiting->view()->isOpaque());
}

TEST(WaitingModalViewTest, StorageLaysOutAgainWhenTurnedWhileShown) {
  Device device(UiFlavour::kStorage, HostInfo::Idiom::kPhone, InterfaceOrientation::Portrait);
  auto waiting = std::make_shared<WaitingModalView>();
  device.screen_->presentViewController(waiting, false);
  // The turn swaps the page's own size to 480 by 320, and the storage fractions follow the new
  // height: 320 * 2 / 5 = 128 and 320 / 4 = 80. In screen coordinates the page still covers 320 by
  // 480, as the conversion further down shows.
  ASSERT_TRUE(platform::RootViewController::rotate(device.window_, InterfaceOrientation::LandscapeRight, 0));
  device.window_->layoutIfNeeded();
  EXPECT_EQ(str(waiting->view()->frame()), str({0, 0, 480, 320}));
  EXPECT_EQ(str(waiting->label()->frame()), str({0, 128, 480, 40}));
  EXPECT_EQ(str(waiting->activityIndicator()->center()), str(platform::Point{240, 80}));
  // Covers the whole screen: the page's corners are the screen's.
  EXPECT_EQ(str(waiting->view()->convertRectTo(waiting->view()->bounds(), nullptr)), str({0, 0, 320, 480}));

  // Turning back must give the first numbers again, 480 * 2 / 5 = 192, so positions come from the
  // current size and do not build up from turn to turn.
  ASSERT_TRUE(platform::RootViewController::rotate(device.window_, InterfaceOrientation::Portrait, 0));
  device.window_->layoutIfNeeded();
  EXPECT_EQ(str(waiting->view()->frame()), str({0, 0, 320, 480}));
  EXPECT_EQ(str(waiting->label()->frame()), str({0, 192, 320, 40}));
}

// Two rows: a text-field cell and a plain one that shows what the table
// gives every row.
class TwoRows : public platform::TableViewDataSource {
 public:
  int numberOfRows(platform::TableView&, int) override { return 2; }
  // The same two cell objects are handed out on every call, so a test can read their frames after
  // the table has laid them out. fieldCell starts null and has to be filled before the table
  // loads.
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override {
    if (row.row == 0) return fieldCell;
    return plainCell;
  }
  std::shared_ptr<CellTextField> fieldCell;
  std::shared_ptr<platform::TableViewCell> plainCell =
      std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::kDefault, "");
};

TEST(CellTextFieldTest, TabletStorageRowsAreNarrowedOnBothSides) {
  struct Case {
    Situation situation;
    double tableWidth;
    double inset;  // taken off each side
  };
  // Of these, only storage on a tablet narrows: 300 a side in landscape leaves at most 1024 - 600
  // = 424, and 150 in portrait at most 768 - 300 = 468.
  const Case cases[] = {
      {{UiFlavour::kStorage, tablet, landscape}, 1024, 300}, {{UiFlavour::kStorage, tablet, portrait}, 768, 150},
      {{UiFlavour::kStorage, phone, landscape}, 480, 0},     {{UiFlavour::kStorage, phone, portrait}, 320, 0},
      {{UiFlavour::kCamera, tablet, landscape}, 1024, 0},    {{UiFlavour::kCamera, phone, portrait}, 320, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation.name());
    Device device(c.situation.flavour, c.situation.idiom, c.situation.orientation);
    auto root = device.screen_->view();
    auto table = std::make_shared<platform::TableView>(root->bounds(), platform::TableViewStyle::kGrouped);
    ASSERT_EQ(table->frame().size.width, c.tableWidth);
    auto rows = std::make_shared<TwoRows>();
    rows->fieldCell = std::make_shared<CellTextField>("field");
    auto field = std::make_shared<platform::TextField>();
    rows->fieldCell->setView(field);
    table->setDataSource(rows);
    root->addSubview(table);
    table->reloadData();
    device.window_->layoutIfNeeded();
    // The plain cell shows what the table gives a row before any narrowing, margins included. It
    // is row 1 and the field cell is row 0 with the same height, so the expected top is the plain
    // cell's top less one row height.
    const Rect given = rows->plainCell->frame();
    const Rect cell = rows->fieldCell->frame();
    EXPECT_EQ(str(cell), str({given.origin.x + c.inset, given.origin.y - given.size.height, given.size.width - 2 * c.inset,
                              given.size.height}));
    // The field keeps 8 free at each side, which takes 16 off the width, and is 24 high starting
    // 12 below the content's top.
    const Rect content = rows->fieldCell->contentView()->frame();
    EXPECT_EQ(str(field->frame()),
              str({content.origin.x + 8, content.origin.y + 12, content.size.width - 16, 24}));
  }
}

TEST(CellTextFieldTest, KeepsAFrameNarrowerThanBothInsets) {
  // Both insets together take 2 * 300 = 600. A width of 500 cannot give that up and is kept whole,
  // while 601 is narrowed to almost nothing: x becomes 10 + 300 = 310 and the width 601 - 600 = 1.
  Device device(UiFlavour::kStorage, HostInfo::Idiom::kTablet, InterfaceOrientation::LandscapeLeft);
  CellTextField cell("field");
  cell.setFrame({10, 0, 500, 44});
  EXPECT_EQ(str(cell.frame()), str({10, 0, 500, 44}));
  cell.setFrame({10, 0, 601, 44});
  EXPECT_EQ(str(cell.frame()), str({310, 0, 1, 44}));
}

// Says whether editing may begin and counts the ends.
class Editor : public EditableCellDelegate {
 public:
  bool cellShouldBeginEditing(EditableTableViewCell&) override { return allow; }
  void cellDidEndEditing(EditableTableViewCell& cell) override {
    ++ended;
    inlineWhenTold = cell.isInlineEditing();
  }
  bool allow = true;
  int ended = 0;
  bool inlineWhenTold = false;
};

TEST(CellTextFieldTest, DelegateMayRefuseAndReturnEndsTheEditing) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    Device device(UiFlavour::kStorage, HostInfo::Idiom::kPhone, InterfaceOrientation::Portrait);
    auto cell = std::make_shared<CellTextField>("field");
    cell->setFrame({0, 40, 320, 44});
    auto field = std::make_shared<platform::TextField>();
    cell->setView(field);
    auto editor = std::make_shared<Editor>();
    editor->allow = allow;
    cell->setDelegate(editor);
    device.screen_->view()->addSubview(cell);
    platform::UiDriver driver(device.window_);
    // The tap itself succeeds in both passes; a refusal shows only in the editing state.
    ASSERT_TRUE(driver.tap(field)) << driver.lastFailure();
    EXPECT_EQ(field->isEditing(), allow);
    EXPECT_EQ(cell->isInlineEditing(), allow);
    if (!allow) {
      EXPECT_FALSE(field->isFirstResponder());
      continue;
    }
    ASSERT_TRUE(driver.type("name")) << driver.lastFailure();
    ASSERT_TRUE(driver.typeReturn()) << driver.lastFailure();
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(editor->ended, 1);
    // The delegate is told while the cell still counts as inline editing; the flag is down by the
    // time typeReturn() comes back.
    EXPECT_TRUE(editor->inlineWhenTold);
    EXPECT_FALSE(cell->isInlineEditing());
    EXPECT_EQ(field->text(), "name");
  }
}

TEST(DisplayCellTest, NameAtTheLeftAndTheViewAtTheRightCentredOnWholePoints) {
  struct Case {
    std::string name;
    std::shared_ptr<platform::View> view;
    Rect expected;
  };
  // The view ends 8 short of the right edge of the 320 wide cell: 320 - 50 - 8 = 262. Its top is
  // (44 - height) / 2 on a whole point, so 27 gives 8.5 and then 9, and 50 gives -3, sticking out
  // above and below alike. The page control is widened from 40 to 160, hence 320 - 160 - 8 = 152.
  const Case cases[] = {
      {"plain view", std::make_shared<platform::View>(Rect(0, 0, 50, 27)), {262, 9, 50, 27}},
      {"page control", std::make_shared<platform::PageControl>(Rect(0, 0, 40, 36)), {152, 4, 160, 36}},
      {"taller than the row", std::make_shared<platform::View>(Rect(0, 0, 100, 50)), {212, -3, 100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayCell cell("display");
    cell.setFrame({0, 0, 320, 44});
    cell.setView(c.view);
    cell.layoutIfNeeded();
    EXPECT_EQ(c.view->superview(), cell.contentView());
    EXPECT_EQ(str(c.view->frame()), str(c.expected));
    EXPECT_EQ(str(cell.nameLabel()->frame()), str({8, 10, 320, 25}));
  }
  // A new view replaces the old one.
  DisplayCell cell("display");
  auto first = std::make_shared<platform::View>(Rect(0, 0, 10, 10));
  auto second = std::make_shared<platform::View>(Rect(0, 0, 10, 10));
  cell.setView(first);
  cell.setView(second);
  EXPECT_FALSE(first->superview());
  EXPECT_EQ(second->superview(), cell.contentView());
  // Selected, the name is highlighted.
  cell.setSelected(true, false);
  EXPECT_TRUE(cell.nameLabel()->isHighlighted());
  cell.setSelected(false, false);
  EXPECT_FALSE(cell.nameLabel()->isHighlighted());
}

TEST(LocalTableViewCellTest, CameraDimsADisabledCellAndItsChevron) {
  struct Case {
    UiFlavour flavour;
    double disabledAlpha;
    bool disabledTakesTouches;
    bool sameChevronView;
  };
  // Camera fades the disabled cell's views to 0.3, blocks touches and keeps the chevron view it
  // has; storage leaves alpha and touches alone and puts in a new chevron view when asked again.
  const Case cases[] = {{UiFlavour::kCamera, 0.3, false, true}, {UiFlavour::kStorage, 1.0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.flavour));
    Device device(c.flavour, HostInfo::Idiom::kPhone, InterfaceOrientation::Portrait);
    DisplayCell cell("display");
    auto value = std::make_shared<platform::View>(Rect(0, 0, 50, 27));
    cell.setView(value);
    cell.setAccessoryBlueChevron();
    auto chevron = cell.accessoryView();
    ASSERT_TRUE(chevron);
    auto* image = dynamic_cast<platform::ImageView*>(chevron.get());
    ASSERT_TRUE(image && image->image());
    EXPECT_EQ(image->image()->width(), 10u);
    cell.setEnabled(false);
    cell.setAccessoryBlueChevron();
    cell.layoutIfNeeded();
    // chevron still holds the first view, so its address cannot be reused and equal pointers
    // really mean the same view.
    EXPECT_EQ(cell.accessoryView() == chevron, c.sameChevronView);
    EXPECT_DOUBLE_EQ(cell.accessoryView()->alpha(), c.disabledAlpha);
    EXPECT_DOUBLE_EQ(value->alpha(), c.disabledAlpha);
    EXPECT_EQ(cell.isUserInteractionEnabled(), c.disabledTakesTouches);
    cell.setEnabled(true);
    cell.layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cell.accessoryView()->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(value->alpha(), 1.0);
    EXPECT_TRUE(cell.isUserInteractionEnabled());
    cell.clearAccessoryBlueChevron();
    EXPECT_FALSE(cell.accessoryView());
  }
}

TEST(ImageAlphaTest, HalfAlphaKeepsTheSize) {
  auto chevron = platform::Image::named(UiStyle::assetsFolder(), LocalTableViewCell::kChevronName);
  ASSERT_TRUE(chevron);
  // withAlpha() gives a separate image; the source's alpha is read afterwards to show that it did
  // not change.
  const platform::Image half = chevron->withAlpha(0.5f);
  EXPECT_EQ(half.width(), chevron->width());
  EXPECT_EQ(half.height(), chevron->height());
  EXPECT_FLOAT_EQ(half.alpha(), 0.5f);
  EXPECT_FLOAT_EQ(chevron->alpha(), 1.0f);
}

}  // namespace
}  // namespace uicommon
