// One folder level of a target chooser: the folders (and disks) of `path`
// on the open device, files greyed and not choosable. Choosing a folder
// opens the next level. In the upload chooser the main button asks for the
// file's name and queues the upload into this folder (disabled at the
// device root "/"); in the move chooser it moves the entry
// (fileSourcePath, fileName) into this folder.
//
// Title: the device's name at "/", the disk's label at the top of a disk,
// else the last path component unescaped.
//
// Invariants (main thread only):
// - Each level owns one element of its chooser's path stack in Common
//   (currentPath for uploads, currentMovePath for moves): the opener pushes
//   it, the level removes it when it is popped.
// - Listing replies are taken only for this level's path.
// - The device turning inactive or vanishing closes the chooser: a move
//   chooser returns to the device list, an upload chooser to the device
//   chooser (decided by the kind of the last chooser made).
// - The name alert queues at most one upload, only for a name the
//   delegate's isNameCorrect accepts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "nas-app/screens/SelectionView.h"
#include "nas-app/transfer/REST.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TextField.h"

struct DirEntry;

class DirectorySelectionView : public SelectionView, public platform::AlertViewDelegate {
 public:
  static constexpr const char* kFileCellIdentifier = "kFileTableViewCell_ID";
  static constexpr const char* kDirCellIdentifier = "kDirTableViewCell_ID";

  static std::shared_ptr<DirectorySelectionView> create(std::weak_ptr<Navigator> navigator, Common& common,
                                                        const platform::Rect& frame, platform::TableViewStyle style,
                                                        std::string path, bool isDiskEntry, bool isMove);
  DirectorySelectionView(std::weak_ptr<Navigator> navigator, Common& common, const platform::Rect& frame,
                         platform::TableViewStyle style, std::string path, bool isDiskEntry, bool isMove);

  std::string kind() const override { return "DirectorySelectionView"; }
  const std::string& path() const { return path_; }
  bool isDiskEntry() const { return isDiskEntry_; }
  bool isRoot() const;
  // The move's source folder and entry name.
  const std::optional<std::string>& fileSourcePath() const { return fileSourcePath_; }
  void setFileSourcePath(std::optional<std::string> path) { fileSourcePath_ = std::move(path); }
  const std::string& fileName() const { return fileName_; }
  void setFileName(std::string name) { fileName_ = std::move(name); }
  // The upload name alert's field, while the alert exists.
  const std::shared_ptr<platform::TextField>& alertTextField() const { return alertTextField_; }
  // Whether the last chooser level made was a move chooser.
  static bool lastCreatedWasMove();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Shows the waiting row and asks for this level's listing.
  void refresh();
  // kFileListRefreshed: only for this level's path.
  void reload(const platform::UserInfo& userInfo);
  // kFileListChanged: redraws only for a post without user info.
  void refresh(const platform::UserInfo& userInfo);
  void onLanDeviceStateChanged() override;

  // The entry a row shows; null past the listing or while waiting.
  std::shared_ptr<DirEntry> entryAt(const platform::IndexPath& row) const;
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

  // The main button: showSetNameAlert (upload) or moveFileFolder (move).
  void mainAction() override;
  void showSetNameAlert();
  void moveFileFolder();
  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;

 private:
  std::shared_ptr<DirectorySelectionView> self();
  void observeListing(const char* name, void (DirectorySelectionView::*action)(const platform::UserInfo&));

  const std::string path_;
  const bool isDiskEntry_;
  const bool isMove_;
  std::optional<std::string> fileSourcePath_;
  std::string fileName_;
  std::shared_ptr<platform::AlertView> nameAlert_;
  std::shared_ptr<platform::TextField> alertTextField_;
};
