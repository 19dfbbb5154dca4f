/*
 * Shows a long list by keeping cells just for the rows inside the viewport. The source's counts
 * and the measured heights make layout_; updateVisible compares the rows it finds within bounds
 * with visible_, recycles those that left and configures those that came, after loads, row
 * updates, layouts and offset changes. Counts are read again before new rows are asked for or an
 * update is applied, and a mismatch ends in a full reload. Selection, highlight and delete
 * confirmation are kept by index path, not by cell, so they must be renumbered when rows move.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/Log.h"
#include "platform/ui/TableViewHeaderView.h"
#include "platform/ui/TableViewRowUpdate.h"
#include "platform/ui/Touch.h"

namespace platform {

// The column of index titles down the table's right side; a touch on it
// goes to the title's section at once.
class TableView::IndexView : public View {
 public:
  explicit IndexView(std::weak_ptr<TableView> table) : table_(std::move(table)) {}
  std::string kind() const override { return "TableIndex"; }
  std::vector<std::pair<std::string, std::string>> properties() const override {
    auto props = View::properties();
    std::string titles;
    for (const std::string& t : titles_) titles += (titles.empty() ? "" : " ") + t;
    props.emplace_back("titles", titles);
    return props;
  }
  // One title a line: a title may hold spaces.
  std::vector<std::pair<std::string, std::string>> appearance() const override {
    std::string lines;
    for (std::size_t i = 0; i < titles_.size(); ++i) lines += (i ? "\n" : "") + titles_[i];
    return {{"titles", lines}};
  }
  void setTitles(std::vector<std::string> titles) {
    titles_ = std::move(titles);
    markChanged(ViewChangeContent);
  }
  void touchesBegan(const TouchSet& touches) override { choose(touches); }
  void touchesMoved(const TouchSet& touches) override { choose(touches); }
  void touchesEnded(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}

 private:
  void choose(const TouchSet& touches) {
    auto table = table_.lock();
    if (!table || touches.empty() || titles_.empty()) return;
    const double height = bounds().size.height;
    if (height <= 0) return;
    const double y = touches.front()->locationInView(this).y;
    const int count = static_cast<int>(titles_.size());
    // The height is shared evenly and a finger past either end gets the nearest title: five titles
    // in 200 points take 40 each, so y 95 gives index 2, y -10 gives 0 and y 200 gives 4 instead
    // of 5.
    const int index = std::min(count - 1, std::max(0, static_cast<int>(std::floor(y / (height / count)))));
    table->goToSectionIndex(index);
  }

  std::weak_ptr<TableView> table_;
  std::vector<std::string> titles_;
};

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
  setAlwaysBounceVertical(true);
  setBackgroundColor(style == TableViewStyle::kGrouped ? Color::lightGray() : Color::white());
}

TableView::~TableView() = default;

namespace {

// "0.3" for row 3 of section 0; runs of neighbours as "0.0-0.10".
std::string describeRows(const std::vector<IndexPath>& rows) {
  // Rows 0.0, 0.1, 0.2 and 1.0 give "0.0-0.2 1.0". A run needs ascending neighbours in one
  // section, so rows selected in the order 3, 2 are written separately.
  std::string out;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1].section == rows[i].section && rows[j + 1].row == rows[j].row + 1) ++j;
    if (!out.empty()) out += " ";
    out += std::to_string(rows[i].section) + "." + std::to_string(rows[i].row);
    if (j > i) out += "-" + std::to_string(rows[j].section) + "." + std::to_string(rows[j].row);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TableView::properties() const {
  auto props = ScrollView::properties();
  if (style_ == TableViewStyle::kGrouped) props.emplace_back("style", "grouped");
  props.emplace_back("visibleRows", describeRows(visibleRows()));
  if (!selected_.empty()) props.emplace_back("selectedRows", describeRows(selected_));
  if (editing_) props.emplace_back("editing", "yes");
  if (confirming_) props.emplace_back("deleteConfirmation", describeRows({*confirming_}));
  return props;
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
  tableDelegate_ = delegate;
  std::weak_ptr<ScrollViewDelegate> scroll;
  // The table keeps its own typed pointer and hands the base the same object as a scroll delegate;
  // an expired or empty delegate clears the base's too.
  if (auto d = delegate.lock()) scroll = std::shared_ptr<ScrollViewDelegate>(d);
  ScrollView::setDelegate(scroll);
}

// Counts and heights.

std::vector<int> TableView::readCounts() {
  std::vector<int> counts;
  auto src = source();
  if (!src) return counts;
  const int sections = std::max(0, src->numberOfSections(*this));
  counts.reserve(sections);
  for (int s = 0; s < sections; ++s) counts.push_back(std::max(0, src->numberOfRows(*this, s)));
  return counts;
}

TableViewLayout TableView::measure(const std::vector<int>& counts) {
  auto src = source();
  auto del = tableDelegate();
  const bool grouped = style_ == TableViewStyle::kGrouped;
  const double titleHeight = grouped ? kGroupedTitleHeight : kPlainTitleHeight;
  std::vector<TableViewLayout::Section> sections(counts.size());
  for (std::size_t s = 0; s < counts.size(); ++s) {
    const int section = static_cast<int>(s);
    TableViewLayout::Section& out = sections[s];
    // A negative height from the delegate means it has none to give: the section then gets the
    // title height if it has a title or a view, else 0. A delegate's own 0 stands and leaves no
    // header, even with a title.
    out.header = del ? del->heightForHeader(*this, section) : -1;
    if (out.header < 0) {
      const bool titled = (src && !src->titleForHeader(*this, section).empty()) ||
                          (del && del->viewForHeader(*this, section));
      out.header = titled ? titleHeight : 0;
    }
    out.footer = del ? del->heightForFooter(*this, section) : -1;
    if (out.footer < 0) {
      const bool titled = (src && !src->titleForFooter(*this, section).empty()) ||
                          (del && del->viewForFooter(*this, section));
      out.footer = titled ? titleHeight : 0;
    }
    // Each row starts at rowHeight_ and a non-negative answer replaces it. With a delegate this
    // asks for the rows off screen too, so a measure costs one call for each row in the table.
    out.rows.resize(counts[s], rowHeight_);
    if (del) {
      for (int r = 0; r < counts[s]; ++r) {
        const double h = del->heightForRow(*this, {section, r});
        if (h >= 0) out.rows[r] = h;
      }
    }
  }
  return TableViewLayout(std::move(sections), grouped ? kGroupedSectionGap : 0);
}

void TableView::relayout(const std::vector<int>& counts) {
  // Replaced together with layout_, since later checks compare fresh counts with counts_ to tell
  // whether layout_ still fits the source.
  counts_ = counts;
  layout_ = measure(counts);
  setContentSize({bounds().size.width, layout_.contentHeight()});
}

// Loading.

void TableView::reloadData() {
  // Source and delegate calls below may release the table's last other owner; this holds it until
  // the method returns. It also means that the table must be owned by a shared_ptr.
  auto keep = shared_from_this();
  // Set before any callback, so a layout caused by one does not start the first load again through
  // layoutSubviews.
  loaded_ = true;
  hideDeleteConfirmation();
  setHighlightedRow(std::nullopt);
  // The old cells reach the pool before updateVisible runs, so the source can dequeue them for the
  // new rows.
  for (auto& kv : visible_) recycle(kv.second);
  visible_.clear();
  for (auto* views : {&headers_, &footers_}) {
    for (auto& kv : *views) kv.second->removeFromSuperview();
    views->clear();
  }
  // As on the platform, a reload forgets the selection (the delegate is not told).
  selected_.clear();
  relayout(readCounts());
  auto src = source();
  indexTitles_ = src ? src->sectionIndexTitles(*this) : std::vector<std::string>{};
  if (!indexTitles_.empty() && !indexView_) {
    indexView_ = std::make_shared<IndexView>(std::static_pointer_cast<TableView>(keep));
  }
  if (indexView_) {
    indexView_->setTitles(indexTitles_);
    if (indexTitles_.empty()) {
      indexView_->removeFromSuperview();
    } else {
      addSubview(indexView_);
    }
  }
  laidOutWidth_ = bounds().size.width;
  updateVisible();
}

void TableView::reloadAfterMismatch(const char* what, const std::vector<int>& counts) {
  std::string before, after;
  for (int c : counts_) before += (before.empty() ? "" : ",") + std::to_string(c);
  for (int c : counts) after += (after.empty() ? "" : ",") + std::to_string(c);
  Log::write(std::string("TableView: ") + what + " does not match the rows (before " + before + ", now " + after +
             "); reloading");
  reloadData();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows) {
  if (!loaded_) return;
  auto keep = shared_from_this();
  // The counts must be unchanged, since the layout is measured anew under the same index paths.
  // Rows that are off screen need nothing more than the new heights: their cells are asked for
  // when they scroll in.
  const std::vector<int> counts = readCounts();
  if (counts != counts_) {
    reloadAfterMismatch("reloading rows", counts);
    return;
  }
  relayout(counts);
  for (const IndexPath& row : rows) {
    auto it = visible_.find(row);
    if (it == visible_.end()) continue;
    // Must come before the erase, because hiding finds the cell through visible_.
    if (confirming_ == row) hideDeleteConfirmation();
    recycle(it->second);
    visible_.erase(it);
  }
  for (auto& kv : visible_) {
    kv.second->setFrame(cellFrame(kv.first));
    kv.second->layoutIfNeeded();
  }
  updateVisible();
}

void TableView::insertRows(const std::vector<IndexPath>& rows) { applyBatch({}, rows, "inserting rows"); }

void TableView::deleteRows(const std::vector<IndexPath>& rows) { applyBatch(rows, {}, "deleting rows"); }

void TableView::applyBatch(const std::vector<IndexPath>& deleted, const std::vector<IndexPath>& inserted,
                           const char* what) {
  if (!loaded_) return;
  auto keep = shared_from_this();
  const std::vector<int> counts = readCounts();
  // map takes a path from before the update to its path after it, and gives nothing for a deleted
  // row.
  const TableViewRowUpdate update(counts_, deleted, inserted);
  if (!update.consistentWith(counts)) {
    reloadAfterMismatch(what, counts);
    return;
  }
  // Done while visible_ still has the old paths, so the button's cell can be found and the
  // delegate hears the old row.
  if (confirming_ && !update.map(*confirming_)) hideDeleteConfirmation();
  // Cells, selection and marks follow their rows; deleted rows' cells go.
  std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
  for (auto& kv : visible_) {
    if (auto to = update.map(kv.first)) {
      moved[*to] = kv.second;
    } else {
      recycle(kv.second);
    }
  }
  visible_.swap(moved);
  std::vector<IndexPath> kept;
  for (const IndexPath& p : selected_) {
    if (auto to = update.map(p)) kept.push_back(*to);
  }
  selected_.swap(kept);
  if (confirming_) confirming_ = update.map(*confirming_);
  if (highlighted_) highlighted_ = update.map(*highlighted_);
  relayout(counts);
  for (auto& kv : visible_) {
    kv.second->setFrame(cellFrame(kv.first));
    kv.second->layoutIfNeeded();
  }
  // The content may now end above the offset.
  const Point offset = contentOffset();
  const double maxY = axisY().maxOffset();
  // With a view of 400, content shrinking from 1000 to 700 lowers the largest offset from 600 to
  // 300, so an offset of 500 moves to 300. That move reaches updateVisible through
  // contentOffsetDidChange; otherwise it is called here.
  if (offset.y > maxY) {
    setContentOffset({offset.x, maxY});
  } else {
    updateVisible();
  }
}

// The viewport.

Rect TableView::cellFrame(const IndexPath& row) const {
  const double width = bounds().size.width;
  // Grouped cells are inset on both sides, while rectForRow and rowAt cover the full width, so a
  // touch in the margin still finds the row.
  const double inset = style_ == TableViewStyle::kGrouped ? kGroupedInset : 0;
  return Rect(inset, layout_.rowTop(row), std::max(0.0, width - 2 * inset), layout_.rowHeight(row));
}

Rect TableView::rectForRow(const IndexPath& row) const {
  if (!layout_.contains(row)) return Rect();
  return Rect(0, layout_.rowTop(row), bounds().size.width, layout_.rowHeight(row));
}

std::optional<IndexPath> TableView::rowAt(Point point) const {
  IndexPath row;
  if (point.x < 0 || point.x >= bounds().size.width || !layout_.rowAt(point.y, &row)) return std::nullopt;
  return row;
}

void TableView::contentOffsetDidChange() {
  // A drag puts the delete button away; an offset set from code leaves it up as long as its row
  // stays in view.
  if (confirming_ && isDragging()) hideDeleteConfirmation();
  updateVisible();
}

void TableView::layoutSubviews() {
  ScrollView::layoutSubviews();
  if (!loaded_) {
    reloadData();
    return;
  }
  // A new width renews the content size and the frames but keeps layout_: heights are not asked
  // for again until a reload or a row update.
  if (bounds().size.width != laidOutWidth_) {
    laidOutWidth_ = bounds().size.width;
    setContentSize({laidOutWidth_, layout_.contentHeight()});
    for (auto& kv : visible_) kv.second->setFrame(cellFrame(kv.first));
  }
  updateVisible();
}

void TableView::updateVisible() {
  if (!loaded_) return;
  auto keep = shared_from_this();
  const Rect view = bounds();
  const double top = view.minY(), bottom = view.maxY();
  const std::vector<IndexPath> rows = layout_.rowsIn(top, bottom);
  const std::set<IndexPath> wanted(rows.begin(), rows.end());
  // Leaving rows are recycled before new ones are configured, so during a scroll their cells can
  // serve the rows coming in.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    if (confirming_ == it->first) hideDeleteConfirmation();
    recycle(it->second);
    it = visible_.erase(it);
  }
  // The counts are read at most once a pass, and only when some row lacks a cell, so small moves
  // within the same rows do not read them again.
  bool checked = false;
  for (const IndexPath& row : rows) {
    if (visible_.count(row)) continue;
    if (!layout_.contains(row)) break;  // the data source changed the table while configuring
    if (!checked) {
      // Rows about to be asked for must still exist: a source that changed
      // its counts untold gets a reload rather than calls for rows it lacks.
      checked = true;
      const std::vector<int> counts = readCounts();
      if (counts != counts_) {
        reloadAfterMismatch("scrolling", counts);
        return;
      }
    }
    // While configure runs the row is not in visible_ yet, so cellForRow answers null for it
    // inside the source's and the delegate's callbacks.
    visible_[row] = configure(row);
  }
  updateHeaders(top, bottom);
  placeIndex();
}

std::shared_ptr<TableViewCell> TableView::configure(const IndexPath& row) {
  auto src = source();
  std::shared_ptr<TableViewCell> cell = src ? src->cellForRow(*this, row) : nullptr;
  // A row without a cell from the source still gets a blank one, so visible_ holds no null
  // pointers.
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::kDefault, "");
  cell->setFrame(cellFrame(row));
  prepareEditing(*cell, row);
  // A reused cell may carry marks from its former row, so both are set either way, from state that
  // is kept by index path.
  cell->setSelected(isSelected(row), false);
  cell->setHighlighted(highlighted_ == row, false);
  // At the back, so that headers and the index stay on top of the cells.
  insertSubviewAt(cell, 0);
  cell->layoutIfNeeded();
  if (auto del = tableDelegate()) del->willDisplayCell(*this, *cell, row);
  return cell;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
  if (cell->superview().get() == this) cell->removeFromSuperview();
  // A cell without an identifier cannot be asked for again, so it is let go instead of pooled.
  if (cell->reuseIdentifier().empty()) return;
  cell->prepareForReuse();
  pool_[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = pool_.find(identifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  std::shared_ptr<TableViewCell> cell = it->second.back();
  it->second.pop_back();
  return cell;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& row) const {
  auto it = visible_.find(row);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::visibleRows() const {
  std::vector<IndexPath> rows;
  rows.reserve(visible_.size());
  for (const auto& kv : visible_) rows.push_back(kv.first);
  return rows;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> cells;
  cells.reserve(visible_.size());
  for (const auto& kv : visible_) cells.push_back(kv.second);
  return cells;
}

std::shared_ptr<View> TableView::headerView(int section) const {
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerView(int section) const {
  auto it = footers_.find(section);
  return it == footers_.end() ? nullptr : it->second;
}

void TableView::updateHeaders(double top, double bottom) {
  for (int s = 0; s < layout_.sectionCount(); ++s) {
    double headerTop = layout_.headerTop(s);
    const double height = layout_.sectionRowsTop(s) - headerTop;
    // A plain table keeps the header of the section at the top in view
    // until the section's end pushes it out.
    const bool pinned = style_ == TableViewStyle::kPlain;
    const double end = pinned ? layout_.sectionEnd(s) : headerTop + height;
    // Take a header with its top at 100, 22 high, in a section ending at 400: with the viewport's
    // top at 250 it sits at 250, and at 390 it stops at 378, so the section's end pushes 12 points
    // of it out of view.
    if (pinned && top > headerTop) headerTop = std::max(layout_.headerTop(s), std::min(top, end - height));
    placeSectionView(headers_, s, height > 0 && headerTop < bottom && end > top, headerTop, height, true);
    const double footerTop = layout_.footerTop(s), footerHeight = layout_.sectionEnd(s) - footerTop;
    placeSectionView(footers_, s, footerHeight > 0 && footerTop < bottom && footerTop + footerHeight > top,
                     footerTop, footerHeight, false);
  }
}

void TableView::placeSectionView(std::map<int, std::shared_ptr<View>>& views, int section, bool shown, double top,
                                 double height, bool header) {
  // A section's view is made when it comes into view and kept in the map until it leaves; the
  // delegate's view is preferred to one made from the title.
  auto it = views.find(section);
  if (!shown) {
    if (it != views.end()) {
      it->second->removeFromSuperview();
      views.erase(it);
    }
    return;
  }
  if (it == views.end()) {
    auto src = source();
    auto del = tableDelegate();
    std::shared_ptr<View> view;
    if (del) view = header ? del->viewForHeader(*this, section) : del->viewForFooter(*this, section);
    if (!view) {
      std::string title;
      if (src) title = header ? src->titleForHeader(*this, section) : src->titleForFooter(*this, section);
      view = std::make_shared<TableViewHeaderView>(title);
    }
    it = views.emplace(section, view).first;
    addSubview(view);
  }
  // Set on each pass, not just on creation, since a pinned header's top moves with the offset.
  it->second->setFrame({0, top, bounds().size.width, height});
}

void TableView::placeIndex() {
  if (!indexView_ || indexTitles_.empty()) return;
  const Rect view = bounds();
  // The index is a subview and would scroll away with the content, so its frame follows bounds to
  // stay at the right edge of the viewport.
  indexView_->setFrame({view.maxX() - kIndexWidth, view.minY(), kIndexWidth, view.size.height});
  if (subviews().empty() || subviews().back() != indexView_) bringSubviewToFront(indexView_.get());
}

std::shared_ptr<View> TableView::sectionIndexView() const {
  return indexTitles_.empty() ? nullptr : indexView_;
}

void TableView::goToSectionIndex(int index) {
  auto src = source();
  if (!src || index < 0 || index >= static_cast<int>(indexTitles_.size())) return;
  const int section = src->sectionForSectionIndexTitle(*this, indexTitles_[index], index);
  if (section < 0 || section >= layout_.sectionCount()) return;
  // A section near the end may stay below the top, because the offset is clamped to the last full
  // view.
  setContentOffset({contentOffset().x, axisY().clamp(layout_.headerTop(section))});
}

void TableView::scrollToRow(const IndexPath& row, ScrollPosition position, bool animated) {
  if (!layout_.contains(row)) return;
  const Rect r = rectForRow(row);
  const double height = bounds().size.height;
  double y = contentOffset().y;
  switch (position) {
    case ScrollPosition::kTop: y = r.minY(); break;
    case ScrollPosition::kMiddle: y = r.midY() - height / 2; break;
    case ScrollPosition::kBottom: y = r.maxY() - height; break;
    // Moves as little as possible: with a view of 400 at offset 100, a row from 520 to 564 gives
    // 164, a row starting at 80 gives 80, and a row fully inside changes nothing.
    case ScrollPosition::kNone:
      if (r.minY() < y) y = r.minY();
      if (r.maxY() > y + height) y = r.maxY() - height;
      break;
  }
  setContentOffset({contentOffset().x, axisY().clamp(y)}, animated);
}

// Selection.

bool TableView::isSelected(const IndexPath& row) const {
  return std::find(selected_.begin(), selected_.end(), row) != selected_.end();
}

void TableView::setSelectedMark(const IndexPath& row, bool selected) {
  // The mark is stored even for a row off screen, and configure shows it when the cell appears.
  // The delegate is not told here; userTapped does that.
  if (selected) {
    if (!isSelected(row)) selected_.push_back(row);
  } else {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), row), selected_.end());
  }
  if (auto cell = cellForRow(row)) cell->setSelected(selected, false);
}

void TableView::selectRow(const IndexPath& row, bool animated, ScrollPosition position) {
  if (!layout_.contains(row)) return;
  const bool multiple = editing_ && allowsMultipleDuringEditing_;
  if (!multiple) {
    for (const IndexPath& other : std::vector<IndexPath>(selected_)) {
      if (other != row) setSelectedMark(other, false);
    }
  }
  setSelectedMark(row, true);
  if (position != ScrollPosition::kNone) scrollToRow(row, position, animated);
}

void TableView::deselectRow(const IndexPath& row, bool /*animated*/) { setSelectedMark(row, false); }

std::optional<IndexPath> TableView::selectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return selected_.front();
}

void TableView::userTapped(const IndexPath& row) {
  auto keep = shared_from_this();
  auto del = tableDelegate();
  if (editing_ && allowsMultipleDuringEditing_) {
    if (isSelected(row)) {
      setSelectedMark(row, false);
      if (del) del->didDeselectRow(*this, row);
      return;
    }
    if (del && !del->shouldSelectRow(*this, row)) return;
    setSelectedMark(row, true);
    if (del) del->didSelectRow(*this, row);
    return;
  }
  if (editing_ ? !allowsSelectionDuringEditing_ : !allowsSelection_) return;
  // Asked before the other rows are cleared, so a refusal leaves the selection as it was.
  if (del && !del->shouldSelectRow(*this, row)) return;
  for (const IndexPath& other : std::vector<IndexPath>(selected_)) {
    if (other == row) continue;
    setSelectedMark(other, false);
    if (del) del->didDeselectRow(*this, other);
  }
  setSelectedMark(row, true);
  if (del) del->didSelectRow(*this, row);
}

void TableView::setEditing(bool editing, bool /*animated*/) {
  // Comes before the comparison, so setEditing(false) also puts away a swiped row's button when
  // the table is not editing.
  hideDeleteConfirmation();
  if (editing == editing_) return;
  editing_ = editing;
  for (const IndexPath& row : std::vector<IndexPath>(selected_)) setSelectedMark(row, false);
  for (auto& kv : visible_) prepareEditing(*kv.second, kv.first);
}

void TableView::prepareEditing(TableViewCell& cell, const IndexPath& row) {
  auto src = source();
  auto del = tableDelegate();
  const bool editable = editing_ && src && src->canEditRow(*this, row);
  cell.setEditing(editable, false);
  TableViewEditingStyle style = TableViewEditingStyle::kNone;
  if (editable && !allowsMultipleDuringEditing_) {
    // Without a delegate an editable row is deletable. In multiple selection the delegate is not
    // asked and the row gets a check mark control instead.
    style = del ? del->editingStyleForRow(*this, row) : TableViewEditingStyle::kDelete;
  }
  if (!editable || style == TableViewEditingStyle::kNone) {
    cell.setEditingControl(allowsMultipleDuringEditing_ && editable ? TableViewCellEditingControl::kCheck
                                                                    : TableViewCellEditingControl::kNone,
                           nullptr);
    return;
  }
  // The cell may have moved to another row by the time it is tapped.
  std::weak_ptr<View> weakSelf = weak_from_this();
  // Weak, since the cell keeps the action and a strong pointer would make it own itself.
  std::weak_ptr<View> weakCell = cell.weak_from_this();
  cell.setEditingControl(
      style == TableViewEditingStyle::kDelete ? TableViewCellEditingControl::kDelete
                                              : TableViewCellEditingControl::kInsert,
      [weakSelf, weakCell, style] {
        auto self = std::static_pointer_cast<TableView>(weakSelf.lock());
        auto tapped = weakCell.lock();
        if (!self || !tapped) return;
        std::optional<IndexPath> at;
        for (const auto& kv : self->visible_) {
          if (kv.second == tapped) at = kv.first;
        }
        if (!at) return;
        if (style == TableViewEditingStyle::kDelete) {
          self->showDeleteConfirmation(*at, false);
        } else if (auto source = self->source()) {
          source->commitEditingStyle(*self, TableViewEditingStyle::kInsert, *at);
        }
      });
}

void TableView::setHighlightedRow(std::optional<IndexPath> row) {
  if (highlighted_ == row) return;
  if (highlighted_) {
    if (auto cell = cellForRow(*highlighted_)) cell->setHighlighted(false, false);
  }
  highlighted_ = row;
  if (row) {
    if (auto cell = cellForRow(*row)) cell->setHighlighted(true, false);
  }
}

// Touches that reach the table: the rows' (cells pass them on) and its own.

void TableView::touchesBegan(const TouchSet& touches) {
  if (touches.empty()) return;
  // The highlight doubles as the pending tap: touchesEnded acts on the highlighted row alone, so
  // leaving a row unhighlighted here is what keeps a tap from selecting it.
  const bool selectable = editing_ ? (allowsMultipleDuringEditing_ || allowsSelectionDuringEditing_) : allowsSelection_;
  std::optional<IndexPath> row = rowAt(touches.front()->locationInView(this));
  setHighlightedRow(selectable ? row : std::nullopt);
}

void TableView::touchesMoved(const TouchSet& touches) {
  if (touches.empty() || !highlighted_) return;
  // Sliding off the row gives the tap up, since nothing in this method highlights it again when
  // the finger returns.
  if (rowAt(touches.front()->locationInView(this)) != highlighted_) setHighlightedRow(std::nullopt);
}

void TableView::touchesEnded(const TouchSet& touches) {
  if (touches.empty()) return;
  const std::optional<IndexPath> row = highlighted_;
  setHighlightedRow(std::nullopt);
  if (row && rowAt(touches.front()->locationInView(this)) == row) userTapped(*row);
}

void TableView::touchesCancelled(const TouchSet& /*touches*/) { setHighlightedRow(std::nullopt); }

TouchFilter::Decision TableView::filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  auto hit = touch->view();
  if (indexView_ && hit == indexView_) return Decision::Deliver;  // the index answers at once
  if (confirming_) {
    if (auto cell = cellForRow(*confirming_)) {
      if (hit && cell->deleteButton() && hit->isDescendantOf(cell->deleteButton().get())) return Decision::Deliver;
    }
    // Any other touch only puts the delete button away.
    hideDeleteConfirmation();
    return Decision::Consume;
  }
  // A second finger disarms the swipe; -1 stands for no finger.
  if (isTracking()) {
    swipeFinger_ = -1;
  } else {
    swipeFinger_ = touch->finger();
    swipeStart_ = touch->locationInView(this);
  }
  return ScrollView::filterTouchBegan(input, touch);
}

void TableView::filterTouchMoved(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  if (touch->finger() == swipeFinger_ && !editing_ && !isDragging()) {
    const Point p = touch->locationInView(this);
    const double dx = p.x - swipeStart_.x, dy = p.y - swipeStart_.y;
    // Sideways means more than twice the vertical move: 50 across and 20 down passes this part, 50
    // and 25 does not. Either direction counts.
    if (std::fabs(dx) >= kSwipeDistance && std::fabs(dx) > 2 * std::fabs(dy)) {
      // Disarmed before the row is checked, so a touch gets one try, even when its row cannot be
      // deleted. The row is the one where the finger came down.
      swipeFinger_ = -1;
      const std::optional<IndexPath> row = rowAt(swipeStart_);
      auto src = source();
      auto del = tableDelegate();
      if (row && src && src->canEditRow(*this, *row) &&
          (!del || del->editingStyleForRow(*this, *row) == TableViewEditingStyle::kDelete)) {
        // Ends the touch for the content under it, so lifting the finger does not also select the
        // row.
        input.cancelContent(*touch);
        setHighlightedRow(std::nullopt);
        showDeleteConfirmation(*row, true);
        return;
      }
    }
  }
  ScrollView::filterTouchMoved(input, touch);
}

// Swipe to delete.

void TableView::showDeleteConfirmation(const IndexPath& row, bool bySwipe) {
  auto cell = cellForRow(row);
  if (!cell) return;
  // Closes an earlier confirmation before the two fields are overwritten, since hiding reads
  // confirmingBySwipe_ to decide whether the delegate hears an end.
  hideDeleteConfirmation();
  if (auto del = tableDelegate()) {
    if (bySwipe) del->willBeginEditingRow(*this, row);
  }
  confirming_ = row;
  confirmingBySwipe_ = bySwipe;
  std::weak_ptr<View> weakSelf = weak_from_this();
  cell->showDeleteConfirmation([weakSelf] {
    auto self = std::static_pointer_cast<TableView>(weakSelf.lock());
    // The row is read at the tap, as applyBatch may have renumbered it since the button appeared.
    if (self && self->confirming_) self->commitDelete(*self->confirming_);
  });
}

void TableView::hideDeleteConfirmation() {
  if (!confirming_) return;
  const IndexPath row = *confirming_;
  // Cleared before the callbacks, so a nested call returns at once. The end notice goes out just
  // for swipes, matching the willBeginEditingRow call in showDeleteConfirmation.
  confirming_.reset();
  if (auto cell = cellForRow(row)) cell->hideDeleteConfirmation();
  if (auto del = tableDelegate()) {
    if (confirmingBySwipe_) del->didEndEditingRow(*this, row);
  }
}

void TableView::commitDelete(const IndexPath& row) {
  auto keep = shared_from_this();
  hideDeleteConfirmation();
  // The table does not remove the row itself; it stays until deleteRows or a reload.
  if (auto src = source()) src->commitEditingStyle(*this, TableViewEditingStyle::kDelete, row);
}

}  // namespace platform
