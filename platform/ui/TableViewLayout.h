#pragma once

#include <cstddef>
#include <vector>

#include "platform/ui/IndexPath.h"

namespace platform {

// Where a table's sections, headers, rows and footers lie along its height,
// from the heights its data source gave. It answers which rows overlap a
// stretch of the table (the viewport) without visiting the others: a search
// over the sections' and rows' start positions.
//
// Invariants: every position and height is at least 0 (a negative height
// counts as 0); a section's pieces follow one another without gaps, in the
// order leading gap, header, rows, footer; sections follow one another.
class TableViewLayout {
 public:
  struct Section {
    double header = 0;  // height of the section's header
    double footer = 0;  // height of its footer
    std::vector<double> rows;  // height of each row
  };

  TableViewLayout() = default;
  // `sectionGap` is the space above every section (grouped tables).
  TableViewLayout(std::vector<Section> sections, double sectionGap);

  int sectionCount() const { return static_cast<int>(sections_.size()); }
  int rowCount(int section) const;
  bool contains(const IndexPath& path) const;
  double contentHeight() const { return height_; }

  // Top and height of a row (0, 0 when the table has no such row).
  double rowTop(const IndexPath& path) const;
  double rowHeight(const IndexPath& path) const;
  // Top of a section's header and of its first row.
  double headerTop(int section) const;
  double sectionRowsTop(int section) const;
  // Top of a section's footer (the end of its rows).
  double footerTop(int section) const;
  // Where a section ends: below its footer.
  double sectionEnd(int section) const;

  // The rows overlapping [top, bottom), in table order; rows of no height
  // never overlap anything.
  std::vector<IndexPath> rowsIn(double top, double bottom) const;
  // The row at a height, if one covers it.
  bool rowAt(double y, IndexPath* path) const;

 private:
  struct Placed {
    double top = 0;     // leading gap starts here
    double header = 0;
    double rowsTop = 0;
    double footer = 0;
    std::vector<double> rowTops;  // one per row, then the rows' end
  };
  std::vector<Placed> sections_;
  double height_ = 0;
};

}  // namespace platform
