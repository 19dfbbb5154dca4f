#pragma once

#include <optional>
#include <vector>

#include "platform/ui/IndexPath.h"

namespace platform {

// One batch of row deletions and insertions on a table: deleted rows are
// named by where they were before the batch, inserted rows by where they
// are after it. It checks the batch against the data source's counts and
// tells where each surviving row moved, so that a table keeps its cells
// and selection across the change.
//
// Invariants: duplicates and rows outside the sections named by the counts
// make the batch inconsistent; a consistent batch maps every row that was
// not deleted to a distinct row that was not inserted.
class TableViewRowUpdate {
 public:
  TableViewRowUpdate(std::vector<int> countsBefore, std::vector<IndexPath> deleted,
                     std::vector<IndexPath> inserted);

  // Whether the data source's counts after the change are the counts before
  // it, less the deletions and plus the insertions, section by section.
  bool consistentWith(const std::vector<int>& countsAfter) const;
  // Where a row of before the batch is now; nothing when it was deleted or
  // did not exist.
  std::optional<IndexPath> map(const IndexPath& before) const;

 private:
  std::vector<int> before_;
  std::vector<std::vector<int>> deleted_;   // per section, ascending
  std::vector<std::vector<int>> inserted_;  // per section, ascending
  bool wellFormed_ = true;
};

}  // namespace platform
