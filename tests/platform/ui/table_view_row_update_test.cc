/*
 * Checks a batch of row deletions and insertions against the row counts around it, and maps old
 * row positions to new ones. Deleted rows are numbered as before the batch, inserted rows as after
 * it. A batch is consistent when its rows exist, none repeats, and the counts add up.
 */
#include "platform/ui/TableViewRowUpdate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace platform {
namespace {

TEST(TableViewRowUpdateTest, ChecksTheBatchAgainstTheCountsAfterIt) {
  struct Case {
    const char* name;
    std::vector<int> before;
    std::vector<IndexPath> deleted;
    std::vector<IndexPath> inserted;
    std::vector<int> after;
    bool consistent;
  };
  // In the delete-and-insert case 3 - 2 + 1 = 2 matches. An insertion at row 3 fails when the
  // section holds 3 rows afterwards, since the last valid row is 2.
  const Case cases[] = {
      {"nothing", {3, 2}, {}, {}, {3, 2}, true},
      {"count changed without a batch", {3, 2}, {}, {}, {4, 2}, false},
      {"delete one", {3, 2}, {{0, 1}}, {}, {2, 2}, true},
      {"delete one, count unchanged", {3, 2}, {{0, 1}}, {}, {3, 2}, false},
      {"insert at the end", {3, 2}, {}, {{1, 2}}, {3, 3}, true},
      {"insert past the end", {3, 2}, {}, {{1, 3}}, {3, 3}, false},
      {"delete and insert", {3, 2}, {{0, 0}, {0, 2}}, {{0, 0}}, {2, 2}, true},
      {"delete a row that was not there", {3, 2}, {{1, 2}}, {}, {3, 1}, false},
      {"same row twice", {3, 2}, {{0, 1}, {0, 1}}, {}, {1, 2}, false},
      {"section that does not exist", {3, 2}, {}, {{2, 0}}, {3, 2, 1}, false},
      {"sections added", {3}, {}, {}, {3, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableViewRowUpdate(c.before, c.deleted, c.inserted).consistentWith(c.after), c.consistent) << c.name;
  }
}

TEST(TableViewRowUpdateTest, SurvivingRowsMovePastDeletionsAndInsertions) {
  // Section 0 had rows 0..5; rows 1 and 4 go, rows 0 and 3 are new.
  const TableViewRowUpdate update({6, 2}, {{0, 1}, {0, 4}}, {{0, 0}, {0, 3}});
  ASSERT_TRUE(update.consistentWith({6, 2}));
  struct Case {
    IndexPath before;
    std::optional<IndexPath> after;
  };
  // Old row 3 drops to 2 because row 1 went, moves to 3 for the new row 0, and then to 4 because 3
  // is itself a new row. Deleted rows and rows that never existed map to nothing.
  const Case cases[] = {
      {{0, 0}, IndexPath{0, 1}}, {{0, 1}, std::nullopt},    {{0, 2}, IndexPath{0, 2}},
      {{0, 3}, IndexPath{0, 4}}, {{0, 4}, std::nullopt},    {{0, 5}, IndexPath{0, 5}},
      {{1, 1}, IndexPath{1, 1}}, {{0, 6}, std::nullopt},    {{2, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update.map(c.before), c.after) << c.before.section << "/" << c.before.row;
  }
}

}  // namespace
}  // namespace platform
