/*
 * Runs the parts that list screens share: the table, two sets of tool bar buttons, edit mode with
 * its selection, the waiting row and the name alert. Button presses and notifications go through
 * member pointers to virtual hooks, so a subclass supplies the action by overriding. The selection
 * drives the edit buttons, and setEditing swaps the tool bars. A subclass sets its button flags
 * first, then prepares the tool bars, and does so before edit mode is used.
 */
#include "nas-app/screens/CommonListView.h"

#include <algorithm>
#include <utility>

#include "nas-app/screens/Navigator.h"
#include "nas-app/state/AppAssets.h"
#include "nas-app/state/Common.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Color.h"

using platform::BarButtonItem;
using platform::BarButtonItemStyle;
using platform::BarButtonSystemItem;
using platform::IndexPath;

// Common must already be owned by a shared_ptr, or shared_from_this has nothing to share.
CommonListView::CommonListView(std::weak_ptr<Navigator> navigator, Common& common)
    : navigator_(std::move(navigator)), common_(common.shared_from_this()) {}

CommonListView::~CommonListView() = default;

std::shared_ptr<platform::TableView> CommonListView::tableView() {
  // The cast is unchecked and relies on loadView having set a TableView as the view; an override
  // must do the same.
  return std::static_pointer_cast<platform::TableView>(view());
}

void CommonListView::loadView() {
  const platform::Size screen = uicommon::UiStyle::screenSize();
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, screen.width, screen.height),
                                                     platform::TableViewStyle::kPlain);
  // Needs a screen owned by a shared_ptr, so the view cannot be loaded from the constructor.
  auto self = std::static_pointer_cast<CommonListView>(shared_from_this());
  table->setDataSource(self);
  table->setDelegate(self);
  setView(table);
}

// The enabled flags are read here and not followed afterwards: changing one later has no effect on
// buttons that already exist.
void CommonListView::prepareToolbarsWithMoveButton(bool withMove) {
  std::weak_ptr<CommonListView> weak = std::static_pointer_cast<CommonListView>(shared_from_this());
  // The buttons hold the screen weakly: the screen holds the buttons.
  auto run = [weak](void (CommonListView::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  auto space = [] { return BarButtonItem::system(BarButtonSystemItem::FlexibleSpace); };

  auto add = BarButtonItem::system(BarButtonSystemItem::Add, run(&CommonListView::showCreateAlert));
  add->setEnabled(addButtonEnabled_);
  auto camera = BarButtonItem::system(BarButtonSystemItem::Camera, run(&CommonListView::showActionSheet));
  auto delegate = navigator();
  // Needs uploads switched on, a living delegate and at least one picture source; a gallery
  // without a camera is enough.
  camera->setEnabled(uploadButtonEnabled_ && delegate &&
                     (delegate->isCameraAvailable() || delegate->isGalleryAvailable()));
  std::weak_ptr<Navigator> weakDelegate = navigator_;
  std::shared_ptr<BarButtonItem> settings;
  if (auto image = appImage("settings.png")) {
    settings = BarButtonItem::withImage(*image, BarButtonItemStyle::Plain);
  } else {
    settings = BarButtonItem::withTitle(localized("Settings"), BarButtonItemStyle::Plain);
  }
  settings->setAction([weakDelegate] {
    if (auto d = weakDelegate.lock()) d->showSettingsView();
  });
  standardItems_ = {space(), BarButtonItem::system(BarButtonSystemItem::Refresh, run(&CommonListView::refresh)),
                    space(), add,
                    space(), camera,
                    space(), settings,
                    space()};

  auto remove = BarButtonItem::withTitle(localized("Delete"), BarButtonItemStyle::Bordered,
                                         run(&CommonListView::startDeleteRows));
  auto rename = BarButtonItem::withTitle(localized("Rename"), BarButtonItemStyle::Bordered,
                                         run(&CommonListView::showRenameAlert));
  // The spaces fix the button places: delete at 1, rename at 3 and, when added below, move at 5.
  // Another item in between would break kDeleteItem, kRenameItem and kMoveItem.
  editItems_ = {space(), remove, space(), rename, space()};
  if (withMove) {
    editItems_.push_back(
        BarButtonItem::withTitle(localized("Move"), BarButtonItemStyle::Bordered, run(&CommonListView::startMove)));
    editItems_.push_back(space());
  }
  setToolbarItems(standardItems_);
}

std::shared_ptr<BarButtonItem> CommonListView::editButtonItem() {
  if (!editButton_) {
    std::weak_ptr<CommonListView> weak = std::static_pointer_cast<CommonListView>(shared_from_this());
    // The button is made for the current mode and cached; setEditing discards it on a change of
    // mode so that this picks "Done" or "Edit" afresh.
    editButton_ = BarButtonItem::system(editing_ ? BarButtonSystemItem::Done : BarButtonSystemItem::Edit, [weak] {
      if (auto self = weak.lock()) self->setEditing(!self->isEditing(), true);
    });
  }
  return editButton_;
}

void CommonListView::setEditing(bool editing, bool animated) {
  auto table = tableView();
  table->setAllowsMultipleSelectionDuringEditing(editing);
  if (editing) {
    // When a swipe started the editing, the standard tool bar stays and the edit buttons are left
    // as they were.
    if (!swipedToDelete_) {
      setEditButtonsEnabled(false);
      updateEditButtonsForCount(0);
      setToolbarItems(editItems_);
    }
  } else {
    swipedToDelete_ = false;
    setToolbarItems(standardItems_);
    // The buttons are not updated here; the next full entry into edit mode resets them with a
    // count of 0.
    selected_.clear();
  }
  editing_ = editing;
  if (editButton_) {
    // Compared before the reset, while editButton_ still points to the item in the bar. A
    // different right button put there by a subclass is left alone. editing_ is already set, so
    // the new button gets the right kind.
    const bool shown = navigationItem().rightBarButtonItem() == editButton_;
    editButton_.reset();
    if (shown) navigationItem().setRightBarButtonItem(editButtonItem(), animated);
  }
  table->setEditing(editing, animated);
}

const std::shared_ptr<BarButtonItem>& CommonListView::editItem(int place) const {
  // A reference is returned, so the empty answer needs an object that outlives the call. Without a
  // move button there are 5 items, and place 5 gives this one. A negative place is not allowed.
  static const std::shared_ptr<BarButtonItem> none;
  return place < static_cast<int>(editItems_.size()) ? editItems_[place] : none;
}

void CommonListView::updateEditButtonsForCount(int count) {
  const auto& remove = editItem(kDeleteItem);
  const auto& rename = editItem(kRenameItem);
  const auto& move = editItem(kMoveItem);
  // Before the tool bars are prepared there is nothing to update.
  if (!remove || !rename) return;
  if (count <= 0) {
    setEditButtonsEnabled(false);
    remove->setTitle(localized("Delete"));
    return;
  }
  remove->setEnabled(true);
  // Renaming and moving take a single row: with 3 selected, delete reads "Delete (3)" and the
  // other two are off; with 1, all three are on.
  rename->setEnabled(count == 1);
  if (move) move->setEnabled(count == 1);
  remove->setTitle(formatDeleteButtonTitle(count));
}

void CommonListView::setEditButtonsEnabled(bool enabled) {
  for (int place : {kDeleteItem, kRenameItem}) {
    if (const auto& item = editItem(place)) item->setEnabled(enabled);
  }
  if (editItems_.size() >= 6) editItems_[kMoveItem]->setEnabled(enabled);
}

std::string CommonListView::formatDeleteButtonTitle(int count) const {
  return localized("Delete") + " (" + std::to_string(count) + ")";
}

void CommonListView::addToSelectedPathsIndexPath(const IndexPath& row) {
  // A row reported twice is kept once, at its first place, so the front is the row selected
  // longest ago.
  if (std::find(selected_.begin(), selected_.end(), row) == selected_.end()) selected_.push_back(row);
  updateEditButtonsForCount(static_cast<int>(selected_.size()));
}

void CommonListView::removeFromSelectedPathsIndexPath(const IndexPath& row) {
  selected_.erase(std::remove(selected_.begin(), selected_.end(), row), selected_.end());
  updateEditButtonsForCount(static_cast<int>(selected_.size()));
}

void CommonListView::showInputAlertWithTag(int tag, const std::string& title, const std::string& text) {
  auto self = std::static_pointer_cast<CommonListView>(shared_from_this());
  // The alert and its field are kept as members so that the click handler can still read the typed
  // text; a new alert replaces both.
  alert_ = platform::AlertView::create(title, " ", self, localized("Cancel"), {"OK"});
  alert_->setStyle(platform::AlertView::Style::kPlainTextInput);
  alert_->setTag(tag);
  alertTextField_ = alert_->textField();
  alertTextField_->setBackgroundColor(platform::Color::white());
  alertTextField_->setBorderStyle(platform::TextBorderStyle::Line);
  if (tag == kRenameAlertTag) {
    alertTextField_->setText(text);
  } else {
    alertTextField_->setPlaceholder(text);
  }
  alert_->show();
}

void CommonListView::showWaiting() {
  // Set before the reload, which asks the subclass for its rows. An unloaded view is not loaded
  // for this, since tableView() would do so.
  waiting_ = true;
  if (isViewLoaded()) tableView()->reloadData();
}

// Does not reload: the waiting row stays on screen until the caller reloads the table.
void CommonListView::hideWaiting() { waiting_ = false; }

void CommonListView::observe(const std::string& name, void (CommonListView::*action)()) {
  std::weak_ptr<CommonListView> weak = std::static_pointer_cast<CommonListView>(shared_from_this());
  observations_.observe(common().center(), name, weak, [weak, action] {
    if (auto self = weak.lock()) ((*self).*action)();
  });
}

void CommonListView::removeObservations() { observations_.removeAll(); }

void CommonListView::viewWillAppear(bool) {
  // Registered at each appearance because viewWillDisappear removes the observations, including
  // those a subclass added.
  observe(kLanDeviceStateChanged, &CommonListView::onLanDeviceStateChanged);
  if (auto nav = navigationController()) nav->setToolbarHidden(false, false);
}

void CommonListView::viewWillDisappear(bool) { removeObservations(); }

platform::TableViewEditingStyle CommonListView::editingStyleForRow(platform::TableView&, const IndexPath&) {
  // Tells setEditing that a swipe is behind the editing that may follow. The flag is cleared on
  // leaving edit mode, or when the row's editing ends outside it.
  swipedToDelete_ = true;
  return platform::TableViewEditingStyle::kDelete;
}

void CommonListView::commitEditingStyle(platform::TableView&, platform::TableViewEditingStyle style,
                                        const IndexPath& row) {
  if (style == platform::TableViewEditingStyle::kDelete) deleteSingleRowAtIndexPath(row);
}

void CommonListView::didEndEditingRow(platform::TableView&, const IndexPath&) {
  if (!editing_) swipedToDelete_ = false;
}

std::string CommonListView::localized(const std::string& key) const { return common().localized(key); }
