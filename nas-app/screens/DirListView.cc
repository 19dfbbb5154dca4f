/*
 * Shows one folder from the listing that Common holds for all folder screens, and runs the work on
 * its entries. A refresh asks Common for the folder; the answer arrives as a notification, and
 * reload takes it only if its path matches this screen. The table callbacks then find their
 * entries through entryAt, which gives null while the waiting row is shown. Configuring a picture
 * row starts its miniature fetch, which ends in complete, error or a cancellation. Deletions run
 * as a chain in which each reply sends the next removal.
 */
#include "nas-app/screens/DirListView.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/FileManager.h"
#include "platform/IndexedCollation.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "nas/client/stel.h"
#include "nas-app/cells/DirTableViewCell.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/cells/WaitingTableViewCell.h"
#include "nas-app/screens/DownloadController.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"

using platform::IndexPath;

std::shared_ptr<DirListView> DirListView::create(std::weak_ptr<Navigator> navigator, Common& common, std::string path,
                                                 bool isDiskEntry) {
  auto view = std::make_shared<DirListView>(navigator, common, std::move(path), isDiskEntry);
  if (navigator.lock()) {
    // The title is read from Common once, here, so the device name and disk label must be set
    // before the screen is made, as didSelectRow does for a disk.
    view->setTitle(titleFor(view->path(), isDiskEntry, common.currentDeviceName, common.currentDiskLabel));
  }
  return view;
}

DirListView::DirListView(std::weak_ptr<Navigator> navigator, Common& common, std::string path, bool isDiskEntry)
    : CommonListView(std::move(navigator), common), path_(std::move(path)), isDiskEntry_(isDiskEntry) {
  // The rows at the root are disks, so nothing can be created or uploaded there.
  setAddButtonEnabled(!isRoot());
  setUploadButtonEnabled(!isRoot());
}

DirListView::~DirListView() { removeListingObservations(); }

bool DirListView::isRoot() const { return Common::isRootDirectory(path_); }

std::shared_ptr<DirListView> DirListView::self() { return std::static_pointer_cast<DirListView>(shared_from_this()); }

std::string DirListView::titleFor(const std::string& path, bool isDiskEntry, const std::string& deviceName,
                                  const std::string& diskLabel) {
  if (isDiskEntry) return diskLabel;
  if (Common::isRootDirectory(path)) return deviceName;
  // For "/Photos/My%20Trip" the part after the last slash is "My%20Trip", shown as "My Trip". A
  // path without a slash is taken whole, and a name that cannot be unescaped is shown as it is.
  const std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  return platform::Url::unescape(last).value_or(last);
}

// The folder's path is already escaped, so only the new name is. At the top of a disk the path is
// empty and "a.jpg" gives "/a.jpg"; in "/Photos" it gives "/Photos/a.jpg".
std::string DirListView::pathOfEntry(const std::string& name) const { return path_ + "/" + REST::escapeName(name); }

void DirListView::viewDidLoad() {
  navigationItem().setBackBarButtonItem(
      platform::BarButtonItem::withTitle(localized("Back"), platform::BarButtonItemStyle::Plain));
  if (!isRoot()) navigationItem().setRightBarButtonItem(editButtonItem());
  tableView()->setRowHeight(kRowHeight);
  prepareToolbarsWithMoveButton(true);
}

void DirListView::showActionSheet() {
  // Made on first use rather than in the constructor, because self() needs a shared_ptr that
  // already owns the screen.
  if (!mediaPicker_) mediaPicker_ = std::make_shared<UploadMediaPicker>(navigator(), common(), self(), path_);
  mediaPicker_->showActionSheet();
}

void DirListView::observeListing(const char* name, void (DirListView::*action)(const platform::UserInfo&)) {
  center_ = common().environment().center;
  auto& center = *common().environment().center;
  auto found = tokens_.find(name);
  // Observing a name again first drops its old token, so a second appearance without a
  // disappearance between does not handle a notification twice.
  if (found != tokens_.end()) center.remove(found->second);
  std::weak_ptr<DirListView> weak = self();
  tokens_[name] = center.observe(name, nullptr, weak, [weak, action](const platform::Notification& n) {
    if (auto screen = weak.lock()) ((*screen).*action)(n.userInfo);
  });
}

// Also runs from the destructor, so it must not call self(). The weak center covers the case where
// the notification center has gone first.
void DirListView::removeListingObservations() {
  auto center = center_.lock();
  for (const auto& token : tokens_) {
    if (center) center->remove(token.second);
  }
  tokens_.clear();
}

void DirListView::viewWillAppear(bool animated) {
  // The observers are in place before refresh asks for the listing, so its answer cannot be
  // missed.
  observeListing(kFileListChanged, &DirListView::onFileListChanged);
  observeListing(kFileListRefreshed, &DirListView::reload);
  observeListing(kWillShowAlert, &DirListView::hideActionSheet);
  CommonListView::viewWillAppear(animated);
  auto delegate = navigator();
  if (delegate && delegate->isFilePreviewON()) {
    // Back from a file preview: the listing is still the one shown.
    delegate->setIsFilePreviewON(false);
    return;
  }
  refresh(true);
}

void DirListView::viewWillDisappear(bool animated) {
  hideWaiting();
  cleanupDownloads();
  removeListingObservations();
  CommonListView::viewWillDisappear(animated);
  auto nav = navigationController();
  if (!nav) return;
  const auto& stack = nav->viewControllers();
  // A screen covered by another is still on the stack; one the user left is not. Only the latter
  // takes its path off currentPath, matching the push made when it was opened: after "" and
  // "/Photos", going back leaves "".
  const bool popped = std::find(stack.begin(), stack.end(), shared_from_this()) == stack.end();
  auto& common = this->common();
  if (popped && !common.currentPath.empty()) common.currentPath.pop_back();
}

void DirListView::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) {
  hideActionSheet();
  CommonListView::willRotateToInterfaceOrientation(orientation, duration);
}

void DirListView::hideActionSheet(const platform::UserInfo&) {
  if (mediaPicker_) mediaPicker_->hideActionSheet();
}

void DirListView::onFileListChanged(const platform::UserInfo& userInfo) {
  // Only a successful operation names a path; a failed one only redraws. A
  // finished upload names its device, disk and folder: only the screen of
  // that folder reads its listing again.
  const auto device = userInfo.find(kUploadDeviceKey);
  if (device != userInfo.end()) {
    const Common& common = this->common();
    const auto disk = userInfo.find(kUploadDiskKey);
    const auto folder = userInfo.find("path");
    // The device id is compared as decimal text. An upload that lacks its disk or folder counts as
    // one for another folder, so this screen only redraws.
    refresh(device->second == std::to_string(static_cast<int>(common.currentDeviceId)) && disk != userInfo.end() &&
            disk->second == common.currentDiskName && folder != userInfo.end() && folder->second == path_);
    return;
  }
  refresh(!userInfo.empty());
}

void DirListView::refresh(bool readAgain) {
  // This must come before showWaiting and the change of isIndexOn: it finds the entries through
  // entryAt, which gives null while waiting and picks the list by isIndexOn.
  cleanupDownloads();
  if (!readAgain) {
    reloadView();
    return;
  }
  Common& common = this->common();
  common.isIndexOn = false;
  showWaiting();
  common.getDirectoryList(path_);
}

void DirListView::reload(const platform::UserInfo& userInfo) {
  auto found = userInfo.find("path");
  // Other folder screens share this notification, so an answer without a path or for another
  // folder is dropped.
  if (found == userInfo.end() || found->second != path_) return;
  auto index = userInfo.find("isIndexOn");
  // Set before the reload, since the section and row counts depend on it. A missing key means no
  // sections.
  common().isIndexOn = index != userInfo.end() && index->second == "YES";
  reloadView();
}

void DirListView::reloadView() {
  const Common& common = this->common();
  // The picture list shares its pointers with the listing, which lets didSelectRow find the tapped
  // entry in it by identity.
  images_.clear();
  for (const auto& entry : common.dirEntries) {
    if (entry->isFile() && common.isImageType(entry->name)) images_.push_back(entry);
  }
  // The waiting state must end before reloadData, or the table would again be told of one waiting
  // row.
  hideWaiting();
  if (!isViewLoaded()) return;
  tableView()->reloadData();
  // Rows already recorded are left alone, so that didScroll can still compare them with what is on
  // screen.
  if (visibleRows_.empty()) recordVisibleRows();
}

void DirListView::recordVisibleRows() { visibleRows_ = isViewLoaded() ? tableView()->visibleRows() : visibleRows_; }

void DirListView::cleanupDownloads() {
  if (isViewLoaded()) {
    const std::size_t count = std::min(visibleRows_.size(), tableView()->visibleRows().size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto entry = entryAt(visibleRows_[i])) entry->cleanupThumbnail();
    }
  }
  // The map is emptied before the cancellations, so a callback made during one finds no download
  // in it and cannot disturb this loop.
  auto downloads = std::move(currentDownloads_);
  currentDownloads_.clear();
  for (auto& download : downloads) {
    download.second.first->cancel();
    // Canceled before it came: the row asks again when shown again.
    if (auto entry = download.second.second.lock()) entry->thumbnailDownloadState = 0;
  }
  visibleRows_.clear();
}

bool DirListView::isRowVisible(const IndexPath& row) {
  if (!isViewLoaded()) return false;
  const auto rows = tableView()->visibleRows();
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

void DirListView::didScroll(platform::ScrollView&) {
  const auto now = tableView()->visibleRows();
  // If rows 0 to 9 were recorded and 3 to 12 are visible now, rows 0, 1 and 2 lose their
  // miniatures and 3 to 12 become the record.
  for (const IndexPath& row : visibleRows_) {
    if (std::find(now.begin(), now.end(), row) != now.end()) continue;
    if (auto entry = entryAt(row)) entry->cleanupThumbnail();
  }
  visibleRows_ = now;
}

void DirListView::startThumbnail(const std::shared_ptr<DirEntry>& entry, const IndexPath& row) {
  auto delegate = navigator();
  if (!delegate) return;
  // State 0 means no miniature, 1 a fetch under way, 2 a miniature kept. Leaving 0 here stops
  // cellForRow from starting a second fetch for the same entry.
  entry->thumbnailDownloadState = 1;
  const std::string url = common().getFileURL(pathOfEntry(entry->name)) + "?action=thumbnail";
  auto download = std::make_shared<VFSFileDownload>();
  download->setIndexPath(row);
  // Callbacks bring only a reference to the download, so its address is the key. The map owns the
  // download but not the entry, which a new listing may drop. It is stored before the request
  // starts, so that an early callback finds it.
  currentDownloads_[download.get()] = {download, entry};
  std::weak_ptr<DirListView> weak = self();
  download->setupRequest(url, -1, entry->name, delegate->temporaryDirectory(), weak);
}

// Passes ownership to the caller, because erasing the last owner would destroy the download inside
// its own callback. A null entry has two meanings: with `owned` unset the download is unknown
// here, with `owned` set its entry no longer exists.
std::shared_ptr<DirEntry> DirListView::takeDownload(VFSFileDownload& download,
                                                    std::shared_ptr<VFSFileDownload>* owned) {
  auto found = currentDownloads_.find(&download);
  if (found == currentDownloads_.end()) return nullptr;
  *owned = found->second.first;
  auto entry = found->second.second.lock();
  currentDownloads_.erase(found);
  return entry;
}

void DirListView::complete(VFSFileDownload& download) {
  std::shared_ptr<VFSFileDownload> owned;
  auto entry = takeDownload(download, &owned);
  // A download already taken out, for example by cleanupDownloads, is ignored.
  if (!owned) return;
  const auto row = download.indexPath();
  // The row may show another entry by now (a new listing): only its own
  // entry keeps the miniature.
  if (!entry || !row || !isRowVisible(*row) || entryAt(*row) != entry) {
    platform::Log::write("should cancel - row not visible");
    if (entry) entry->thumbnailDownloadState = 0;
    owned->cancel();
    return;
  }
  // The download removes its folder when it ends: the miniature moves to a
  // folder of its own, which cleanupThumbnail removes with it.
  const std::string fetched = download.downloadedFile();
  // For "/tmp/d1/a.jpg" this gives "a.jpg". Without a slash, rfind gives npos, which plus one
  // wraps to 0 and keeps the whole text.
  const std::string name = fetched.substr(fetched.rfind('/') + 1);
  const auto folder = platform::FileManager::makeTempDirectory(download.folder() + ".thumbnail.");
  if (!folder || std::rename(fetched.c_str(), (*folder + "/" + name).c_str()) != 0) {
    platform::Log::write("miniature not kept: " + fetched);
    // When the folder was made but the move failed, the empty folder is removed; state 0 then lets
    // the row ask again.
    if (folder) platform::FileManager::remove(*folder);
    entry->thumbnailDownloadState = 0;
    return;
  }
  // Path and state are set before the row is reloaded, because cellForRow then configures the cell
  // from them, and state 2 keeps it from fetching again.
  entry->thumbnailPath = *folder + "/" + name;
  entry->thumbnailDownloadState = 2;
  tableView()->reloadRows({*row});
}

void DirListView::error(VFSFileDownload& download, const platform::UrlError&) {
  std::shared_ptr<VFSFileDownload> owned;
  // `owned` keeps the download alive until this returns. After a cancellation by cleanupDownloads
  // nothing is found and nothing changes.
  if (auto entry = takeDownload(download, &owned)) entry->thumbnailDownloadState = 0;
}

void DirListView::onLanDeviceStateChanged() {
  const Common& common = this->common();
  std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)> device(
      stelGetLanDeviceById(static_cast<int>(common.currentDeviceId)), stelFreeLanDevice);
  // A change that leaves this device listed and active is ignored; if it is gone or inactive, its
  // folders cannot stay open and the device list is shown.
  if (device && !common.isDeviceInactive(device->id)) return;
  platform::Log::write("lan device removed!");
  if (auto delegate = navigator()) delegate->showDeviceListViewWithDeviceCountCheck(false);
}

std::shared_ptr<DirEntry> DirListView::entryAt(const IndexPath& row) const {
  // Negative indexes are refused before the casts below, which would turn them into huge unsigned
  // values.
  if (isWaiting() || row.row < 0 || row.section < 0) return nullptr;
  const Common& common = this->common();
  const std::vector<std::shared_ptr<DirEntry>>* list = &common.dirEntries;
  // With sections on, section 2 row 5 is indexedDirEntries[2][5]; with them off, only section 0
  // exists and row 5 is dirEntries[5]. The shared pointer returned keeps the entry alive even if
  // the listing is replaced meanwhile.
  if (common.isIndexOn) {
    if (static_cast<std::size_t>(row.section) >= common.indexedDirEntries.size()) return nullptr;
    list = &common.indexedDirEntries[static_cast<std::size_t>(row.section)];
  } else if (row.section != 0) {
    return nullptr;
  }
  return static_cast<std::size_t>(row.row) < list->size() ? (*list)[static_cast<std::size_t>(row.row)] : nullptr;
}

int DirListView::numberOfSections(platform::TableView&) {
  const Common& common = this->common();
  // While waiting, the table has one section with one row, whatever the listing holds.
  if (isWaiting() || !common.isIndexOn) return 1;
  return static_cast<int>(common.indexedDirEntries.size());
}

int DirListView::numberOfRows(platform::TableView&, int section) {
  if (isWaiting()) return 1;
  const Common& common = this->common();
  if (!common.isIndexOn) return section == 0 ? static_cast<int>(common.dirEntries.size()) : 0;
  return section >= 0 && static_cast<std::size_t>(section) < common.indexedDirEntries.size()
             ? static_cast<int>(common.indexedDirEntries[static_cast<std::size_t>(section)].size())
             : 0;
}

std::string DirListView::titleForHeader(platform::TableView& table, int section) {
  // Empty sections stay in the table, so that section numbers match the collation titles, but they
  // get no header.
  if (isWaiting() || !common().isIndexOn || numberOfRows(table, section) == 0) return {};
  const auto& titles = platform::IndexedCollation::sectionTitles();
  return static_cast<std::size_t>(section) < titles.size() ? titles[static_cast<std::size_t>(section)] : "";
}

std::vector<std::string> DirListView::sectionIndexTitles(platform::TableView&) {
  if (isWaiting() || !common().isIndexOn) return {};
  return platform::IndexedCollation::sectionTitles();
}

std::shared_ptr<platform::TableViewCell> DirListView::cellForRow(platform::TableView& table, const IndexPath& row) {
  auto entry = entryAt(row);
  // Covers both the waiting row and a row past the end of a listing that has just shrunk.
  if (!entry) {
    auto cell = table.dequeueReusableCell(kWaitingCellIdentifier);
    return cell ? cell : std::make_shared<WaitingTableViewCell>(kWaitingCellIdentifier);
  }
  if (entry->isFile()) {
    auto cell = std::dynamic_pointer_cast<FileTableViewCell>(table.dequeueReusableCell(kFileCellIdentifier));
    if (!cell) cell = std::make_shared<FileTableViewCell>(kFileCellIdentifier, common());
    const Common& common = this->common();
    // The fetch starts before the cell is configured, so the cell already sees state 1.
    if (common.isImageType(entry->name) && entry->thumbnailDownloadState == 0) startThumbnail(entry, row);
    cell->setEntry(*entry, common);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<DirTableViewCell>(table.dequeueReusableCell(kDirCellIdentifier));
  if (!cell) cell = std::make_shared<DirTableViewCell>(kDirCellIdentifier);
  cell->setEntry(*entry);
  return cell;
}

// Disks cannot be edited, nor can the waiting row, which has no entry.
bool DirListView::canEditRow(platform::TableView&, const IndexPath& row) { return !isRoot() && entryAt(row); }

void DirListView::didSelectRow(platform::TableView& table, const IndexPath& row) {
  auto entry = entryAt(row);
  if (!entry) return;
  if (isEditing()) {
    addToSelectedPathsIndexPath(row);
    return;
  }
  table.deselectRow(row, true);
  Common& common = this->common();
  auto delegate = navigator();
  if (!delegate) return;
  if (isRoot()) {
    // Disk name, label and path are stored before the next screen is made, since it takes its
    // title from the label. A disk without a label goes by its name. The empty path stands for the
    // top of the disk.
    common.currentDiskName = entry->name;
    common.currentDiskLabel = entry->label.empty() ? entry->name : entry->label;
    common.currentPath.push_back("");
    delegate->showDirListView("", entry->isDisk());
    return;
  }
  const std::string path = pathOfEntry(entry->name);
  if (!entry->isFile()) {
    // The opened screen takes this path off again when it is popped.
    common.currentPath.push_back(path);
    delegate->showDirListView(path, entry->isDisk());
    return;
  }
  const std::string url = common.getFileURL(path);
  platform::Log::write("open file with url: " + url);
  // Set before the preview opens, so that viewWillAppear keeps the listing on the way back.
  delegate->setIsFilePreviewON(!common.isiPad);
  // A folder's only picture is not paged; it falls through to the download view at the end.
  const bool pager = common.isImageType(entry->name) && images_.size() >= 2;
  if (pager) {
    const auto at = std::find(images_.begin(), images_.end(), entry);
    // The pager starts at the tapped picture's position among the pictures, not at its row: with a
    // folder, a text and two pictures, tapping the last one gives 1.
    delegate->showImageViewFor(images_, at == images_.end() ? 0 : static_cast<int>(at - images_.begin()), path_);
    return;
  }
  if (common.isAudioType(entry->name)) {
    if (DownloadController::checkFileSize(entry->size.value_or(0))) delegate->showAudioPreview(url);
    return;
  }
  if (common.isVideoType(entry->name)) {
    delegate->showVideoPreview(url, false);
    return;
  }
  // Any other file comes here; an unknown size is passed as -1.
  delegate->showDownloadView(url, entry->name, entry->size.value_or(-1));
}

void DirListView::didDeselectRow(platform::TableView&, const IndexPath& row) {
  if (isEditing()) removeFromSelectedPathsIndexPath(row);
}

void DirListView::showCreateAlert() {
  showInputAlertWithTag(kCreateAlertTag, localized("Create_folder"), localized("Folder_name"));
}

void DirListView::showRenameAlert() {
  const auto& selected = selectedIndexPaths();
  // Only the first selected row is renamed, and without a selection no alert opens.
  auto entry = selected.empty() ? nullptr : entryAt(selected.front());
  if (!entry) return;
  renameName_ = entry->name;
  showInputAlertWithTag(kRenameAlertTag, localized("Rename"), renameName_);
}

void DirListView::alertClickedButtonAtIndex(platform::AlertView& alert, int index) {
  if (alert.buttonTitleAtIndex(index) != "OK") return;
  const std::string name = trimmedText(alertTextField() ? alertTextField()->text() : std::string());
  auto delegate = navigator();
  // A name that is refused sends nothing and leaves the listing as it is.
  if (!delegate || !delegate->isNameCorrect(name)) return;
  Common& common = this->common();
  if (alert.tag() == kRenameAlertTag) {
    common.renameFileForPath(path_, renameName_, name);
    setEditing(false, true);
  } else {
    common.createNewDirectoryForPath(path_, name);
  }
  // The waiting row stays until kFileListChanged arrives; a failure redraws the old listing and so
  // removes it too.
  showWaiting();
}

void DirListView::startMove() {
  const auto& selected = selectedIndexPaths();
  auto entry = selected.empty() ? nullptr : entryAt(selected.front());
  auto delegate = navigator();
  if (!entry || !delegate) return;
  // The chooser has its own path trail, apart from currentPath, and it starts at the top of the
  // disk.
  common().currentMovePath.push_back("");
  delegate->showMoveSelectionView("", true, true, path_, entry->name);
  setEditing(false, false);
}

void DirListView::startDeleteRows() {
  pendingDeletes_.clear();
  for (const IndexPath& row : selectedIndexPaths()) {
    // The entries must be captured before showWaiting, after which entryAt gives null for each
    // row.
    if (auto entry = entryAt(row)) pendingDeletes_.push_back({entry->name, entry->type});
  }
  if (pendingDeletes_.empty()) return;
  sendNextDelete();
  showWaiting();
}

void DirListView::deleteSingleRowAtIndexPath(const IndexPath& row) {
  auto entry = entryAt(row);
  if (!entry) return;
  // A list of one goes through the same callback as a multiple deletion.
  pendingDeletes_ = {{entry->name, entry->type}};
  sendNextDelete();
}

void DirListView::sendNextDelete() {
  // The entry stays at the front until its reply reports success; deleteEntryCallback then erases
  // it. The reply holds the screen weakly, so it does nothing once the screen is gone.
  const EntryToDelete& next = pendingDeletes_.front();
  std::weak_ptr<DirListView> weak = self();
  common().rest().removeEntry(path_, REST::escapeName(next.name), next.type == DirEntry::kTypeFolder, weak,
                              [weak](const REST::Reply& reply, const std::any&) {
                                if (auto screen = weak.lock()) screen->deleteEntryCallback(reply);
                              });
}

void DirListView::deleteEntryCallback(const REST::Reply& reply) {
  if (pendingDeletes_.empty()) return;
  // No reply, or one without "hc", counts as a failure.
  const bool done = reply && reply->getInt("hc").value_or(0) == 200;
  auto delegate = navigator();
  if (!done) {
    // With a, b and c selected, success for a leaves b and c and sends b; if b fails, the list is
    // emptied and c is never sent.
    pendingDeletes_.clear();
    if (delegate) delegate->alertWithMessage(localized("ErrorHasOccurred"));
    setEditing(false, true);
    reloadView();
    return;
  }
  pendingDeletes_.erase(pendingDeletes_.begin());
  if (!pendingDeletes_.empty()) {
    sendNextDelete();
    return;
  }
  setEditing(false, true);
  // The listing is read once, after the last removal, not after each one.
  refresh(true);
  if (delegate) delegate->reloadPreview();
}
