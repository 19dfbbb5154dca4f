// The folder screen of the open device: one folder (or the device's list of
// disks at "/") as a table of Common's shared listing, in collation
// sections when it is long. It opens folders, shows picture miniatures of
// the visible rows, and creates, renames and deletes entries.
//
// Title: the device's name at the device root "/", the disk's label at the
// top of a disk, else the last path component unescaped.
//
// Invariants (main thread only):
// - A deletion captures the (name, type) of the selected entries when it
//   starts and sends one removal at a time in selection order; it never
//   reads the shared listing again, which any listing reply may replace.
//   The first failure ends it with "ErrorHasOccurred"; the rest stay.
// - The rename alert captures its entry's name when it opens.
// - Miniature files exist only for rows seen on screen at the last check:
//   a row leaving the screen deletes its miniature; a fetch that fails or
//   is canceled returns its entry to state 0, so the row asks again when it
//   is configured again.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "nas-app/screens/CommonListView.h"
#include "nas-app/screens/UploadMediaPicker.h"
#include "nas-app/state/DirEntry.h"
#include "nas-app/transfer/REST.h"
#include "nas-app/transfer/VFSFileDownload.h"

class DirListView : public CommonListView, public VFSFileDownloadDelegate {
 public:
  static constexpr double kRowHeight = 50;
  static constexpr const char* kWaitingCellIdentifier = "kWaitingTableViewCell_ID";
  static constexpr const char* kFileCellIdentifier = "kFileTableViewCell_ID";
  static constexpr const char* kDirCellIdentifier = "kDirTableViewCell_ID";

  // One entry as a deletion needs it, read when the deletion starts.
  struct EntryToDelete {
    std::string name;
    int type = 0;
  };

  static std::shared_ptr<DirListView> create(std::weak_ptr<Navigator> navigator, Common& common, std::string path,
                                             bool isDiskEntry);
  DirListView(std::weak_ptr<Navigator> navigator, Common& common, std::string path, bool isDiskEntry);
  ~DirListView() override;

  std::string kind() const override { return "DirListView"; }
  const std::string& path() const { return path_; }
  bool isDiskEntry() const { return isDiskEntry_; }
  bool isRoot() const;

  // The title rule above.
  static std::string titleFor(const std::string& path, bool isDiskEntry, const std::string& deviceName,
                              const std::string& diskLabel);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  // The upload action sheet is laid out for the old orientation: it closes.
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;

  // kFileListRefreshed for this screen's path: takes isIndexOn and shows
  // the listing.
  void reload(const platform::UserInfo& userInfo);
  void reloadView();
  // Cancels the miniature fetches; with `readAgain` shows the waiting row
  // and asks for the listing again.
  void refresh(bool readAgain);
  // The tool bar's refresh button: the listing is read again, as a person
  // tapping it expects.
  void refresh() override { refresh(true); }
  void onLanDeviceStateChanged() override;

  // The entry a row shows; null past the listing or while waiting.
  std::shared_ptr<DirEntry> entryAt(const platform::IndexPath& row) const;

  int numberOfSections(platform::TableView&) override;
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitles(platform::TableView&) override;
  double heightForRow(platform::TableView&, const platform::IndexPath&) override { return kRowHeight; }
  bool canEditRow(platform::TableView&, const platform::IndexPath&) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
  void didDeselectRow(platform::TableView& table, const platform::IndexPath& row) override;
  void didScroll(platform::ScrollView&) override;

  void showCreateAlert() override;
  void showRenameAlert() override;
  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;

  // The camera button: picture or movie to upload into this folder.
  void showActionSheet() override;
  // Made by the first showActionSheet.
  const std::shared_ptr<UploadMediaPicker>& mediaPicker() const { return mediaPicker_; }

  // Opens the move chooser for the first selected entry at the top of the
  // disk.
  void startMove() override;
  void startDeleteRows() override;
  void deleteSingleRowAtIndexPath(const platform::IndexPath& row) override;
  void deleteEntryCallback(const REST::Reply& reply);

  // Miniature fetches (one per visible picture row without one).
  void complete(VFSFileDownload& download) override;
  void error(VFSFileDownload& download, const platform::UrlError& reason) override;
  std::size_t currentDownloadCount() const { return currentDownloads_.size(); }
  const std::vector<EntryToDelete>& pendingDeletes() const { return pendingDeletes_; }

 private:
  std::shared_ptr<DirListView> self();
  void observeListing(const char* name, void (DirListView::*action)(const platform::UserInfo&));
  void onFileListChanged(const platform::UserInfo& userInfo);
  void hideActionSheet(const platform::UserInfo& = {});
  void removeListingObservations();
  void sendNextDelete();
  // The device path of an entry of this folder.
  std::string pathOfEntry(const std::string& name) const;
  void recordVisibleRows();
  void cleanupDownloads();
  void startThumbnail(const std::shared_ptr<DirEntry>& entry, const platform::IndexPath& row);
  // Takes the download out of currentDownloads_, with its entry.
  std::shared_ptr<DirEntry> takeDownload(VFSFileDownload& download, std::shared_ptr<VFSFileDownload>* owned);
  bool isRowVisible(const platform::IndexPath& row);

  const std::string path_;
  const bool isDiskEntry_;
  std::vector<EntryToDelete> pendingDeletes_;
  std::string renameName_;
  std::vector<platform::IndexPath> visibleRows_;
  std::vector<std::shared_ptr<DirEntry>> images_;
  // The miniature fetches in flight and the entry each is for.
  std::map<VFSFileDownload*, std::pair<std::shared_ptr<VFSFileDownload>, std::weak_ptr<DirEntry>>> currentDownloads_;
  std::weak_ptr<platform::NotificationCenter> center_;
  std::map<std::string, platform::NotificationCenter::Token> tokens_;
  std::shared_ptr<UploadMediaPicker> mediaPicker_;
};
