/*
 * Lists the settings rows in the master side and opens the matching panel in the detail pane. The
 * view controller is its own table's data source and delegate: cellForRow takes its text from
 * rowText, and didSelectRow uses the same text as the pane's title before showing the panel.
 * Without a detail pane, choosing a row does nothing.
 */
#include "nas-app/screens/ipad/SettingsView_iPad.h"

#include <utility>

#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

std::shared_ptr<SettingsView_iPad> SettingsView_iPad::create(std::weak_ptr<Navigator> navigator, Common& common) {
  return std::shared_ptr<SettingsView_iPad>(new SettingsView_iPad(std::move(navigator), common));
}

// Common comes as a reference but must already be owned by a shared_ptr, as shared_from_this needs
// an owner.
SettingsView_iPad::SettingsView_iPad(std::weak_ptr<Navigator> navigator, Common& common)
    : navigator_(std::move(navigator)), common_(common.shared_from_this()) {}

std::shared_ptr<platform::TableView> SettingsView_iPad::tableView() {
  // The cast holds because loadView installs a TableView as the view.
  return std::static_pointer_cast<platform::TableView>(view());
}

void SettingsView_iPad::loadView() {
  auto table =
      std::make_shared<platform::TableView>(platform::Rect{{0, 0}, {320, 748}}, platform::TableViewStyle::kPlain);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  const auto self = std::static_pointer_cast<SettingsView_iPad>(shared_from_this());
  table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  table->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  setView(table);
  if (const auto delegate = navigator_.lock()) setTitle(common().localized("Settings"));
}

// The keys' order has to match the row constants that didSelectRow switches on. A row outside 0 to
// 2, or a navigator that is gone, gives an empty string.
std::string SettingsView_iPad::rowText(int row) const {
  static const char* const kKeys[] = {"Account", "Cache", "About"};
  const auto delegate = navigator_.lock();
  if (!delegate || row < 0 || row > 2) return {};
  return common().localized(kKeys[row]);
}

std::shared_ptr<platform::TableViewCell> SettingsView_iPad::cellForRow(platform::TableView& table,
                                                                       const platform::IndexPath& row) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::kDefault, kCellIdentifier);
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
    cell->setAccessoryType(platform::TableViewCellAccessory::kNone);
  }
  // Set for reused cells as well as new ones; the text especially must be replaced, since a reused
  // cell may carry another row's.
  if (const auto delegate = navigator_.lock()) {
    cell->textLabel()->setTextColor(common().textColor());
    cell->textLabel()->setFont(common().fontOfSize(18));
  }
  cell->textLabel()->setText(rowText(row.row));
  return cell;
}

void SettingsView_iPad::selectFirstRow() {
  const auto table = tableView();
  const platform::IndexPath first{0, 0};
  table->selectRow(first, true, platform::TableView::ScrollPosition::kTop);
  // Called directly, so the account panel opens without counting on selectRow to report the
  // selection.
  didSelectRow(*table, first);
}

void SettingsView_iPad::didSelectRow(platform::TableView&, const platform::IndexPath& row) {
  if (!detail_) return;
  detail_->setTitle(rowText(row.row));
  switch (row.row) {
    case kAccountRow:
      detail_->showAccountView();
      break;
    case kCacheRow:
      detail_->showCacheView();
      break;
    case kAboutRow:
      detail_->showAboutView();
      break;
    default:
      break;
  }
}

void SettingsView_iPad::viewDidDisappear(bool) {
  // Only a pop leaves it without a parent; covered by a pushed screen it
  // keeps its panel.
  if (parentViewController() || !detail_) return;
  // Clears more than the panel: the title, the Logout button and a preview in the pane go as well.
  detail_->resetView();
}
