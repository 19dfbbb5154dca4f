/*
 * The constructor turns row, header and footer heights into running positions in one pass, and
 * every query reads those positions without changing them. Single lookups check their indices
 * first and answer 0 for a place the table lacks. Range queries search for the first section and
 * row by bisection, then walk down until the range ends.
 */
#include "platform/ui/TableViewLayout.h"

#include <algorithm>

namespace platform {

namespace {

// The comparison also turns NaN into 0, so positions never decrease and the searches below can
// rely on sorted data.
double nonNegative(double value) { return value > 0 ? value : 0; }

}  // namespace

TableViewLayout::TableViewLayout(std::vector<Section> sections, double sectionGap) {
  sections_.reserve(sections.size());
  double y = 0;
  for (Section& in : sections) {
    Placed placed;
    placed.top = y;
    y += nonNegative(sectionGap);
    placed.header = nonNegative(in.header);
    y += placed.header;
    placed.rowsTop = y;
    placed.rowTops.reserve(in.rows.size() + 1);
    for (double row : in.rows) {
      placed.rowTops.push_back(y);
      y += nonNegative(row);
    }
    // The end of the rows is stored even for an empty section, so rowHeight can read row + 1 and
    // footerTop can call back(). With gap 10, header 20 and two rows of 44, rowTops is 30, 74,
    // 118.
    placed.rowTops.push_back(y);
    placed.footer = nonNegative(in.footer);
    y += placed.footer;
    sections_.push_back(std::move(placed));
  }
  height_ = y;
}

int TableViewLayout::rowCount(int section) const {
  if (section < 0 || section >= sectionCount()) return 0;
  return static_cast<int>(sections_[section].rowTops.size()) - 1;
}

bool TableViewLayout::contains(const IndexPath& path) const {
  return path.row >= 0 && path.row < rowCount(path.section);
}

double TableViewLayout::rowTop(const IndexPath& path) const {
  return contains(path) ? sections_[path.section].rowTops[path.row] : 0;
}

double TableViewLayout::rowHeight(const IndexPath& path) const {
  if (!contains(path)) return 0;
  const std::vector<double>& tops = sections_[path.section].rowTops;
  return tops[path.row + 1] - tops[path.row];
}

double TableViewLayout::headerTop(int section) const {
  if (section < 0 || section >= sectionCount()) return 0;
  return sections_[section].rowsTop - sections_[section].header;
}

double TableViewLayout::sectionRowsTop(int section) const {
  if (section < 0 || section >= sectionCount()) return 0;
  return sections_[section].rowsTop;
}

double TableViewLayout::footerTop(int section) const {
  if (section < 0 || section >= sectionCount()) return 0;
  return sections_[section].rowTops.back();
}

double TableViewLayout::sectionEnd(int section) const {
  if (section < 0 || section >= sectionCount()) return 0;
  return sections_[section].rowTops.back() + sections_[section].footer;
}

std::vector<IndexPath> TableViewLayout::rowsIn(double top, double bottom) const {
  std::vector<IndexPath> rows;
  if (!(bottom > top)) return rows;
  // The last section starting at or above `top` is the first that can overlap.
  auto first = std::upper_bound(sections_.begin(), sections_.end(), top,
                                [](double y, const Placed& s) { return y < s.top; });
  // Among sections sharing a top this picks the last; the earlier ones have no height.
  if (first != sections_.begin()) --first;
  for (auto s = first; s != sections_.end() && s->top < bottom; ++s) {
    const std::vector<double>& tops = s->rowTops;
    const int count = static_cast<int>(tops.size()) - 1;
    // First row whose end lies below `top`.
    int row = static_cast<int>(std::upper_bound(tops.begin() + 1, tops.end(), top) - tops.begin()) - 1;
    // The search skips rows ending exactly at `top`: with tops 30, 74, 118 and `top` 74 it starts
    // at row 1. Past the last row it yields `count`, so nothing is added.
    for (; row < count && tops[row] < bottom; ++row) {
      if (tops[row + 1] > tops[row]) rows.push_back({static_cast<int>(s - sections_.begin()), row});
    }
  }
  return rows;
}

bool TableViewLayout::rowAt(double y, IndexPath* path) const {
  // A sliver below y makes a shared edge belong to the lower row.
  std::vector<IndexPath> rows = rowsIn(y, y + 1e-9);
  if (rows.empty()) return false;
  *path = rows.front();
  return true;
}

}  // namespace platform
