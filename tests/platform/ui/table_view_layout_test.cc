/*
 * Checks the arithmetic that places a table's sections and finds the rows inside a vertical range.
 * Each section is given as header height, footer height and row heights, and one gap height goes
 * in front of every section. Expected tops are running sums of these parts. Ranges leave out their
 * bottom edge, and rows without height are not returned.
 */
#include "platform/ui/TableViewLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::vector<double> uniform(int count, double height) { return std::vector<double>(count, height); }

TEST(TableViewLayoutTest, RowsInAViewportOfAPlainTable) {
  const TableViewLayout layout({{0, 0, uniform(1000, 44)}}, 0);
  struct Case {
    double top;
    double height;
    int first;
    int last;
  };
  const Case cases[] = {
      {0, 480, 0, 10},      // row 10 spans 440..484
      {440, 480, 10, 20},   // after a 440-point scroll
      {1, 480, 0, 10},
      {4, 480, 0, 10},      // row 11 starts at 484
      {5, 480, 0, 11},
      {43999 - 480, 480, 989, 999},
      {43560, 480, 990, 999},
  };
  // Ranges exclude their bottom. From 4 the viewport ends at 484, where row 11 starts, so row 10
  // is the last; from 5 it ends at 485 and row 11 joins.
  for (const Case& c : cases) {
    std::vector<IndexPath> rows = layout.rowsIn(c.top, c.top + c.height);
    ASSERT_FALSE(rows.empty()) << c.top;
    EXPECT_EQ(rows.front(), (IndexPath{0, c.first})) << c.top;
    EXPECT_EQ(rows.back(), (IndexPath{0, c.last})) << c.top;
    EXPECT_EQ(static_cast<int>(rows.size()), c.last - c.first + 1) << c.top;
  }
  EXPECT_EQ(layout.contentHeight(), 44000);
  EXPECT_TRUE(layout.rowsIn(44000, 44480).empty());
  // A range of no height holds no rows, even though 100 lies inside row 2.
  EXPECT_TRUE(layout.rowsIn(100, 100).empty());
}

TEST(TableViewLayoutTest, SectionsHeadersFootersAndGapsFollowOneAnother) {
  // Section 0: gap 10, header 20, rows 30 and 0 and 50, footer 5.
  // Section 1: gap 10, header 0, no rows, footer 7. Section 2: gap 10, one row of 40.
  const TableViewLayout layout({{20, 5, {30, 0, 50}}, {0, 7, {}}, {0, 0, {40}}}, 10);
  EXPECT_EQ(layout.headerTop(0), 10);
  EXPECT_EQ(layout.rowTop({0, 0}), 30);
  EXPECT_EQ(layout.rowTop({0, 2}), 60);
  EXPECT_EQ(layout.rowHeight({0, 2}), 50);
  // Section 0 ends at 10 + 20 + 30 + 0 + 50 + 5 = 115, and the next gap brings the rows to 125.
  // Section 1 ends at 132 after its footer, so section 2's row starts at 142.
  EXPECT_EQ(layout.sectionRowsTop(1), 125);
  EXPECT_EQ(layout.rowTop({2, 0}), 142);
  EXPECT_EQ(layout.contentHeight(), 182);
  EXPECT_EQ(layout.rowCount(1), 0);
  EXPECT_FALSE(layout.contains({1, 0}));
  EXPECT_FALSE(layout.contains({3, 0}));
  EXPECT_FALSE(layout.contains({0, -1}));

  struct Case {
    double top;
    double bottom;
    std::vector<IndexPath> rows;
  };
  const Case cases[] = {
      {0, 30, {}},                          // gap and header only
      {0, 31, {{0, 0}}},
      {59, 61, {{0, 0}, {0, 2}}},           // the row of no height is never on screen
      {100, 150, {{0, 2}, {2, 0}}},         // across an empty section
      {111, 142, {}},                       // footer, gaps, empty section
      {181, 500, {{2, 0}}},
      {-50, 31, {{0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.rowsIn(c.top, c.bottom), c.rows) << c.top << ".." << c.bottom;
  }
  IndexPath at;
  // Row 1 has no height and also starts at 60, but the row that covers the point is row 2. The
  // second lookup, at 20, falls in the header and fails.
  ASSERT_TRUE(layout.rowAt(60, &at));
  EXPECT_EQ(at, (IndexPath{0, 2}));
  EXPECT_FALSE(layout.rowAt(20, &at));
}

TEST(TableViewLayoutTest, NegativeHeightsCountAsNothing) {
  const TableViewLayout layout({{-5, -5, {-10, 20}}}, -3);
  // The gap, header, footer and first row are all negative and count as 0, so row 1 starts at 0
  // and its 20 points are the whole content.
  EXPECT_EQ(layout.rowTop({0, 1}), 0);
  EXPECT_EQ(layout.contentHeight(), 20);
  EXPECT_EQ(layout.rowsIn(0, 100), (std::vector<IndexPath>{{0, 1}}));
}

}  // namespace
}  // namespace platform
