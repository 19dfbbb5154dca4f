/*
 * Shows the usage counters in a table of three fixed sections and lets the user reset the totals.
 * viewDidLoad builds the labels and cells once, and the table callbacks then only hand out those
 * ready cells. reloadView is the one place that copies counters into labels, so it runs before
 * each appearance and again after a reset. The counters come through the navigator, which is held
 * weakly and asked anew each time. A tap on the reset row leads to a sheet, and only the sheet's
 * answer touches the counters.
 */
#include "camera-app/screens/UsageView.h"

#include <cstdio>

#include "camera-app/cells/ButtonCell.h"
#include "camera-app/cells/ValueLabel.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"

namespace {

constexpr double kValueWidth = 120;

}  // namespace

std::shared_ptr<UsageView> UsageView::create(std::weak_ptr<SettingsNavigator> navigator) {
  return std::shared_ptr<UsageView>(new UsageView(std::move(navigator)));
}

// Dividing by 1024.0 keeps the fraction, and the number is padded to five characters: 1536 gives "
// 1.5 MB". The largest int32_t gives "2097152.0 MB", well within the buffer.
std::string UsageView::megabytes(int32_t kilobytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f MB", kilobytes / 1024.0);
  return text;
}

// The cast is unchecked. It holds because loadView installs a TableView as the view.
std::shared_ptr<platform::TableView> UsageView::tableView() {
  return std::static_pointer_cast<platform::TableView>(view());
}

void UsageView::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  table->setScrollEnabled(false);
  setView(table);
}

void UsageView::viewDidLoad() {
  setTitle(cameraText("Usage_counters"));
  navigationItem().setHidesBackButton(true);
  const auto self = std::static_pointer_cast<UsageView>(shared_from_this());
  // The button's action holds the screen weakly, so the button does not keep its own screen alive.
  std::weak_ptr<UsageView> weak = self;
  navigationItem().setRightBarButtonItem(platform::BarButtonItem::system(platform::BarButtonSystemItem::Done, [weak] {
    if (const auto screen = weak.lock()) screen->close();
  }));

  auto valueLabel = [] { return valuelabel::make(kValueWidth, CameraLook::shared().boldFont()); };
  sessionUsageLabel_ = valueLabel();
  totalUsageLabel_ = valueLabel();
  sessionGSMUsageLabel_ = valueLabel();
  totalGSMUsageLabel_ = valueLabel();
  // The cell shows the very label object that the member holds, so a later setText in reloadView
  // changes the row without reloading the table.
  auto row = [](const char* name, const std::shared_ptr<platform::Label>& value) -> std::shared_ptr<platform::TableViewCell> {
    auto cell = std::make_shared<uicommon::DisplayCell>(kDisplayCellId);
    cell->nameLabel()->setText(cameraText(name));
    cell->setView(value);
    return cell;
  };
  auto reset = std::make_shared<ButtonCell>(platform::Rect(), kButtonCellId);
  reset->nameLabel()->setText(cameraText("Reset_total"));
  // The order here must match the Section and Row enums, since the callbacks index cells_ by
  // section and row. numberOfSections returns kSectionCount and not the size of cells_, so a new
  // section needs a change in both places.
  cells_ = {{row("GSM", sessionGSMUsageLabel_), row("WLAN", sessionUsageLabel_)},
            {row("GSM", totalGSMUsageLabel_), row("WLAN", totalUsageLabel_)},
            {reset}};

  tableView()->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView()->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
}

void UsageView::viewWillAppear(bool) { reloadView(); }

void UsageView::reloadView() {
  // The four labels are made together in viewDidLoad, so testing one covers them all. A call
  // before that does nothing.
  if (!sessionUsageLabel_) return;
  const auto navigator = navigator_.lock();
  const auto counters = navigator ? navigator->usageCounters() : nullptr;
  // Without a navigator or counters the labels keep their last text.
  if (!counters) return;
  sessionUsageLabel_->setText(megabytes(counters->sessionKBytesCounter()));
  sessionGSMUsageLabel_->setText(megabytes(counters->sessionKBytesCounterGSM()));
  totalUsageLabel_->setText(megabytes(counters->totalKBytesCounter()));
  totalGSMUsageLabel_->setText(megabytes(counters->totalKBytesCounterGSM()));
}

int UsageView::numberOfRows(platform::TableView&, int section) {
  return section >= 0 && section < static_cast<int>(cells_.size()) ? static_cast<int>(cells_[section].size()) : 0;
}

// A row gets the same cell object each time, and an index outside cells_ gets null.
std::shared_ptr<platform::TableViewCell> UsageView::cellForRow(platform::TableView&, const platform::IndexPath& row) {
  if (row.section < 0 || row.section >= static_cast<int>(cells_.size())) return nullptr;
  const auto& section = cells_[row.section];
  return row.row >= 0 && row.row < static_cast<int>(section.size()) ? section[row.row] : nullptr;
}

std::string UsageView::titleForHeader(platform::TableView&, int section) {
  if (section == kSessionSection) return cameraText("This_session");
  if (section == kTotalSection) return cameraText("Total");
  return {};
}

bool UsageView::shouldSelectRow(platform::TableView&, const platform::IndexPath& row) {
  return row.section == kResetSection;
}

void UsageView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  // Deselecting first keeps the row from staying highlighted behind the sheet.
  table.deselectRow(row, true);
  if (row.section == kResetSection) resetCountersButtonPressed();
}

// The sheet reports to this screen, so the work goes on in sheetClickedButtonAtIndex.
void UsageView::resetCountersButtonPressed() {
  auto sheet = platform::ActionSheet::create(cameraText("Reset_total_confirmation"),
                                             std::static_pointer_cast<UsageView>(shared_from_this()),
                                             cameraText("Cancel"), cameraText("Reset"), {});
  sheet->showInView(view());
}

void UsageView::sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) {
  // The index must be both the expected constant and the sheet's own destructive button, so
  // Cancel, or a sheet with another button layout, resets nothing.
  if (index != kResetButtonIndex || index != sheet.destructiveButtonIndex()) return;
  const auto navigator = navigator_.lock();
  if (const auto counters = navigator ? navigator->usageCounters() : nullptr) counters->resetTotalCounter();
  reloadView();
}

void UsageView::close() {
  if (const auto navigator = navigator_.lock()) navigator->popViewController(true);
}
