/*
 * Runs a single-choice list in which selectedIndex_ alone decides which row is checked. loadView
 * makes the controller both data source and delegate of the table, which then asks it for rows and
 * reports taps. The setters for labels and index only store their values, so a table already on
 * screen shows them after its next reload, which viewWillAppear and didSelectRow trigger.
 */
#include "GenericSelection.h"

#include "DisplayCell.h"
#include "UiStyle.h"
#include "platform/ui/Label.h"

namespace uicommon {

std::shared_ptr<platform::TableView> GenericSelection::tableView() {
  // The cast holds because loadView installs a TableView as the controller's view.
  return std::static_pointer_cast<platform::TableView>(view());
}

void GenericSelection::loadView() {
  const platform::Size screen = UiStyle::screenSize();
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, screen.width, screen.height),
                                                     platform::TableViewStyle::kGrouped);
  table->setScrollEnabled(false);
  auto self = std::static_pointer_cast<GenericSelection>(shared_from_this());
  table->setDataSource(self);
  table->setDelegate(self);
  setView(table);
}

void GenericSelection::viewWillAppear(bool) { tableView()->reloadData(); }

int GenericSelection::numberOfRows(platform::TableView&, int) { return static_cast<int>(labels_.size()); }

std::shared_ptr<platform::TableViewCell> GenericSelection::cellForRow(platform::TableView& table,
                                                                      const platform::IndexPath& row) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<DisplayCell>(kCellIdentifier);
    // DisplayCell's constructor turns the selection highlight off; this list wants the tap to
    // show.
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  }
  cell->textLabel()->setText(labels_[row.row]);
  // A reused cell still carries the text and mark of its former row, so both are written on each
  // request, not only for new cells.
  mark(*cell, row.row == selectedIndex_);
  return cell;
}

void GenericSelection::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  // Stored before the delegate is called, so selectedIndex() already gives the new row there.
  // Tapping the row that is already checked notifies the delegate too.
  selectedIndex_ = row.row;
  if (auto d = delegate_.lock()) d->selectionIndexChanged(*this, row.row);
  table.deselectRow(row, true);
  // The rows mark themselves as they are made again.
  table.reloadData();
}

void GenericSelection::mark(platform::TableViewCell& cell, bool chosen) const {
  cell.setAccessoryType(chosen ? platform::TableViewCellAccessory::kCheckmark : platform::TableViewCellAccessory::kNone);
  cell.textLabel()->setTextColor(chosen ? UiStyle::fonts().blueColor() : UiStyle::fonts().textColor());
}

}  // namespace uicommon
