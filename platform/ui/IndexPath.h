#pragma once

#include <tuple>

namespace platform {

// A row of a table: its section and its row inside that section. Ordered by
// section, then row, the order in which a table lays its rows out.
struct IndexPath {
  int section = 0;
  int row = 0;

  friend bool operator==(const IndexPath& a, const IndexPath& b) {
    return a.section == b.section && a.row == b.row;
  }
  friend bool operator!=(const IndexPath& a, const IndexPath& b) { return !(a == b); }
  friend bool operator<(const IndexPath& a, const IndexPath& b) {
    return std::tie(a.section, a.row) < std::tie(b.section, b.row);
  }
};

}  // namespace platform
