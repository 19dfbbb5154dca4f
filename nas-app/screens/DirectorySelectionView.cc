/*
 * Lists the folder at one path for a chooser, opens the next level when a folder is tapped, and
 * starts the move or upload from the main button. A refresh shows the waiting row and asks Common
 * for a listing; the answer arrives as a notification, and the rows are then drawn from
 * common().dirEntries. That listing, the path stacks and the current disk's name and label are
 * shared through Common, so a level asks for its own folder each time it appears.
 */
#include "nas-app/screens/DirectorySelectionView.h"

#include <algorithm>
#include <utility>

#include "platform/Log.h"
#include "platform/Url.h"
#include "nas/client/stel.h"
#include "nas-app/cells/DirTableViewCell.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/screens/DirListView.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/DirEntry.h"
#include "nas-app/state/TrimmedText.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"

namespace {

// Shared by all levels and set by create, so it tells the kind of the newest chooser level, not of
// the one that reads it.
bool lastWasMove = false;

}  // namespace

std::shared_ptr<DirectorySelectionView> DirectorySelectionView::create(std::weak_ptr<Navigator> navigator,
                                                                       Common& common, const platform::Rect& frame,
                                                                       platform::TableViewStyle style, std::string path,
                                                                       bool isDiskEntry, bool isMove) {
  auto view =
      std::make_shared<DirectorySelectionView>(navigator, common, frame, style, std::move(path), isDiskEntry, isMove);
  // The path was moved into the view above, so it is read back from there. For a disk the label in
  // Common must be current by now, which is why didSelectRow stores it before it asks for the next
  // level.
  view->setTitle(DirListView::titleFor(view->path(), isDiskEntry, common.currentDeviceName, common.currentDiskLabel));
  lastWasMove = isMove;
  return view;
}

// The base class is initialised before path_, so the root test reads the parameter before it is
// moved from. That flag is false for an upload at the root, and true for an upload in a folder
// below it and for a move at any level.
DirectorySelectionView::DirectorySelectionView(std::weak_ptr<Navigator> navigator, Common& common,
                                               const platform::Rect& frame, platform::TableViewStyle style,
                                               std::string path, bool isDiskEntry, bool isMove)
    // Nothing can be uploaded to the device root: it holds only disks.
    : SelectionView(std::move(navigator), common, frame, style, isMove || !Common::isRootDirectory(path), !isMove),
      path_(std::move(path)),
      isDiskEntry_(isDiskEntry),
      isMove_(isMove) {}

bool DirectorySelectionView::lastCreatedWasMove() { return lastWasMove; }

bool DirectorySelectionView::isRoot() const { return Common::isRootDirectory(path_); }

std::shared_ptr<DirectorySelectionView> DirectorySelectionView::self() {
  return std::static_pointer_cast<DirectorySelectionView>(shared_from_this());
}

void DirectorySelectionView::viewDidLoad() {
  navigationItem().setBackBarButtonItem(
      platform::BarButtonItem::withTitle(localized("Back"), platform::BarButtonItemStyle::Plain));
  std::weak_ptr<DirectorySelectionView> weak = self();
  navigationItem().setRightBarButtonItem(
      platform::BarButtonItem::system(platform::BarButtonSystemItem::Refresh, [weak] {
        if (auto screen = weak.lock()) screen->refresh();
      }));
}

void DirectorySelectionView::observeListing(const char* name,
                                            void (DirectorySelectionView::*action)(const platform::UserInfo&)) {
  std::weak_ptr<DirectorySelectionView> weak = self();
  observe(name, [weak, action](const platform::UserInfo& userInfo) {
    if (auto screen = weak.lock()) ((*screen).*action)(userInfo);
  });
}

void DirectorySelectionView::viewWillAppear(bool animated) {
  observeListing(kFileListRefreshed, &DirectorySelectionView::reload);
  // The parameter type of observeListing picks the overload that takes user info, which redraws
  // what Common holds; the one without arguments would send a new request.
  observeListing(kFileListChanged, &DirectorySelectionView::refresh);
  // A device turning inactive is posted as an active-state change: the
  // chooser must not wait for the next configuration report to close.
  observe(kLanDeviceActiveStateChanged, &SelectionView::onLanDeviceStateChanged);
  SelectionView::viewWillAppear(animated);
  // Comes after the observers, so even an immediate reply is seen. A deeper level may have
  // replaced the shared listing while this one was covered.
  refresh();
}

void DirectorySelectionView::viewWillDisappear(bool animated) {
  hideWaiting();
  SelectionView::viewWillDisappear(animated);
  auto nav = navigationController();
  if (!nav) return;
  const auto& stack = nav->viewControllers();
  // Opening a deeper level also makes this one disappear, but leaves it in the navigation stack,
  // so its path element must stay. With levels A and B, pushing C keeps B's element, while going
  // back from B to A removes it.
  if (std::find(stack.begin(), stack.end(), shared_from_this()) != stack.end()) return;
  // Popped: this level's element of its stack goes with it.
  Common& common = this->common();
  auto& paths = isMove_ ? common.currentMovePath : common.currentPath;
  if (!paths.empty()) paths.pop_back();
}

void DirectorySelectionView::refresh() {
  showWaiting();
  common().getDirectoryList(path_);
}

void DirectorySelectionView::reload(const platform::UserInfo& userInfo) {
  auto found = userInfo.find("path");
  // Paths are compared as escaped text, just as didSelectRow builds them: a level at /a drops a
  // late reply for /a/b, and a post without a path is dropped too.
  if (found == userInfo.end() || found->second != path_) return;
  reloadView();
}

void DirectorySelectionView::refresh(const platform::UserInfo& userInfo) {
  if (userInfo.empty()) reloadView();
}

void DirectorySelectionView::onLanDeviceStateChanged() {
  const Common& common = this->common();
  // The device record is freed on each way out by stelFreeLanDevice; a null result skips the
  // deleter.
  std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)> device(
      stelGetLanDeviceById(static_cast<int>(common.currentDeviceId)), stelFreeLanDevice);
  if (device && !common.isDeviceInactive(device->id)) return;
  platform::Log::write("lan device removed!");
  auto delegate = navigator();
  if (!delegate) return;
  if (lastCreatedWasMove()) {
    delegate->hideMoveSelectionView();
    delegate->showDeviceListViewWithDeviceCountCheck(false);
  } else {
    delegate->hideUploadSelectionView();
    delegate->showDeviceSelectionViewWithDeviceCountCheck(false);
  }
}

std::shared_ptr<DirEntry> DirectorySelectionView::entryAt(const platform::IndexPath& row) const {
  // A waiting table still has a row 0, which stands for no entry. Negative rows are refused before
  // the cast, as -1 would turn into a huge index; with three entries, rows 0 to 2 give an entry
  // and row 3 gives null.
  if (isWaiting() || row.section != 0 || row.row < 0) return nullptr;
  const auto& entries = common().dirEntries;
  return static_cast<std::size_t>(row.row) < entries.size() ? entries[static_cast<std::size_t>(row.row)] : nullptr;
}

int DirectorySelectionView::numberOfRows(platform::TableView&, int) {
  if (isWaiting()) return 1;
  return static_cast<int>(common().dirEntries.size());
}

std::shared_ptr<platform::TableViewCell> DirectorySelectionView::cellForRow(platform::TableView& table,
                                                                            const platform::IndexPath& row) {
  auto entry = entryAt(row);
  if (!entry) return waitingCell(table);
  std::shared_ptr<uicommon::DisplayCell> shown;
  if (entry->isFile()) {
    auto cell = std::dynamic_pointer_cast<FileTableViewCell>(table.dequeueReusableCell(kFileCellIdentifier));
    if (!cell) cell = std::make_shared<FileTableViewCell>(kFileCellIdentifier, common());
    cell->setEntry(*entry, common());
    cell->setDisabled(true);
    shown = cell;
  } else {
    auto cell = std::dynamic_pointer_cast<DirTableViewCell>(table.dequeueReusableCell(kDirCellIdentifier));
    if (!cell) cell = std::make_shared<DirTableViewCell>(kDirCellIdentifier);
    cell->setEntry(*entry);
    cell->setAccessoryType(platform::TableViewCellAccessory::kDisclosureIndicator);
    shown = cell;
  }
  shown->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  return shown;
}

void DirectorySelectionView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  auto entry = entryAt(row);
  if (!entry) return;
  // Done before the file check, so a tapped file does not stay highlighted.
  table.deselectRow(row, true);
  if (entry->isFile()) return;
  auto delegate = navigator();
  if (!delegate) return;
  Common& common = this->common();
  std::string next;
  // At the root the tapped disk is recorded in Common and next stays empty. Below it the escaped
  // name is appended: folder b in /a gives /a/b.
  if (isRoot()) {
    common.currentDiskName = entry->name;
    common.currentDiskLabel = entry->label.empty() ? entry->name : entry->label;
  } else {
    next = path_ + "/" + REST::escapeName(entry->name);
    if (entry->isDisk()) common.currentDiskLabel = entry->label;
  }
  if (isMove_) {
    common.currentMovePath.push_back(next);
    delegate->showMoveSelectionView(next, entry->isDisk(), false, fileSourcePath_.value_or(""), fileName_);
  } else {
    common.currentPath.push_back(next);
    delegate->showDirectorySelectionView(next, entry->isDisk());
  }
}

void DirectorySelectionView::mainAction() {
  if (isMove_) {
    moveFileFolder();
  } else {
    showSetNameAlert();
  }
}

void DirectorySelectionView::showSetNameAlert() {
  nameAlert_ = platform::AlertView::create(localized("Set_file_name"), " ", self(), localized("Cancel"), {"OK"});
  nameAlert_->setStyle(platform::AlertView::Style::kPlainTextInput);
  alertTextField_ = nameAlert_->textField();
  alertTextField_->setFrame(platform::Rect(20, 45, 245, 30));
  alertTextField_->setBackgroundColor(platform::Color::white());
  alertTextField_->setBorderStyle(platform::TextBorderStyle::Bezel);
  alertTextField_->setPlaceholder(localized("File_name"));
  const auto& file = common().launchedFileURL;
  const auto url = file ? platform::Url::parse(*file) : std::nullopt;
  if (url) alertTextField_->setText(url->lastComponent());
  nameAlert_->show();
}

void DirectorySelectionView::alertClickedButtonAtIndex(platform::AlertView& alert, int index) {
  // Compared with the literal title given in showSetNameAlert, which is not localized, so both
  // must change together.
  if (alert.buttonTitleAtIndex(index) != "OK") return;
  const std::string name = trimmedText(alertTextField_ ? alertTextField_->text() : std::string());
  auto delegate = navigator();
  const auto file = common().launchedFileURL;
  if (!delegate || !file || !delegate->isNameCorrect(name)) return;
  // The target gets a leading dot while the plain name is passed beside it: a.txt in /d is sent as
  // /d/.a.txt.
  delegate->addToUploadFromSelection(name, path_ + "/." + REST::escapeName(name), *file, 0);
}

void DirectorySelectionView::moveFileFolder() {
  if (!fileSourcePath_) {
    platform::Log::write("Name is null");
    return;
  }
  auto delegate = navigator();
  if (!delegate) return;
  showWaiting();
  // The reply goes to the navigator, not to this level, so it is still handled if the user has
  // left the chooser by then.
  std::weak_ptr<Navigator> target = delegate;
  common().rest().move(
      *fileSourcePath_, fileName_, path_, target,
      [target](const REST::Reply& reply, const std::any& name) {
        // Here self is the navigator. The name is move's last argument handed back, and must stay
        // a std::string or any_cast throws.
        if (auto self = target.lock()) self->fileMovedCallback(reply, std::any_cast<std::string>(name));
      },
      fileName_);
}
