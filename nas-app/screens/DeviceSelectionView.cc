/*
 * Shows the client's storage devices as a table and hands a tapped one to Common to open its
 * folders. Nothing is cached between calls: the row count and each row's record come from the
 * client when the table asks. Device notifications and each appearance end in refresh, which makes
 * the table ask again.
 */
#include "nas-app/screens/DeviceSelectionView.h"

#include <utility>

#include "nas/client/stel.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/state/Common.h"

namespace {

// The record of a row, freed on scope exit; null past the client's rows.
using DeviceRecord = std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)>;
// A negative index gives null without asking the client; the deleter frees the record when its
// holder goes out of scope.
DeviceRecord recordAt(int index) {
  return DeviceRecord(index < 0 ? nullptr : stelGetLanDeviceAtIndex(index), stelFreeLanDevice);
}

}  // namespace

std::shared_ptr<DeviceSelectionView> DeviceSelectionView::create(std::weak_ptr<Navigator> navigator, Common& common,
                                                                 const platform::Rect& frame,
                                                                 platform::TableViewStyle style) {
  return std::make_shared<DeviceSelectionView>(std::move(navigator), common, frame, style);
}

DeviceSelectionView::DeviceSelectionView(std::weak_ptr<Navigator> navigator, Common& common,
                                         const platform::Rect& frame, platform::TableViewStyle style)
    : SelectionView(std::move(navigator), common, frame, style, false, true) {}

void DeviceSelectionView::viewWillAppear(bool animated) {
  // The base class's member is named, but the call is virtual, so the override here runs and
  // refreshes.
  observe(kLanDeviceActiveStateChanged, &SelectionView::onLanDeviceStateChanged);
  observe(kLanDeviceRootInfoChanged, &SelectionView::onLanDeviceStateChanged);
  refresh();
  SelectionView::viewWillAppear(animated);
}

void DeviceSelectionView::refresh() { reloadView(); }

void DeviceSelectionView::onLanDeviceStateChanged() { refresh(); }

int DeviceSelectionView::numberOfRows(platform::TableView&, int) {
  if (isWaiting()) return 1;
  const int count = stelGetLanDeviceCount();
  // A negative count from the client becomes 0 rows.
  return count < 0 ? 0 : count;
}

std::shared_ptr<platform::TableViewCell> DeviceSelectionView::cellForRow(platform::TableView& table,
                                                                         const platform::IndexPath& row) {
  if (isWaiting()) return waitingCell(table);
  auto cell = std::dynamic_pointer_cast<DeviceTableViewCell>(table.dequeueReusableCell(kDeviceCellIdentifier));
  if (!cell) cell = std::make_shared<DeviceTableViewCell>(kDeviceCellIdentifier, common());
  DeviceRecord device = recordAt(row.row);
  cell->setLanDevice(device.get());
  return cell;
}

void DeviceSelectionView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  if (isWaiting()) return;
  table.deselectRow(row, true);
  DeviceRecord device = recordAt(row.row);
  // The device may have gone since the row was drawn; a null record then opens nothing.
  if (device) common().showDirListViewForLanDevice(*device, true);
}
