/*
 * The constructor sorts deletions and insertions by section and records in wellFormed_ whether
 * they can be used at all. Both queries test that flag before they index the per-section lists.
 * Insertions are bounded only in consistentWith, because their limit is the count after the batch.
 */
#include "platform/ui/TableViewRowUpdate.h"

#include <algorithm>

namespace platform {

namespace {

// Sorts each section's rows; false when a row repeats or lies outside the
// sections.
bool collect(const std::vector<IndexPath>& paths, std::size_t sections,
             std::vector<std::vector<int>>* out) {
  out->assign(sections, {});
  for (const IndexPath& path : paths) {
    if (path.section < 0 || static_cast<std::size_t>(path.section) >= sections || path.row < 0) return false;
    (*out)[path.section].push_back(path.row);
  }
  for (std::vector<int>& rows : *out) {
    std::sort(rows.begin(), rows.end());
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) return false;
  }
  return true;
}

}  // namespace

TableViewRowUpdate::TableViewRowUpdate(std::vector<int> countsBefore, std::vector<IndexPath> deleted,
                                       std::vector<IndexPath> inserted)
    : before_(std::move(countsBefore)) {
  // When the deletions fail, inserted_ stays empty; the flag keeps it from being indexed.
  wellFormed_ = collect(deleted, before_.size(), &deleted_) && collect(inserted, before_.size(), &inserted_);
  for (std::size_t s = 0; wellFormed_ && s < before_.size(); ++s) {
    // The rows are ascending, so checking the last one covers them all.
    if (!deleted_[s].empty() && deleted_[s].back() >= before_[s]) wellFormed_ = false;
  }
}

bool TableViewRowUpdate::consistentWith(const std::vector<int>& countsAfter) const {
  if (!wellFormed_ || countsAfter.size() != before_.size()) return false;
  for (std::size_t s = 0; s < before_.size(); ++s) {
    const int expected = before_[s] - static_cast<int>(deleted_[s].size()) + static_cast<int>(inserted_[s].size());
    if (countsAfter[s] != expected) return false;
    // An inserted row must lie inside the section as it is afterwards.
    if (!inserted_[s].empty() && inserted_[s].back() >= expected) return false;
  }
  return true;
}

std::optional<IndexPath> TableViewRowUpdate::map(const IndexPath& before) const {
  if (!wellFormed_ || before.section < 0 || static_cast<std::size_t>(before.section) >= before_.size() ||
      before.row < 0 || before.row >= before_[before.section]) {
    return std::nullopt;
  }
  const std::vector<int>& deleted = deleted_[before.section];
  if (std::binary_search(deleted.begin(), deleted.end(), before.row)) return std::nullopt;
  // Subtracts the deletions above the row, then replays insertions in ascending order, since each
  // shift decides whether the next applies. With row 1 deleted and rows 0 and 3 inserted, old row
  // 3 becomes 2, then 3, then 4.
  int row = before.row - static_cast<int>(std::lower_bound(deleted.begin(), deleted.end(), before.row) - deleted.begin());
  // Each insertion at or above the row's place so far pushes it down one.
  for (int inserted : inserted_[before.section]) {
    if (inserted <= row) ++row;
  }
  return IndexPath{before.section, row};
}

}  // namespace platform
