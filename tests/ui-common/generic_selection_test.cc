/*
 * Drives a small chooser with taps and drags on a virtual clock and judges it by the text dump of
 * the screen, its getters and what its delegate was told. The fixture puts one UI flavour into the
 * shared UiStyle settings before each test and resets them afterwards, so the same checks run once
 * per flavour. show() makes the chooser the window's root, and checkedRows() and count() then read
 * the driver's dump. The last test works without the fixture and looks at the cells directly.
 */
#include "ui-common/GenericSelection.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"

namespace uicommon {
namespace {

using platform::IndexPath;

// Keeps the reported indices in order, so comparing the whole vector proves the value and the
// number of calls together: {2} fails on a second call just as it does on a wrong row.
class Chooser : public GenericSelectionDelegate {
 public:
  void selectionIndexChanged(GenericSelection&, int index) override { told.push_back(index); }
  std::vector<int> told;
};

// What the screen shows of each checked row: its text and colour, read
// from the dump as a person reads the screen.
struct Checked {
  std::string text;
  std::string color;
};

// Indentation in the dump stands for nesting. A checked DisplayCell line opens an entry and
// remembers its depth, deeper Label lines fill that entry, and the first line no deeper than the
// cell closes it. With the cell at depth 4, a label at depth 6 belongs to it and another cell at
// depth 4 does not.
std::vector<Checked> checkedRows(const std::string& dump) {
  std::vector<Checked> out;
  std::istringstream lines(dump);
  std::string line;
  std::size_t cellDepth = std::string::npos;
  while (std::getline(lines, line)) {
    const std::size_t depth = line.find_first_not_of(' ');
    if (cellDepth != std::string::npos && depth <= cellDepth) cellDepth = std::string::npos;
    if (line.find("DisplayCell#") == depth && line.find(" accessory=checkmark") != std::string::npos) {
      cellDepth = depth;
      out.push_back({});
      continue;
    }
    const std::size_t text = line.find(" text=\"");
    if (cellDepth == std::string::npos || line.find("Label#") != depth || text == std::string::npos) continue;
    const std::size_t textEnd = line.find('"', text + 7);
    const std::string value = line.substr(text + 7, textEnd - text - 7);
    if (value.empty()) continue;  // the cell's empty name label
    out.back().text = value;
    // A line that ends with its colour has no following space; npos less the offset is still a
    // huge count, which substr cuts at the end of the line.
    const std::size_t color = line.find(" color=");
    out.back().color = color == std::string::npos ? "black" : line.substr(color + 7, line.find(' ', color + 7) - color - 7);
  }
  return out;
}

class GenericSelectionTest : public ::testing::TestWithParam<UiFlavour> {
 protected:
  void SetUp() override { UiStyle::set({GetParam(), nullptr, nullptr, "", window_}); }
  void TearDown() override { UiStyle::set({}); }

  std::shared_ptr<GenericSelection> show(int selectedIndex) {
    auto selection = std::make_shared<GenericSelection>();
    selection->setLabels({"first", "second", "third"});
    selection->setSelectedIndex(selectedIndex);
    // Attached after the starting index is set, so told can only hold what is reported from here
    // on.
    selection->setDelegate(chooser_);
    platform::RootViewController::set(window_, selection);
    return selection;
  }
  std::size_t count(const std::string& text) const {
    const std::string dump = driver_.dump();
    std::size_t n = 0;
    for (auto at = dump.find(text); at != std::string::npos; at = dump.find(text, at + 1)) ++n;
    return n;
  }

  // Declaration order counts: driver_ is built from window_, so window_ has to come first, and
  // members are destroyed in reverse, so loop_ goes last.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::shared_ptr<platform::Window> window_ = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  std::shared_ptr<Chooser> chooser_ = std::make_shared<Chooser>();
  platform::UiDriver driver_{window_};
};

TEST_P(GenericSelectionTest, TapMovesTheCheckAndTellsTheDelegateOnce) {
  auto selection = show(1);
  auto table = selection->tableView();
  EXPECT_EQ(table->style(), platform::TableViewStyle::kGrouped);
  auto checked = checkedRows(driver_.dump());
  ASSERT_EQ(checked.size(), 1u) << driver_.dump();
  EXPECT_EQ(checked[0].text, "second");
  EXPECT_EQ(checked[0].color, "blue");
  EXPECT_EQ(count("color=blue"), 1u);

  ASSERT_TRUE(driver_.tapRow(table, {0, 2})) << driver_.lastFailure();
  driver_.advance(1);
  EXPECT_EQ(chooser_->told, std::vector<int>{2});
  EXPECT_EQ(selection->selectedIndex(), 2);
  checked = checkedRows(driver_.dump());
  ASSERT_EQ(checked.size(), 1u) << driver_.dump();
  EXPECT_EQ(checked[0].text, "third");
  EXPECT_EQ(checked[0].color, "blue");
  EXPECT_EQ(count("color=blue"), 1u);
  EXPECT_FALSE(table->selectedRow());
  EXPECT_EQ(count("selected=yes"), 0u);
}

TEST_P(GenericSelectionTest, DragDoesNotScroll) {
  auto table = show(1)->tableView();
  ASSERT_TRUE(driver_.drag(table, {0, -200})) << driver_.lastFailure();
  driver_.advance(5);
  EXPECT_EQ(table->contentOffset(), (platform::Point{0, 0}));
  EXPECT_TRUE(chooser_->told.empty());
}

TEST_P(GenericSelectionTest, IndexOutsideTheLabelsChecksNothingAndStillTakesAChoice) {
  // Three labels give the indices 0 to 2, so -1 and 3 are the nearest values outside at either
  // end. The fixture's chooser_ serves both passes, which is why told is cleared in each.
  for (int index : {-1, 3}) {
    SCOPED_TRACE(index);
    chooser_->told.clear();
    auto selection = show(index);
    EXPECT_TRUE(checkedRows(driver_.dump()).empty()) << driver_.dump();
    EXPECT_EQ(count("color=blue"), 0u);
    ASSERT_TRUE(driver_.tapRow(selection->tableView(), {0, 0})) << driver_.lastFailure();
    EXPECT_EQ(chooser_->told, std::vector<int>{0});
    auto checked = checkedRows(driver_.dump());
    ASSERT_EQ(checked.size(), 1u) << driver_.dump();
    EXPECT_EQ(checked[0].text, "first");
  }
}

// The last argument turns the parameter into the test's suffix. GoogleTest needs these to be
// unique, and everything except kCamera becomes "Storage", so a third flavour would need a name of
// its own.
INSTANTIATE_TEST_SUITE_P(Flavours, GenericSelectionTest, ::testing::Values(UiFlavour::kCamera, UiFlavour::kStorage),
                         [](const auto& info) { return info.param == UiFlavour::kCamera ? "Camera" : "Storage"; });

}  // namespace
}  // namespace uicommon

namespace uicommon {
namespace {

// The application's own fonts and colours.
class HouseStyle : public FontColourSource {
 public:
  platform::Font fontOfSize(double size) const override { return platform::Font::system(size + 1); }
  platform::Font boldFont() const override { return platform::Font::boldSystem(15); }
  platform::Color textColor() const override { return platform::Color::darkGray(); }
  platform::Color blueColor() const override { return platform::Color::rgba(0.1f, 0.3f, 0.8f); }
};

TEST(GenericSelectionStyleTest, RowsTakeTheApplicationsFontsAndColours) {
  auto loop = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  auto window = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  UiStyle::Settings settings;
  settings.fonts = std::make_shared<HouseStyle>();
  settings.window = window;
  UiStyle::set(settings);
  auto selection = std::make_shared<GenericSelection>();
  selection->setLabels({"one", "two"});
  selection->setSelectedIndex(0);
  platform::RootViewController::set(window, selection);
  auto table = selection->tableView();
  auto chosen = table->cellForRow({0, 0});
  auto other = table->cellForRow({0, 1});
  ASSERT_TRUE(chosen && other);
  // A second HouseStyle can serve as the yardstick: it has no state, so it gives the same values
  // as the one held by the settings.
  const HouseStyle house;
  EXPECT_EQ(chosen->textLabel()->textColor(), house.blueColor());
  EXPECT_EQ(other->textLabel()->textColor(), house.textColor());
  EXPECT_EQ(other->textLabel()->font(), house.boldFont());
  EXPECT_EQ(chosen->accessoryType(), platform::TableViewCellAccessory::kCheckmark);
  EXPECT_EQ(other->accessoryType(), platform::TableViewCellAccessory::kNone);
  EXPECT_EQ(chosen->selectionStyle(), platform::TableViewCellSelectionStyle::kGray);
  UiStyle::set({});
}

}  // namespace
}  // namespace uicommon
