#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nas-app/screens/ScreenObservations.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class Common;
class Navigator;

// The base of the storage application's list screens (the device list and
// the folder screen): a plain table with a standard tool bar (refresh, add,
// camera, settings) and an edit tool bar (delete, rename and, for folders,
// move), multiple selection in edit mode kept in selection order, the
// delete button titled with the count, a single waiting row, and the input
// alert the screens ask names with.
//
// Invariants (main thread only):
// - The edit tool bar shows exactly while editing, unless a swipe on one
//   row started the editing; leaving edit mode empties the selection.
// - selectedIndexPaths() holds each row at most once, in selection order;
//   the edit buttons follow its count after every change.
// - The application delegate is held weakly; a screen whose delegate is gone
//   does nothing that needs it.
class CommonListView : public platform::ViewController,
                       public platform::TableViewDataSource,
                       public platform::TableViewDelegate,
                       public platform::AlertViewDelegate,
                       public platform::NavigationControllerDelegate {
 public:
  // The edit tool bar's places of its buttons.
  static constexpr int kDeleteItem = 1;
  static constexpr int kRenameItem = 3;
  static constexpr int kMoveItem = 5;
  // Input alerts: the text goes in as the placeholder (create) or as the
  // field's text (rename).
  static constexpr int kCreateAlertTag = 0;
  static constexpr int kRenameAlertTag = 1;

  explicit CommonListView(std::weak_ptr<Navigator> navigator, Common& common);
  ~CommonListView() override;

  std::string kind() const override { return "CommonListView"; }
  std::shared_ptr<Navigator> navigator() const { return navigator_.lock(); }
  Common& common() const { return *common_; }

  // The table, loading the view.
  std::shared_ptr<platform::TableView> tableView();
  void loadView() override;

  void prepareToolbarsWithMoveButton(bool withMove);
  const std::vector<std::shared_ptr<platform::BarButtonItem>>& standardToolbarItems() const { return standardItems_; }
  const std::vector<std::shared_ptr<platform::BarButtonItem>>& editToolbarItems() const { return editItems_; }
  bool addButtonEnabled() const { return addButtonEnabled_; }
  void setAddButtonEnabled(bool enabled) { addButtonEnabled_ = enabled; }
  bool uploadButtonEnabled() const { return uploadButtonEnabled_; }
  void setUploadButtonEnabled(bool enabled) { uploadButtonEnabled_ = enabled; }

  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  void updateEditButtonsForCount(int count);
  void setEditButtonsEnabled(bool enabled);
  // "Delete (n)" in the localised word.
  std::string formatDeleteButtonTitle(int count) const;
  const std::vector<platform::IndexPath>& selectedIndexPaths() const { return selected_; }
  void addToSelectedPathsIndexPath(const platform::IndexPath& row);
  void removeFromSelectedPathsIndexPath(const platform::IndexPath& row);
  bool swipedToDelete() const { return swipedToDelete_; }
  // The navigation bar's edit button: "Edit" toggles edit mode, "Done"
  // while editing.
  std::shared_ptr<platform::BarButtonItem> editButtonItem();

  // An alert with a focused text field, this screen as its delegate and the
  // buttons "Cancel" and "OK".
  void showInputAlertWithTag(int tag, const std::string& title, const std::string& text);
  const std::shared_ptr<platform::TextField>& alertTextField() const { return alertTextField_; }

  bool isWaiting() const { return waiting_; }
  void setIsWaiting(bool waiting) { waiting_ = waiting; }
  void showWaiting();
  void hideWaiting();

  // Hooks for the subclasses; nothing here.
  virtual void onLanDeviceStateChanged() {}
  virtual void refresh() {}
  virtual void startMove() {}
  virtual void startDeleteRows() {}
  virtual void deleteSingleRowAtIndexPath(const platform::IndexPath&) {}
  virtual void showCreateAlert() {}
  virtual void showRenameAlert() {}
  virtual void showActionSheet() {}

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  platform::TableViewEditingStyle editingStyleForRow(platform::TableView&, const platform::IndexPath&) override;
  bool canEditRow(platform::TableView&, const platform::IndexPath&) override { return true; }
  void commitEditingStyle(platform::TableView&, platform::TableViewEditingStyle,
                          const platform::IndexPath& row) override;
  // A swipe's delete button went away: the next edit mode is a full one.
  void didEndEditingRow(platform::TableView&, const platform::IndexPath&) override;

 protected:
  // Observes `name` on Common's center for as long as the screen lives or
  // until removeObservations (again: replaces the earlier observation);
  // `action` runs on main.
  void observe(const std::string& name, void (CommonListView::*action)());
  void removeObservations();
  // The localised text of a key.
  std::string localized(const std::string& key) const;
  const std::shared_ptr<platform::BarButtonItem>& editItem(int place) const;

 private:
  std::weak_ptr<Navigator> navigator_;
  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  bool waiting_ = false;
  bool addButtonEnabled_ = false;
  bool uploadButtonEnabled_ = false;
  bool editing_ = false;
  bool swipedToDelete_ = false;
  std::vector<std::shared_ptr<platform::BarButtonItem>> standardItems_;
  std::vector<std::shared_ptr<platform::BarButtonItem>> editItems_;
  std::vector<platform::IndexPath> selected_;
  std::shared_ptr<platform::BarButtonItem> editButton_;
  std::shared_ptr<platform::AlertView> alert_;
  std::shared_ptr<platform::TextField> alertTextField_;
  ScreenObservations observations_;
};
