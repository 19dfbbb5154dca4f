/*
 * Shows the client library's devices and lets the user open, add and delete them. Rows are read
 * from the client by index when needed, so no device list is kept here. Adding and deleting run
 * off main, with StelCallbackBridge callbacks for the answers, while a waiting row replaces the
 * list. Deletions form a queue in pendingDeletes_: an answer removes the front entry and starts
 * the next, until the queue is empty or one fails.
 */
#include "nas-app/screens/DeviceListView.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Regex.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/cells/WaitingTableViewCell.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"
#include "ui-common/UiStyle.h"

using platform::IndexPath;

namespace {

// The device operations run off main, their arguments copied in.
void runOffMain(std::function<void()> task) {
  platform::DispatchQueue::global(platform::DispatchQueue::Priority::High)->async(std::move(task));
}

// Gives the text key for a failed add: 8 yields the maximum count message, for example. Numbers
// outside 1 to 11 share the unexpected error text. Status 0 is success and is handled before this
// is called.
const char* addFailureMessage(int status) {
  switch (status) {
    case 1:
      return "Device_add_already_active_msg";
    case 2:
      return "Device_add_not_connected_msg";
    case 3:
      return "Device_add_incorrect_code_msg";
    case 4:
      return "Device_add_error_msg";
    case 5:
      return "Device_add_manual_msg";
    case 6:
      return "Device_add_not_supported_msg";
    case 7:
      return "Device_add_another_account_msg";
    case 8:
      return "Device_add_max_count_msg";
    case 9:
      return "Device_add_no_answer_msg";
    case 10:
      return "Device_add_no_access_msg";
    case 11:
      return "Device_add_outside_local_msg";
    default:
      return "Device_add_unexpected_error_msg";
  }
}

}  // namespace

std::shared_ptr<DeviceListView> DeviceListView::create(std::weak_ptr<Navigator> navigator, Common& common) {
  auto list = std::make_shared<DeviceListView>(std::move(navigator), common);
  // Done here and not in the constructor, because the bridge is given a shared_ptr, which exists
  // only once the object is made. A list built without create is not registered.
  StelCallbackBridge::setDeviceListView(list);
  return list;
}

DeviceListView::DeviceListView(std::weak_ptr<Navigator> navigator, Common& common)
    : CommonListView(std::move(navigator), common) {
  // The flags must be set before viewDidLoad prepares the tool bars, which read them once.
  setTitle(localized("DeviceList"));
  setAddButtonEnabled(true);
  setUploadButtonEnabled(false);
}

DeviceListView::DeviceRecord DeviceListView::recordAt(int index) {
  // The record carries stelFreeLanDevice, so the client's memory is released when it goes out of
  // scope. A negative index gives an empty record, and callers must test for one before reading
  // fields.
  return DeviceRecord(index < 0 ? nullptr : stelGetLanDeviceAtIndex(index), stelFreeLanDevice);
}

void DeviceListView::viewDidLoad() {
  navigationItem().setBackBarButtonItem(
      platform::BarButtonItem::withTitle(localized("Back"), platform::BarButtonItemStyle::Plain));
  navigationItem().setRightBarButtonItem(editButtonItem());
  tableView()->setRowHeight(kRowHeight);
  // No move button here, so the edit tool bar has 5 items and editItem(kMoveItem) is null.
  prepareToolbarsWithMoveButton(false);
}

void DeviceListView::viewWillAppear(bool animated) {
  observe(kLanDeviceActiveStateChanged,
          static_cast<void (CommonListView::*)()>(&DeviceListView::onLanDeviceActiveStateChanged));
  observe(kLanDeviceRootInfoChanged, &CommonListView::onLanDeviceStateChanged);
  refresh();
  CommonListView::viewWillAppear(animated);
}

void DeviceListView::refresh() {
  // Must precede the reload: while the waiting flag is set, numberOfRows answers 1 and the devices
  // stay hidden.
  hideWaiting();
  if (isViewLoaded()) tableView()->reloadData();
}

void DeviceListView::onLanDeviceActiveStateChanged() { refresh(); }

void DeviceListView::onLanDeviceStateChanged() {
  platform::Log::write("onLanDeviceStateChanged");
  // Only while the list is what the user sees: the periodic reload must not
  // open the device again over its folders.
  auto nav = navigationController();
  const bool onTop = nav && nav->topViewController().get() == this;
  // On a tablet a single active device is opened at once instead of being listed. With two
  // devices, or one that is inactive, the list is just reloaded.
  if (uicommon::UiStyle::isTablet() && onTop && stelGetLanDeviceCount() == 1) {
    DeviceRecord device = recordAt(0);
    if (device && common().isDeviceActive(device->id)) {
      common().showDirListViewForLanDevice(*device, false);
      return;
    }
  }
  refresh();
}

int DeviceListView::numberOfRows(platform::TableView&, int) {
  if (isWaiting()) return 1;
  const int count = stelGetLanDeviceCount();
  platform::Log::write("DeviceListView numberOfRowsInSection: " + std::to_string(count));
  // A negative count from the client shows as an empty list.
  return count < 0 ? 0 : count;
}

std::shared_ptr<platform::TableViewCell> DeviceListView::cellForRow(platform::TableView& table, const IndexPath& row) {
  if (isWaiting()) {
    auto cell = table.dequeueReusableCell(kWaitingCellIdentifier);
    return cell ? cell : std::make_shared<WaitingTableViewCell>(kWaitingCellIdentifier);
  }
  auto cell = std::dynamic_pointer_cast<DeviceTableViewCell>(table.dequeueReusableCell(kDeviceCellIdentifier));
  if (!cell) cell = std::make_shared<DeviceTableViewCell>(kDeviceCellIdentifier, common());
  // Freed when this method returns, so the pointer handed to the cell must not be used after that.
  DeviceRecord device = recordAt(row.row);
  cell->setLanDevice(device.get());
  return cell;
}

bool DeviceListView::canEditRow(platform::TableView&, const IndexPath& row) {
  if (isWaiting()) return false;
  DeviceRecord device = recordAt(row.row);
  // The local device cannot be deleted. A row without a record counts as editable, which does no
  // harm because both delete paths skip empty records.
  return !device || !device->isLocal;
}

bool DeviceListView::shouldSelectRow(platform::TableView& table, const IndexPath& row) {
  if (isWaiting()) return false;
  return !isEditing() || canEditRow(table, row);
}

void DeviceListView::didSelectRow(platform::TableView& table, const IndexPath& row) {
  if (isWaiting()) return;
  DeviceRecord device = recordAt(row.row);
  if (!device) return;
  if (!isEditing()) {
    table.deselectRow(row, true);
    common().showDirListViewForLanDevice(*device, false);
    return;
  }
  if (device->isLocal) return;
  addToSelectedPathsIndexPath(row);
  // Adding the row has already set the buttons by count; this second pass turns rename off again
  // for a lone device the user does not own.
  updateEditButtonsForIndexPath(row);
}

void DeviceListView::didDeselectRow(platform::TableView&, const IndexPath& row) {
  if (!isEditing() || isWaiting() || row.row >= stelGetLanDeviceCount()) return;
  removeFromSelectedPathsIndexPath(row);
  updateEditButtonsForIndexPath(row);
}

void DeviceListView::updateEditButtonsForIndexPath(const IndexPath&) {
  // Judged by the one row still selected, whichever row changed last.
  const auto& selected = selectedIndexPaths();
  // Example: a shared device and an owned one are selected, then the owned one is deselected. The
  // shared one is left alone, so rename must go off although the other row changed.
  if (selected.size() == 1) {
    DeviceRecord device = recordAt(selected.front().row);
    if (device && !common().isDeviceOwned(*device)) {
      updateEditButtonsForCount(1);
      // Has to follow the update above, which enables rename for a count of 1.
      editItem(kRenameItem)->setEnabled(false);
      return;
    }
  }
  updateEditButtonsForCount(static_cast<int>(selected.size()));
}

void DeviceListView::showCreateAlert() {
  // The code request runs off main, so the alert opens without waiting for it.
  showActivationCode();
  showInputAlertWithTag(kCreateAlertTag, localized("Add_device"), localized("Device_MAC_address"));
}

void DeviceListView::showActivationCode() {
  runOffMain([] { stelShowActivationCode(); });
}

void DeviceListView::showRenameAlert() {
  const auto& selected = selectedIndexPaths();
  if (selected.empty()) return;
  // The front row is the one meant, as rename is enabled for a single selection.
  DeviceRecord device = recordAt(selected.front().row);
  if (!device) return;
  renameDeviceId_ = device->id;
  // The client may give no name, and a std::string must not be built from a null pointer.
  showInputAlertWithTag(kRenameAlertTag, localized("Rename"), device->name ? device->name : "");
}

void DeviceListView::alertClickedButtonAtIndex(platform::AlertView& alert, int index) {
  // The button is recognised by its title, so this text must equal the one passed in
  // showInputAlertWithTag.
  if (alert.buttonTitleAtIndex(index) != "OK") {
    if (alert.tag() == kRenameAlertTag) renameDeviceId_.reset();
    return;
  }
  const std::string text = trimmedText(alertTextField() ? alertTextField()->text() : std::string());
  if (alert.tag() == kRenameAlertTag) {
    // No rename operation exists: OK only ends the editing.
    renameDeviceId_.reset();
    setEditing(false, true);
    return;
  }
  auto delegate = navigator();
  if (text.empty()) {
    if (delegate) delegate->alertWithMessage(localized("Device_add_activation_code_empty"));
    return;
  }
  // Either form is accepted, but the whole trimmed text has to match; extra characters before or
  // after lead to the wrong format message.
  if (isValid(text, kMacAddressExpression) || isValid(text, kActivationCodeExpression)) {
    platform::Log::write("Add new device with activation code " + text);
    addDevice(text);
    return;
  }
  if (delegate) delegate->alertWithMessage(localized("Device_add_activation_code_wrong_format"));
}

bool DeviceListView::isValid(const std::string& text, const std::string& expression) {
  auto regex = platform::Regex::compile(expression, true);
  // An expression that does not compile makes the text count as invalid.
  return regex && regex->matchesWhole(text);
}

void DeviceListView::addDevice(const std::string& code) {
  showWaiting();
  // The code is captured by value because the task may run after this method has returned.
  runOffMain([code] { stelAddDevice(code.c_str(), StelCallbackBridge::addDeviceResultCallback); });
}

void DeviceListView::addDeviceResult(int status) {
  auto delegate = navigator();
  // Success leaves the waiting row in place until a later refresh, such as the one on
  // kLanDeviceActiveStateChanged. A failure refreshes at once to bring the list back.
  if (status == 0) {
    // The new row comes with the client's next device list.
    if (delegate) delegate->alertWithTitle(localized("Device_add_success_title"), localized("Device_add_success_msg"));
    return;
  }
  refresh();
  if (delegate) delegate->alertWithTitle(localized("Device_add_failed_title"), localized(addFailureMessage(status)));
}

void DeviceListView::startDeleteRows() {
  // Ids are collected before the first deletion, since row numbers shift: once row 1 is gone, the
  // former row 2 is row 1. Ownership is noted too, as it decides how the device is removed.
  pendingDeletes_.clear();
  for (const IndexPath& row : selectedIndexPaths()) {
    DeviceRecord device = recordAt(row.row);
    if (device) pendingDeletes_.push_back({device->id, common().isDeviceOwned(*device)});
  }
  // None of the rows had a record, so edit mode and the selection stay as they are.
  if (pendingDeletes_.empty()) return;
  deleteDeviceFromList();
  showWaiting();
}

void DeviceListView::deleteSingleRowAtIndexPath(const IndexPath& row) {
  DeviceRecord device = recordAt(row.row);
  if (!device) return;
  // A swiped row becomes a queue of one and then takes the same path as a multiple deletion.
  pendingDeletes_ = {{device->id, common().isDeviceOwned(*device)}};
  deleteDeviceFromList();
}

void DeviceListView::deleteDeviceFromList() {
  if (pendingDeletes_.empty()) {
    setEditing(false, true);
    return;
  }
  deleteDevice(pendingDeletes_.front());
}

void DeviceListView::deleteDevice(const DeviceToDelete& device) {
  showWaiting();
  // Copied out because the argument refers to the queue's front entry, which is erased when the
  // answer comes.
  const int id = device.id;
  // An owned device is deleted; one shared with the user is merely unshared from the account name.
  if (device.owned) {
    runOffMain([id] { stelDeleteDevice(id, StelCallbackBridge::deleteDeviceResultCallback); });
    return;
  }
  // The client escapes the e-mail for its query itself.
  const std::string email = common().username;
  runOffMain([id, email] { stelUnshareDevice(id, email.c_str(), StelCallbackBridge::unshareDeviceResultCallback); });
}

// Any unshare failure becomes 2, so a status of 1 shows the error text and not the "failed" text
// it would give for a deletion.
void DeviceListView::unshareDeviceResult(int status) { deleteDeviceResult(status == 0 ? 0 : 2); }

void DeviceListView::deleteDeviceResult(int status) {
  if (pendingDeletes_.empty()) return;  // no deletion of this screen waits for it
  if (status != 0) {
    // One failure drops the rest of the queue: with three devices and a failure on the second, the
    // first is gone and the third is not tried.
    pendingDeletes_.clear();
    setEditing(false, true);
    showDeleteFailedAlertForStatus(status);
    refresh();
    return;
  }
  // The answer belongs to the front entry, because the next deletion starts only after this one is
  // removed.
  pendingDeletes_.erase(pendingDeletes_.begin());
  if (!pendingDeletes_.empty()) {
    deleteDeviceFromList();
    return;
  }
  finishDelete();
}

void DeviceListView::finishDelete() {
  // Leaving edit mode empties the selection, whose row numbers no longer fit the shorter list,
  // before refresh shows it.
  setEditing(false, true);
  if (auto delegate = navigator()) {
    delegate->alertWithTitle(localized("Device_delete_success_title"), localized("Device_delete_success_msg"));
  }
  // Runs without a delegate too, so the waiting row goes away even when no alert can be shown.
  refresh();
}

void DeviceListView::showDeleteFailedAlertForStatus(int status) {
  auto delegate = navigator();
  if (!delegate) return;
  // 1 and 2 have their own texts, and other values share the unexpected one. Zero does not get
  // here, as deleteDeviceResult calls this for failures.
  if (status == 1) {
    delegate->alertWithTitle(localized("Device_delete_failed_title"), localized("Device_delete_failed_msg"));
  } else if (status == 2) {
    delegate->alertWithTitle(localized("Device_delete_error_title"), localized("Device_delete_error_msg"));
  } else {
    delegate->alertWithTitle(localized("Device_delete_error_title"), localized("Device_delete_error_unexpected_msg"));
  }
}
