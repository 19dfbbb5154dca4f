/*
 * Runs a table view on a virtual clock, with raw touches fed to its window, and checks rows,
 * cells, selection, scrolling and editing. One object serves as data source and delegate: it
 * supplies cells from lists of texts and records what the table asks and reports. A test fills
 * those lists and calls reloadData before it looks at the table. Later changes to the lists must
 * be announced through the insert, delete or reload calls, and some tests break that rule on
 * purpose to check the logged mismatch and the full reload.
 */
#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/ui/TableViewHeaderView.h"
#include "platform/ui/Window.h"

namespace platform {
namespace table_view_test {
namespace {

using Texts = std::vector<std::string>;
using Rows = std::vector<IndexPath>;

// A cell that shows one text.
class TextCell : public TableViewCell {
 public:
  // The reuse name has to match the one cellForRow dequeues with, or no cell would ever be reused.
  TextCell() : TableViewCell(TableViewCellStyle::kDefault, "text") {}
  std::string text;
};

// Rows from a list of texts per section; counts the cells it made and the
// rows it configured, and records what the table told it.
class ListSource : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<Texts> sections{{}};
  std::vector<std::string> headers;
  std::vector<std::string> indexTitles;
  int made = 0;
  // Rows in the order the table asked for them, so comparing with a range also checks that none
  // was asked for twice.
  Rows configured;
  std::vector<std::string> events;
  bool editable = true;
  // No row has this position, so nothing is refused until a test sets one.
  IndexPath refused{-1, -1};

  int numberOfSections(TableView&) override { return static_cast<int>(sections.size()); }
  int numberOfRows(TableView&, int section) override { return static_cast<int>(sections[section].size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& row) override {
    // The static cast holds because cells stored under this name are made just below as TextCell.
    // A null result stays null through the cast and leads to a new cell.
    auto cell = std::static_pointer_cast<TextCell>(table.dequeueReusableCell("text"));
    if (!cell) {
      cell = std::make_shared<TextCell>();
      ++made;
    }
    // The text is written on new and reused cells alike, since a reused one still carries its
    // former row's text. The checked access throws if the table asks for a row the lists do not
    // have.
    cell->text = sections.at(row.section).at(row.row);
    configured.push_back(row);
    return cell;
  }
  // The list may be shorter than the number of sections; the rest get an empty title, which the
  // grouped test expects to produce no header view.
  std::string titleForHeader(TableView&, int section) override {
    return section < static_cast<int>(headers.size()) ? headers[section] : "";
  }
  std::vector<std::string> footers;
  std::string titleForFooter(TableView&, int section) override {
    return section < static_cast<int>(footers.size()) ? footers[section] : "";
  }
  std::vector<std::string> sectionIndexTitles(TableView&) override { return indexTitles; }
  bool canEditRow(TableView&, const IndexPath&) override { return editable; }
  // Changes the list first and tells the table second, because the table compares its batch with
  // the counts it then finds. An insertion lands at the given row and pushes that row down:
  // inserting at 1 turns a, b, c into a, new, b, c.
  void commitEditingStyle(TableView& table, TableViewEditingStyle style, const IndexPath& row) override {
    if (style == TableViewEditingStyle::kInsert) {
      events.push_back("insert " + std::to_string(row.row));
      sections[row.section].insert(sections[row.section].begin() + row.row, "new");
      table.insertRows({row});
      return;
    }
    events.push_back("commit " + std::to_string(row.row));
    sections[row.section].erase(sections[row.section].begin() + row.row);
    table.deleteRows({row});
  }

  bool shouldSelectRow(TableView&, const IndexPath& row) override { return row != refused; }
  void didSelectRow(TableView&, const IndexPath& row) override { events.push_back("select " + std::to_string(row.row)); }
  void didDeselectRow(TableView&, const IndexPath& row) override {
    events.push_back("deselect " + std::to_string(row.row));
  }
  void willBeginEditingRow(TableView&, const IndexPath& row) override {
    events.push_back("begin editing " + std::to_string(row.row));
  }
  void didEndEditingRow(TableView&, const IndexPath& row) override {
    events.push_back("end editing " + std::to_string(row.row));
  }
  void didScroll(ScrollView&) override { events.push_back("scroll"); }
  TableViewEditingStyle editingStyleForRow(TableView&, const IndexPath&) override { return editingStyle; }
  TableViewEditingStyle editingStyle = TableViewEditingStyle::kDelete;
};

// The numbers start at 0, so numbered(3, "d") gives d0, d1 and d2.
Texts numbered(int count, const std::string& prefix = "row ") {
  Texts texts;
  for (int i = 0; i < count; ++i) texts.push_back(prefix + std::to_string(i));
  return texts;
}

// The last row is included: rowRange(0, 0, 10) holds 11 rows.
Rows rowRange(int section, int first, int last) {
  Rows rows;
  for (int r = first; r <= last; ++r) rows.push_back({section, r});
  return rows;
}

class TableViewTest : public ::testing::Test {
 protected:
  // The table has a data source from here on but shows a test's rows only after that test fills
  // the lists and reloads.
  void SetUp() override {
    window_->setRootView(root_);
    root_->addSubview(table_);
    table_->setDataSource(source_);
    table_->setDelegate(source_);
  }

  void touch(int finger, double x, double y, TouchPhase phase) {
    // Stamps the touch with the virtual time, so the speed of a drag is set by how far a test
    // advances the clock between calls.
    input_.feed(RawTouch{finger, {x, y}, phase, clock_->now()});
  }
  // A quick tap at a window point.
  void tap(double x, double y) {
    // The finger is down for 0.05 seconds. The full second after the lift lets timed work finish
    // before the test looks at the result.
    touch(0, x, y, TouchPhase::Began);
    clock_->advance(0.05);
    touch(0, x, y, TouchPhase::Ended);
    clock_->advance(1);
  }
  // Taps the middle of a row on screen.
  void tapRow(const IndexPath& row) {
    // The rectangle is worked out anew for each tap, so it follows scrolling and row changes. The
    // row has to be on screen, or the tap would miss it.
    const Rect r = table_->convertRectTo(table_->rectForRow(row), nullptr);
    tap(r.midX(), r.midY());
  }
  // What the cells on screen show, in table order.
  Texts visibleTexts() const {
    Texts texts;
    // The cast requires TextCell throughout, so tests that use another cell class must not call
    // this.
    for (const auto& cell : table_->visibleCells()) texts.push_back(std::static_pointer_cast<TextCell>(cell)->text);
    return texts;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  // At 44 points a row, 480 points of height show ten full rows and most of an eleventh.
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<View> root_ = std::make_shared<View>();
  TouchInput input_{window_};
  std::shared_ptr<TableView> table_ = std::make_shared<TableView>(Rect(0, 0, 320, 480));
  std::shared_ptr<ListSource> source_ = std::make_shared<ListSource>();
};

TEST_F(TableViewTest, ReloadConfiguresTheVisibleRowsAndADragTheEnteringOnes) {
  source_->sections = {numbered(1000)};
  table_->reloadData();
  // The viewport ends at 480 and row 10 spans 440 to 484, so eleven rows are asked for and not the
  // whole thousand.
  EXPECT_EQ(source_->configured, rowRange(0, 0, 10));
  EXPECT_EQ(table_->visibleRows(), rowRange(0, 0, 10));
  EXPECT_EQ(source_->made, 11);
  EXPECT_EQ(table_->contentSize(), (Size{320, 44000}));

  // A 440-point drag upwards, 44 points a move, resting before the lift.
  source_->configured.clear();
  touch(0, 160, 460, TouchPhase::Began);
  for (int i = 1; i <= 10; ++i) {
    clock_->advance(0.05);
    // Each move shifts the content by one row height, so one row leaves as another enters.
    touch(0, 160, 460 - 44 * i, TouchPhase::Moved);
  }
  // The rest brings the speed down to zero. Without it the table could coast on after the lift and
  // the offset would not stay at 440.
  clock_->advance(0.3);
  touch(0, 160, 20, TouchPhase::Ended);
  clock_->advance(1);

  EXPECT_NEAR(table_->contentOffset().y, 440, 1e-6);
  // Row 10 was on screen from the start and keeps its cell, so it is not asked for again.
  EXPECT_EQ(source_->configured, rowRange(0, 11, 20));
  EXPECT_EQ(table_->visibleRows(), rowRange(0, 10, 20));
  // Ten rows entered during the drag, but the cells of the rows that left are used again, so at
  // most one extra is made.
  EXPECT_LE(source_->made, 12);
  EXPECT_EQ(visibleTexts().front(), "row 10");
  EXPECT_EQ(visibleTexts().back(), "row 20");
  for (const IndexPath& row : table_->visibleRows()) {
    auto cell = table_->cellForRow(row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->superview(), table_);
    EXPECT_EQ(cell->frame(), table_->rectForRow(row));
  }
  // Only the visible cells are in the table.
  int cellsInTable = 0;
  // A table may hold other subviews than cells, hence the cast to count cells alone.
  for (const auto& v : table_->subviews()) cellsInTable += std::dynamic_pointer_cast<TableViewCell>(v) ? 1 : 0;
  EXPECT_EQ(cellsInTable, 11);
}

TEST_F(TableViewTest, VisibleRowsAreCurrentWhenTheDelegateHearsOfTheScroll) {
  // A screen that keeps a record of the rows on screen reads them in didScroll.
  class Watcher : public ListSource {
   public:
    Rows seen;
    // The static cast is valid because this object is the delegate of one table and no other
    // scroll view.
    void didScroll(ScrollView& view) override { seen = static_cast<TableView&>(view).visibleRows(); }
  };
  auto watcher = std::make_shared<Watcher>();
  watcher->sections = {numbered(100)};
  table_->setDataSource(watcher);
  table_->setDelegate(watcher);
  table_->reloadData();
  table_->setContentOffset({0, 1000});
  // The viewport covers 1000 to 1480. Row 22 starts at 968 and row 33 at 1452, so both are partly
  // visible. The delegate must see this new range, not the one from before the scroll.
  EXPECT_EQ(watcher->seen, rowRange(0, 22, 33));
  EXPECT_EQ(table_->visibleRows(), watcher->seen);
}

TEST_F(TableViewTest, InsertsAndDeletesKeepCellsAndSelectionWithTheirRows) {
  struct Case {
    const char* name;
    bool insert;
    Rows rows;
    Texts after;         // the data source's rows afterwards
    Texts visible;
    Rows selected;       // row 3 was selected; a reload empties the selection
    bool logged;
  };
  // Deleting row 1 moves the selected row 3 to 2. Inserted rows are numbered as they stand
  // afterwards: with new rows 1 and 5, row 3 moves to 4, and the one at 5 lies below it. In the
  // two logged cases the counts do not add up, such as 5 - 1 against 5, so the table reloads and
  // drops the selection.
  const Case cases[] = {
      {"delete row 1", false, {{0, 1}}, {"a", "c", "d", "e"}, {"a", "c", "d", "e"}, {{0, 2}}, false},
      {"delete the selected row", false, {{0, 3}}, {"a", "b", "c", "e"}, {"a", "b", "c", "e"}, {}, false},
      {"insert at the top", true, {{0, 0}}, {"new", "a", "b", "c", "d", "e"},
       {"new", "a", "b", "c", "d", "e"}, {{0, 4}}, false},
      {"insert two", true, {{0, 1}, {0, 5}}, {"a", "x", "b", "c", "d", "y", "e"},
       {"a", "x", "b", "c", "d", "y", "e"}, {{0, 4}}, false},
      {"delete without changing the data", false, {{0, 1}}, {"a", "b", "c", "d", "e"},
       {"a", "b", "c", "d", "e"}, {}, true},
      {"insert while the data lost a row", true, {{0, 0}}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {}, true},
  };
  for (const Case& c : cases) {
    source_->sections = {{"a", "b", "c", "d", "e"}};
    // Also empties the selection left by the case before, so row 3 is the only one selected when
    // the batch arrives.
    table_->reloadData();
    table_->selectRow({0, 3}, false);
    platform::Log::Capture log;
    // The data changes before the table is told, the order the table needs to compare the batch
    // with the new counts.
    source_->sections = {c.after};
    if (c.insert) {
      table_->insertRows(c.rows);
    } else {
      table_->deleteRows(c.rows);
    }
    EXPECT_EQ(visibleTexts(), c.visible) << c.name;
    EXPECT_EQ(table_->selectedRows(), c.selected) << c.name;
    // The selected mark has to move with the row's cell, not just with the table's list of rows.
    for (const IndexPath& row : c.selected) EXPECT_TRUE(table_->cellForRow(row)->isSelected()) << c.name;
    EXPECT_EQ(log.contains("does not match the rows"), c.logged) << c.name;
    EXPECT_EQ(table_->contentSize().height, 44.0 * c.after.size()) << c.name;
  }
}

TEST_F(TableViewTest, ReloadingRowsOfAChangedCountReloadsEverythingAndLogs) {
  source_->sections = {{"a", "b", "c"}};
  table_->reloadData();
  // One text differs but the count stays at 3, so reloading that row is a valid update.
  source_->sections = {{"a", "B", "c"}};
  {
    // The block ends this capture before the second one starts, so the log of the valid update is
    // kept apart from that of the mismatch.
    platform::Log::Capture log;
    table_->reloadRows({{0, 1}});
    EXPECT_EQ(visibleTexts(), (Texts{"a", "B", "c"}));
    EXPECT_FALSE(log.contains("does not match"));
  }
  source_->sections = {{"a", "b", "c", "d"}};
  platform::Log::Capture log;
  table_->reloadRows({{0, 1}});
  // The new fourth row shows although only row 1 was named, which is how the test sees that the
  // whole table was reloaded.
  EXPECT_EQ(visibleTexts(), (Texts{"a", "b", "c", "d"}));
  EXPECT_TRUE(log.contains("does not match the rows (before 3, now 4)"));
}

TEST_F(TableViewTest, ScrollingAfterTheRowsChangedUntoldReloadsAndLogs) {
  source_->sections = {numbered(100)};
  table_->reloadData();
  source_->sections = {numbered(30)};  // the table was not told
  platform::Log::Capture log;
  // Nothing but the scroll follows the change, so the table has to discover the new count while it
  // is looking for rows to show.
  table_->setContentOffset({0, 1000});
  EXPECT_TRUE(log.contains("does not match the rows (before 100, now 30)"));
  EXPECT_EQ(table_->contentSize().height, 30 * 44);
  // Rows 22 to 29 are what is left of the table at 1000 points; the offset
  // stays where it was put.
  EXPECT_EQ(table_->visibleRows(), rowRange(0, 22, 29));
}

TEST_F(TableViewTest, TapsSelectRowsAsTheModeAllows) {
  struct Case {
    const char* name;
    bool editing;
    bool multiple;
    bool duringEditing;
    Rows taps;
    std::vector<std::string> events;
    Rows selected;
  };
  // A single selection deselects the old row before it selects the new one. A second tap on the
  // same row selects it again, but with multiple selection it takes the row out. A refused row
  // changes nothing, so the earlier selection stays.
  const Case cases[] = {
      {"one at a time", false, false, false, {{0, 1}, {0, 2}}, {"select 1", "deselect 1", "select 2"}, {{0, 2}}},
      {"again on the same row", false, false, false, {{0, 1}, {0, 1}}, {"select 1", "select 1"}, {{0, 1}}},
      {"refused row", false, false, false, {{0, 1}, {0, 4}}, {"select 1"}, {{0, 1}}},
      {"several in edit mode", true, true, false, {{0, 1}, {0, 2}, {0, 1}, {0, 3}},
       {"select 1", "select 2", "deselect 1", "select 3"}, {{0, 2}, {0, 3}}},
      {"edit mode without selection", true, false, false, {{0, 1}}, {}, {}},
      {"edit mode with single selection", true, false, true, {{0, 1}, {0, 2}},
       {"select 1", "deselect 1", "select 2"}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    source_->sections = {numbered(6)};
    source_->refused = {0, 4};
    // Each case leaves edit mode first, then sets its flags and reloads, so neither mode nor
    // selection carries over from the case before.
    table_->setEditing(false, false);
    table_->setAllowsMultipleSelectionDuringEditing(c.multiple);
    table_->setAllowsSelectionDuringEditing(c.duringEditing);
    table_->reloadData();
    table_->setEditing(c.editing, false);
    // Cleared last, so calls made while setting up do not count as results of the taps.
    source_->events.clear();
    for (const IndexPath& row : c.taps) tapRow(row);
    EXPECT_EQ(source_->events, c.events) << c.name;
    EXPECT_EQ(table_->selectedRows(), c.selected) << c.name;
    for (const IndexPath& row : rowRange(0, 0, 5)) {
      // The six rows fit on screen, so each has a cell to compare. Checking the unselected ones as
      // well catches a mark left behind by a deselection.
      const bool selected = std::find(c.selected.begin(), c.selected.end(), row) != c.selected.end();
      EXPECT_EQ(table_->cellForRow(row)->isSelected(), selected) << c.name << " row " << row.row;
      EXPECT_FALSE(table_->cellForRow(row)->isHighlighted()) << c.name;
    }
  }
  // Leaving edit mode empties the selection.
  table_->setEditing(false, false);
  EXPECT_TRUE(table_->selectedRows().empty());
}

TEST_F(TableViewTest, ASwipeShowsTheDeleteButtonAndATapOnItCommits) {
  source_->sections = {{"a", "b", "c", "d"}};
  table_->reloadData();
  // Sideways over row 2 (y 88-132).
  touch(0, 250, 110, TouchPhase::Began);
  clock_->advance(0.02);
  // The finger goes 50 points to the left and 2 down in all, so the gesture counts as a swipe on
  // the row and not as a scroll.
  touch(0, 230, 111, TouchPhase::Moved);
  touch(0, 200, 112, TouchPhase::Moved);
  touch(0, 200, 112, TouchPhase::Ended);
  ASSERT_EQ(table_->rowShowingDeleteConfirmation(), (IndexPath{0, 2}));
  EXPECT_EQ(source_->events, (std::vector<std::string>{"begin editing 2"}));
  // The confirmation belongs to the row's cell, so the button is taken from there.
  auto button = table_->cellForRow({0, 2})->deleteButton();
  ASSERT_TRUE(button);
  EXPECT_EQ(table_->contentOffset().y, 0);

  // Converts the button's middle to window points, which is what the touch input expects.
  const Rect at = button->convertRectTo(button->bounds(), nullptr);
  tap(at.midX(), at.midY());
  // Editing of the row ends before the commit, so the delegate hears of it while the row still
  // exists.
  EXPECT_EQ(source_->events, (std::vector<std::string>{"begin editing 2", "end editing 2", "commit 2"}));
  // The table changes nothing by itself here: the commit call removes the text and then reports
  // the deletion back to the table.
  EXPECT_EQ(visibleTexts(), (Texts{"a", "b", "d"}));
  EXPECT_FALSE(table_->rowShowingDeleteConfirmation());
}

TEST_F(TableViewTest, ATouchElsewherePutsTheDeleteButtonAwayAndFixedRowsHaveNone) {
  source_->sections = {{"a", "b", "c", "d"}};
  table_->reloadData();
  touch(0, 250, 20, TouchPhase::Began);
  touch(0, 200, 20, TouchPhase::Moved);
  touch(0, 200, 20, TouchPhase::Ended);
  ASSERT_EQ(table_->rowShowingDeleteConfirmation(), (IndexPath{0, 0}));
  // The touch lands on another row while the button shows. It ends the editing of row 0 and is
  // used up by that, so no select event follows.
  tapRow({0, 3});
  EXPECT_EQ(source_->events, (std::vector<std::string>{"begin editing 0", "end editing 0"}));
  EXPECT_FALSE(table_->rowShowingDeleteConfirmation());
  EXPECT_TRUE(table_->selectedRows().empty());  // that tap only put the button away

  // The same swipe is repeated with canEditRow answering false, and now no button may come up.
  source_->editable = false;
  source_->events.clear();
  touch(0, 250, 20, TouchPhase::Began);
  touch(0, 200, 20, TouchPhase::Moved);
  touch(0, 200, 20, TouchPhase::Ended);
  EXPECT_FALSE(table_->rowShowingDeleteConfirmation());
  EXPECT_EQ(visibleTexts().size(), 4u);
}

TEST_F(TableViewTest, EditModeControlsDeleteInsertOrSelect) {
  struct Case {
    const char* name;
    TableViewEditingStyle style;
    bool multiple;
    TableViewCellEditingControl control;
    std::vector<std::string> events;  // after a tap on row 1's control (and on a delete button)
    Texts after;
    Rows selected;
  };
  using S = TableViewEditingStyle;
  using C = TableViewCellEditingControl;
  // Multiple selection shows a check control even though the style is kDelete. The delete control
  // asks for confirmation first, while the insert control commits on the first tap.
  const Case cases[] = {
      {"delete", S::kDelete, false, C::kDelete, {"commit 1"}, {"a", "c"}, {}},
      {"insert", S::kInsert, false, C::kInsert, {"insert 1"}, {"a", "new", "b", "c"}, {}},
      {"none", S::kNone, false, C::kNone, {}, {"a", "b", "c"}, {}},
      {"multiple selection", S::kDelete, true, C::kCheck, {"select 1"}, {"a", "b", "c"}, {{0, 1}}},
  };
  for (const Case& c : cases) {
    source_->sections = {{"a", "b", "c"}};
    // Set before edit mode starts, so the style is already in place when the table chooses the
    // controls.
    source_->editingStyle = c.style;
    table_->setEditing(false, false);
    table_->setAllowsMultipleSelectionDuringEditing(c.multiple);
    table_->reloadData();
    table_->setEditing(true, false);
    source_->events.clear();
    auto cell = table_->cellForRow({0, 1});
    EXPECT_EQ(cell->editingControl(), c.control) << c.name;
    EXPECT_EQ(cell->contentView()->frame().origin.x, TableViewCell::kEditingIndent) << c.name;
    // The control's middle, at the row's left.
    tap(TableViewCell::kEditingIndent / 2, 44 + 22);
    // The first tap brings up the delete button and this second one presses it. With the other
    // controls a single tap is the whole action.
    if (c.control == C::kDelete) {
      ASSERT_EQ(table_->rowShowingDeleteConfirmation(), (IndexPath{0, 1})) << c.name;
      auto button = cell->deleteButton();
      const Rect at = button->convertRectTo(button->bounds(), nullptr);
      tap(at.midX(), at.midY());
    }
    // The expected list for deletion is the commit alone: unlike a swipe, the control in edit mode
    // sends no begin or end editing events.
    EXPECT_EQ(source_->events, c.events) << c.name;
    EXPECT_EQ(visibleTexts(), c.after) << c.name;
    EXPECT_EQ(table_->selectedRows(), c.selected) << c.name;
  }
}

TEST_F(TableViewTest, SectionIndexGoesToTheTitlesSectionAtOnce) {
  source_->sections = {numbered(20, "a"), numbered(20, "b"), numbered(20, "c"), numbered(3, "d")};
  source_->headers = {"A", "B", "C", "D"};
  source_->indexTitles = {"A", "B", "C", "D"};
  table_->reloadData();
  auto index = table_->sectionIndexView();
  ASSERT_TRUE(index);
  // The index is 30 points wide at the right edge, 320 - 30 = 290, and as high as the table.
  EXPECT_EQ(index->frame(), Rect(290, 0, 30, 480));
  struct Case {
    int title;
    double offset;
  };
  // Sections are 22 + 20 x 44 = 902 high; the last one ends at 2860.
  const Case cases[] = {{1, 902}, {0, 0}, {2, 1804}, {3, 2860 - 480}};
  for (const Case& c : cases) {
    const Rect at = index->convertRectTo(index->bounds(), nullptr);
    touch(0, at.midX(), 120 * c.title + 60, TouchPhase::Began);  // four titles, 120 points each
    // Checked before the finger lifts, because the jump belongs to the touch-down and is not
    // animated.
    EXPECT_EQ(table_->contentOffset().y, c.offset) << c.title;
    touch(0, at.midX(), 120 * c.title + 60, TouchPhase::Ended);
    auto header = std::dynamic_pointer_cast<TableViewHeaderView>(table_->headerView(c.title == 3 ? 3 : c.title));
    // For the last title the offset stops short of its section, yet the header at 2706 lies within
    // 2380 to 2860 and so has a view.
    ASSERT_TRUE(header) << c.title;
    EXPECT_EQ(header->title(), source_->headers[c.title]);
  }
}

TEST_F(TableViewTest, PlainHeadersStayAtTheTopUntilTheNextSectionPushesThem) {
  // Sections of 22 + 20 x 44 = 902 points.
  source_->sections = {numbered(20, "a"), numbered(20, "b"), numbered(20, "c")};
  source_->headers = {"A", "B", "C"};
  table_->reloadData();
  struct Case {
    double offset;
    std::vector<int> sections;  // headers on screen
    double firstY;              // the first one's top
  };
  // At 890 the next header starts at 902, 12 points below the top. The pinned header is 22 high
  // and may not overlap it, so it is pushed up to 880. At 1500 the viewport reaches 1980, which
  // includes section 2's header at 1804.
  const Case cases[] = {
      {0, {0}, 0},
      {300, {0}, 300},           // pinned
      {890, {0, 1}, 902 - 22},   // pushed up by section 1's header
      {902, {1}, 902},
      {1500, {1, 2}, 1500},
  };
  for (const Case& c : cases) {
    table_->setContentOffset({0, c.offset});
    std::vector<int> shown;
    for (int s = 0; s < 3; ++s) {
      // The table returns null for a header that is off screen, so the loop collects the visible
      // ones in section order.
      if (table_->headerView(s)) shown.push_back(s);
    }
    EXPECT_EQ(shown, c.sections) << c.offset;
    EXPECT_EQ(table_->headerView(c.sections.front())->frame().origin.y, c.firstY) << c.offset;
  }
}

TEST_F(TableViewTest, GroupedTablesInsetTheirRowsAndSpaceTheirSections) {
  // A second table is needed because the style is fixed when the table is made. It gets no
  // delegate, so the titles must come through the data source.
  auto grouped = std::make_shared<TableView>(Rect(0, 0, 320, 480), TableViewStyle::kGrouped);
  root_->addSubview(grouped);
  source_->sections = {{"a", "b"}, {"c"}};
  source_->headers = {"First", ""};
  source_->footers = {"", "About"};
  grouped->setDataSource(source_);
  grouped->reloadData();
  // Rows are inset by 10 on both sides, 320 - 20 = 300. Section 0 has a gap of 10 and a header of
  // 36, so its rows start at 46 and end at 134. The next gap puts section 1's row at 144, since
  // its empty title takes no header space.
  EXPECT_EQ(grouped->cellForRow({0, 0})->frame(), Rect(10, 46, 300, 44));
  EXPECT_EQ(grouped->cellForRow({1, 0})->frame(), Rect(10, 144, 300, 44));
  EXPECT_EQ(grouped->headerView(0)->frame(), Rect(0, 10, 320, 36));
  EXPECT_FALSE(grouped->headerView(1));
  EXPECT_FALSE(grouped->footerView(0));
  auto footer = std::dynamic_pointer_cast<TableViewHeaderView>(grouped->footerView(1));
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->title(), "About");
  EXPECT_EQ(footer->frame(), Rect(0, 188, 320, 36));
  // The last row ends at 188 and the footer adds 36, with no further gap below it.
  EXPECT_EQ(grouped->contentSize().height, 224);
}

TEST_F(TableViewTest, ACellMayChangeTheFrameItIsGiven) {
  // Narrows itself by 300 points on each side, as a wide screen's form does.
  class NarrowCell : public TableViewCell {
   public:
    NarrowCell() : TableViewCell(TableViewCellStyle::kDefault, "narrow") {}
    void setFrame(const Rect& frame) override {
      // Passes the changed frame to the base class, so frame() returns the narrowed rectangle and
      // not the one the table gave.
      TableViewCell::setFrame({frame.origin.x + 300, frame.origin.y, frame.size.width - 600, frame.size.height});
    }
  };
  class NarrowSource : public TableViewDataSource {
   public:
    int numberOfRows(TableView&, int) override { return 2; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath&) override {
      return std::make_shared<NarrowCell>();
    }
  };
  auto wide = std::make_shared<TableView>(Rect(0, 0, 1024, 748), TableViewStyle::kGrouped);
  root_->addSubview(wide);
  // Held in a local for the whole test, since the table does not keep its data source alive.
  auto narrow = std::make_shared<NarrowSource>();
  wide->setDataSource(narrow);
  wide->reloadData();
  // The table gives x 10 and width 1024 - 20 = 1004, which the cell turns into 310 and 404. The y
  // is the gap of 10 plus one row of 44.
  EXPECT_EQ(wide->cellForRow({0, 1})->frame(), Rect(310, 54, 404, 44));
  // Again when the table's width changes.
  wide->setFrame({0, 0, 768, 1004});
  // The new width is 768 - 20 = 748, and 748 - 600 = 148. The table has to start from the row's
  // own rectangle: giving the cell its present frame back would shift and narrow it a second time.
  wide->layoutIfNeeded();
  EXPECT_EQ(wide->cellForRow({0, 1})->frame(), Rect(310, 54, 148, 44));
}

TEST_F(TableViewTest, PagingTableSettlesOnPages) {
  source_->sections = {numbered(100)};
  table_->setPagingEnabled(true);
  table_->reloadData();
  struct Case {
    double dy;
    int steps;
    double stepSeconds;
    double settled;
  };
  // Slow drags move 20 and 26 points a tenth of a second; fast ones 1500 points a second.
  const Case cases[] = {{-200, 10, 0.1, 0}, {-260, 10, 0.1, 480}, {-30, 2, 0.01, 960}, {40, 2, 0.01, 480}};
  // The cases run on from one another, so their order matters. A slow drag of 200 is under half of
  // the 480-point page and falls back to 0, while 260 is over half and goes to 480. The short fast
  // drags turn a page by speed alone, to 960 and back to 480.
  for (const Case& c : cases) {
    // Starts low for an upward drag and high for a downward one, so the finger stays inside the
    // window.
    const double y = c.dy < 0 ? 400 : 100;
    touch(0, 160, y, TouchPhase::Began);
    for (int i = 1; i <= c.steps; ++i) {
      clock_->advance(c.stepSeconds);
      touch(0, 160, y + c.dy * i / c.steps, TouchPhase::Moved);
    }
    touch(0, 160, y + c.dy, TouchPhase::Ended);
    // Gives the table time to glide from the lift point to the page it settles on.
    clock_->advance(1);
    EXPECT_NEAR(table_->contentOffset().y, c.settled, 1e-6) << c.dy;
    EXPECT_EQ(table_->visibleRows().front().row, static_cast<int>(c.settled / 44)) << c.dy;
  }
}

TEST_F(TableViewTest, ScrollToRowPutsItWhereAsked) {
  source_->sections = {numbered(100)};
  table_->reloadData();
  struct Case {
    IndexPath row;
    TableView::ScrollPosition position;
    double offset;
  };
  using P = TableView::ScrollPosition;
  // Row 50 spans 2200 to 2244, so centring it gives 2222 - 240 = 1982. The kNone case relies on
  // the one before it: at 1764 the viewport ends at 2244, just above row 51, and moving 44 points
  // brings that row in.
  const Case cases[] = {
      {{0, 50}, P::kTop, 2200},     {{0, 50}, P::kMiddle, 2200 + 22 - 240}, {{0, 50}, P::kBottom, 2244 - 480},
      {{0, 51}, P::kNone, 2244 - 480 + 44},  // just below: the least move
      {{0, 99}, P::kTop, 4400 - 480},        // not past the end
      {{0, 0}, P::kBottom, 0},               // not before the start
      {{0, 200}, P::kTop, 0},                // no such row: stays
  };
  for (const Case& c : cases) {
    table_->scrollToRow(c.row, c.position, false);
    EXPECT_EQ(table_->contentOffset().y, c.offset) << c.row.row << " " << static_cast<int>(c.position);
  }
}

TEST_F(TableViewTest, DumpPropertiesTellTheRowsOnScreenAndTheSelection) {
  source_->sections = {numbered(3), numbered(20)};
  table_->reloadData();
  table_->selectRow({1, 2}, false);
  std::string rows, selected;
  for (const auto& p : table_->properties()) {
    if (p.first == "visibleRows") rows = p.second;
    if (p.first == "selectedRows") selected = p.second;
  }
  // With no headers, section 1 starts at 3 x 44 = 132. The 348 points left show seven full rows
  // and part of an eighth, rows 0 to 7. Each section is written as one range.
  EXPECT_EQ(rows, "0.0-0.2 1.0-1.7");
  EXPECT_EQ(selected, "1.2");
}

TEST_F(TableViewTest, AFreedDataSourceLeavesAnEmptyTable) {
  source_->sections = {numbered(100)};
  table_->reloadData();
  // Drops the test's pointer, which frees the object because the table holds neither its data
  // source nor its delegate alive.
  source_.reset();
  platform::Log::Capture log;
  table_->setContentOffset({0, 1000});  // rows to configure, and no one to ask
  EXPECT_TRUE(table_->visibleRows().empty());
  // The old height must not survive either: a table that has no one to ask counts as having no
  // rows.
  EXPECT_EQ(table_->contentSize().height, 0);
  table_->reloadData();
  EXPECT_TRUE(table_->visibleRows().empty());
}

TEST_F(TableViewTest, AFreedTableIsNotCalledBack) {
  source_->sections = {numbered(100)};
  table_->reloadData();
  table_->setContentOffset({0, 2000}, true);
  // Stops partway through the animated scroll, so the table is freed while it still has work
  // pending on the clock.
  clock_->advance(0.1);
  auto cell = table_->cellForRow(table_->visibleRows().front());
  // The parent view and the fixture both hold the table, so both have to let go. If the running
  // animation or the cell kept here owned it too, the check on the weak pointer would fail.
  table_->removeFromSuperview();
  std::weak_ptr<TableView> gone = table_;
  table_.reset();
  EXPECT_TRUE(gone.expired());
  source_->events.clear();
  // The animation would have gone on during this second. The delegate is still alive and would
  // record a scroll event if anything still called it.
  clock_->advance(1);
  EXPECT_TRUE(source_->events.empty());
  // A cell kept past its table is a plain view.
  cell->setSelected(true, false);
  EXPECT_TRUE(cell->isSelected());
}

}  // namespace
}  // namespace table_view_test
}  // namespace platform
