#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewLayout.h"

namespace platform {

// A scrolling list of rows in sections, plain or grouped, filled by a data
// source and watched by a delegate (both held weakly: a freed one is not
// asked, and answers as if it had nothing).
//
// Viewport: only the rows on screen have cells. reloadData reads the
// counts and heights, recycles every cell, empties the selection and
// configures the visible rows;
// scrolling configures the rows that come into view and recycles the ones
// that leave (their cells go to a pool per reuse identifier, which
// dequeueReusableCell hands out again). visibleRows() is what is on
// screen, in table order, as of the last offset change or reload.
//
// Headers: a plain table keeps the header of the section at the top of
// the view pinned there until the next section pushes it up.
//
// Changes: insertRows and deleteRows read the new counts and must match
// them; a batch that does not (a row count changed without an insert or
// delete) is logged and the table reloads instead. Selection and cells
// follow their rows across a batch.
//
// Touches: a tap on a row selects it (with the delegate's consent); in
// edit mode with multiple selection a tap toggles the row. In edit mode
// without it, an editable row shows its editing style's control on the
// left: delete shows the delete button, insert commits an insert. A sideways
// swipe over an editable row, outside edit mode, shows its delete button;
// a tap on the button commits the delete through the data source, any other
// touch on the table hides it. The section index on the right goes to a
// section on touch, without delay.
class TableView : public ScrollView {
 public:
  static constexpr double kDefaultRowHeight = 44;
  static constexpr double kPlainTitleHeight = 22;
  static constexpr double kGroupedTitleHeight = 36;
  static constexpr double kGroupedSectionGap = 10;
  static constexpr double kGroupedInset = 10;
  static constexpr double kIndexWidth = 30;
  // A swipe shows the delete button once it went this far sideways.
  static constexpr double kSwipeDistance = 30;

  enum class ScrollPosition { kNone, kTop, kMiddle, kBottom };

  explicit TableView(const Rect& frame = Rect(), TableViewStyle style = TableViewStyle::kPlain);
  ~TableView() override;

  std::string kind() const override { return "TableView"; }
  // Adds the rows on screen, the selection and the editing state for dumps.
  std::vector<std::pair<std::string, std::string>> properties() const override;
  TableViewStyle style() const { return style_; }

  void setDataSource(std::weak_ptr<TableViewDataSource> source) { dataSource_ = std::move(source); }
  // Also the scroll view's delegate.
  void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height) { rowHeight_ = height; }

  void reloadData();
  // Configures the rows anew where they are shown (their heights are read
  // again too).
  void reloadRows(const std::vector<IndexPath>& rows);
  void insertRows(const std::vector<IndexPath>& rows);
  void deleteRows(const std::vector<IndexPath>& rows);

  // A cell from the pool for the identifier, or null when none waits.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  // The cell of a row on screen, else null.
  std::shared_ptr<TableViewCell> cellForRow(const IndexPath& row) const;
  std::vector<IndexPath> visibleRows() const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  // The header view of a section on screen, else null.
  std::shared_ptr<View> headerView(int section) const;
  std::shared_ptr<View> footerView(int section) const;

  int numberOfSections() const { return layout_.sectionCount(); }
  int numberOfRows(int section) const { return layout_.rowCount(section); }
  // In the table's content coordinates.
  Rect rectForRow(const IndexPath& row) const;
  std::optional<IndexPath> rowAt(Point point) const;
  void scrollToRow(const IndexPath& row, ScrollPosition position, bool animated);

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
  bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
  void setAllowsSelectionDuringEditing(bool allows) { allowsSelectionDuringEditing_ = allows; }
  bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleDuringEditing_; }
  void setAllowsMultipleSelectionDuringEditing(bool allows) { allowsMultipleDuringEditing_ = allows; }
  // From code: the delegate is not told (as on the platform).
  void selectRow(const IndexPath& row, bool animated, ScrollPosition position = ScrollPosition::kNone);
  void deselectRow(const IndexPath& row, bool animated);
  std::optional<IndexPath> selectedRow() const;
  // In selection order.
  const std::vector<IndexPath>& selectedRows() const { return selected_; }

  bool isEditing() const { return editing_; }
  // Entering or leaving edit mode empties the selection and hides a
  // swipe's delete button.
  virtual void setEditing(bool editing, bool animated);
  std::optional<IndexPath> rowShowingDeleteConfirmation() const { return confirming_; }

  // The index titles shown on the right (empty when none).
  const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
  std::shared_ptr<View> sectionIndexView() const;

  void layoutSubviews() override;
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;
  Decision filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) override;
  void filterTouchMoved(TouchInput& input, const std::shared_ptr<Touch>& touch) override;

  // The section index's choice (by its place among the titles).
  void goToSectionIndex(int index);

 protected:
  void contentOffsetDidChange() override;

 private:
  class IndexView;

  std::shared_ptr<TableViewDataSource> source() const { return dataSource_.lock(); }
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }
  std::vector<int> readCounts();
  TableViewLayout measure(const std::vector<int>& counts);
  void relayout(const std::vector<int>& counts);
  // Places and configures what the viewport shows now.
  void updateVisible();
  void recycle(const std::shared_ptr<TableViewCell>& cell);
  std::shared_ptr<TableViewCell> configure(const IndexPath& row);
  Rect cellFrame(const IndexPath& row) const;
  // Headers and footers of the sections in [top, bottom).
  void updateHeaders(double top, double bottom);
  void placeSectionView(std::map<int, std::shared_ptr<View>>& views, int section, bool shown, double top,
                        double height, bool header);
  void placeIndex();
  void reloadAfterMismatch(const char* what, const std::vector<int>& counts);
  void applyBatch(const std::vector<IndexPath>& deleted, const std::vector<IndexPath>& inserted, const char* what);
  bool isSelected(const IndexPath& row) const;
  void setSelectedMark(const IndexPath& row, bool selected);
  void userTapped(const IndexPath& row);
  void setHighlightedRow(std::optional<IndexPath> row);
  // A swipe's delete button tells the delegate it began and ended; the one
  // of an edit-mode delete control does not.
  void showDeleteConfirmation(const IndexPath& row, bool bySwipe);
  void prepareEditing(TableViewCell& cell, const IndexPath& row);
  void hideDeleteConfirmation();
  void commitDelete(const IndexPath& row);

  const TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  double rowHeight_ = kDefaultRowHeight;
  bool loaded_ = false;
  std::vector<int> counts_;
  TableViewLayout layout_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::map<int, std::shared_ptr<View>> headers_;
  std::map<int, std::shared_ptr<View>> footers_;
  std::vector<std::string> indexTitles_;
  std::shared_ptr<IndexView> indexView_;
  bool allowsSelection_ = true;
  bool allowsSelectionDuringEditing_ = false;
  bool allowsMultipleDuringEditing_ = false;
  std::vector<IndexPath> selected_;
  std::optional<IndexPath> highlighted_;
  bool editing_ = false;
  std::optional<IndexPath> confirming_;
  bool confirmingBySwipe_ = false;
  double laidOutWidth_ = -1;
  // The finger a swipe may come from, and where it went down.
  int swipeFinger_ = -1;
  Point swipeStart_;
};

}  // namespace platform
