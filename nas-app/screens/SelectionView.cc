/*
 * Builds the chooser's view on first use and keeps its panel, waiting state and notifications in
 * step with it. loadView makes the parts and then places the panel from the table's frame, as
 * adjustTableViewHeight does again after resizing the table. The part getters load the view first,
 * so they work before the screen has appeared. Button taps and notifications reach the screen
 * through weak references.
 */
#include "nas-app/screens/SelectionView.h"

#include <utility>

#include "platform/Log.h"
#include "nas-app/cells/WaitingTableViewCell.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextAlignment.h"

// Common must already be owned by a shared_ptr, since shared_from_this throws otherwise. The frame
// and flags are only stored here and take effect when loadView runs.
SelectionView::SelectionView(std::weak_ptr<Navigator> navigator, Common& common, const platform::Rect& frame,
                             platform::TableViewStyle style, bool mainButtonEnabled, bool isUploadType)
    : navigator_(std::move(navigator)),
      common_(common.shared_from_this()),
      frame_(frame),
      style_(style),
      mainButtonEnabled_(mainButtonEnabled),
      isUploadType_(isUploadType) {}

SelectionView::~SelectionView() = default;

std::string SelectionView::localized(const std::string& key) const { return common().localized(key); }

// For a frame (0, 0, 320, 460) the table gets y 20 and height 460 - 160 = 300, and the panel runs
// from 320 to 460, so the three parts fill the frame exactly.
void SelectionView::loadView() {
  const double x = frame_.origin.x, y = frame_.origin.y;
  const double w = frame_.size.width, h = frame_.size.height;
  auto root = std::make_shared<platform::View>(frame_);
  root->setBackgroundColor(platform::Color::white());

  titleLabel_ = std::make_shared<platform::Label>(platform::Rect(0, y, w, kTitleHeight));
  titleLabel_->setBackgroundColor(platform::Color::darkGray());
  titleLabel_->setTextColor(platform::Color::white());
  titleLabel_->setTextAlignment(platform::TextAlignment::Center);
  titleLabel_->setText(localized(isUploadType_ ? "Choose_file_upload_location" : "Choose_move_file_location"));
  root->addSubview(titleLabel_);

  tableView_ = std::make_shared<platform::TableView>(platform::Rect(x, y + kTitleHeight, w, h - kChromeHeight), style_);
  tableView_->setBackgroundColor(platform::Color::clear());
  tableView_->setRowHeight(kRowHeight);
  auto self = std::static_pointer_cast<SelectionView>(shared_from_this());
  tableView_->setDataSource(self);
  tableView_->setDelegate(self);
  root->addSubview(tableView_);

  footerView_ = std::make_shared<platform::View>();
  footerView_->setBackgroundColor(platform::Color::darkGray());
  cancelButton_ =
      std::make_shared<platform::Button>(platform::ButtonType::RoundedRect, platform::Rect(20, 20, 130, 40));
  cancelButton_->setTitle(localized("Cancel"));
  cancelButton_->setTitleColor(platform::Color::black());
  // The screen owns the buttons and the buttons own their actions, so a strong pointer in an
  // action would form a cycle and the screen would never end.
  std::weak_ptr<SelectionView> weak = self;
  cancelButton_->addAction(platform::ControlEventTouchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->closeChooser();
  });
  footerView_->addSubview(cancelButton_);
  mainButton_ = std::make_shared<platform::Button>(platform::ButtonType::RoundedRect, platform::Rect(160, 20, 130, 40));
  mainButton_->setBackgroundColor(platform::Color::clear());
  mainButton_->setTitle(localized(isUploadType_ ? "Upload" : "Move"));
  mainButton_->setTitleColor(platform::Color::black());
  mainButton_->setEnabled(mainButtonEnabled_);
  mainButton_->addAction(platform::ControlEventTouchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->mainAction();
  });
  footerView_->addSubview(mainButton_);
  root->addSubview(footerView_);
  setView(root);
  placeFooter();
}

// Reads tableView_ directly, so the view must be loaded. Call it after each change of the table's
// frame, or the panel stays at the old lower edge.
void SelectionView::placeFooter() {
  const platform::Rect table = tableView_->frame();
  footerView_->setFrame(platform::Rect(0, table.origin.y + table.size.height, table.size.width, kFooterHeight));
}

std::shared_ptr<platform::TableView> SelectionView::tableView() {
  // Called for its effect: it builds the parts on first use, and before that the member is null.
  // The other getters rely on the same call.
  view();
  return tableView_;
}

std::shared_ptr<platform::View> SelectionView::footerView() {
  view();
  return footerView_;
}

std::shared_ptr<platform::Label> SelectionView::titleLabel() {
  view();
  return titleLabel_;
}

std::shared_ptr<platform::Button> SelectionView::cancelButton() {
  view();
  return cancelButton_;
}

std::shared_ptr<platform::Button> SelectionView::mainButton() {
  view();
  return mainButton_;
}

void SelectionView::closeChooser() {
  auto delegate = navigator();
  if (!delegate) return;
  if (isUploadType_) {
    delegate->hideUploadSelectionView();
  } else {
    delegate->hideMoveSelectionView();
  }
}

void SelectionView::observe(const std::string& name, void (SelectionView::*action)()) {
  // The weak pointer serves as owner and is locked again for the call. A strong one in the action
  // would keep the screen alive for as long as the observation lasts.
  std::weak_ptr<SelectionView> weak = std::static_pointer_cast<SelectionView>(shared_from_this());
  observations_.observe(common().center(), name, weak, [weak, action] {
    if (auto self = weak.lock()) ((*self).*action)();
  });
}

// The action is passed on as it is, without locking the screen for it, so a caller that needs the
// screen should capture it weakly.
void SelectionView::observe(const std::string& name, std::function<void(const platform::UserInfo&)> action) {
  observations_.observe(common().center(), name, weak_from_this(), std::move(action));
}

void SelectionView::viewWillAppear(bool animated) {
  platform::ViewController::viewWillAppear(animated);
  // The method is virtual, so the call through this member pointer runs a derived chooser's
  // override.
  observe(kLanDeviceStateChanged, &SelectionView::onLanDeviceStateChanged);
  platform::Log::write("UploadSelectionView: tablewView height=" + std::to_string(tableView()->frame().size.height));
  if (common().isiPad) adjustTableViewHeight();
  if (auto nav = navigationController()) nav->setToolbarHidden(true, false);
}

void SelectionView::viewWillDisappear(bool animated) {
  observations_.removeAll();
  platform::ViewController::viewWillDisappear(animated);
}

void SelectionView::adjustTableViewHeight() {
  auto table = tableView();
  platform::Log::write("UploadSelectionView: tableView height=" + std::to_string(table->frame().size.height));
  platform::Rect frame = table->frame();
  // With the table at y 20, landscape puts the panel at 20 + 588 = 608 and portrait at 20 + 761 =
  // 781.
  frame.size.height =
      platform::isLandscape(interfaceOrientation()) ? kTabletLandscapeTableHeight : kTabletPortraitTableHeight;
  table->setFrame(frame);
  placeFooter();
}

void SelectionView::showWaiting() {
  // Set before the reload so that the rows asked for already see it. With no view loaded
  // tableView_ is null and only the flag changes.
  isWaiting_ = true;
  if (isViewLoaded()) tableView_->reloadData();
}

// Clears the flag without a reload, so a waiting row already on show stays until the table is next
// reloaded; reloadView does both.
void SelectionView::hideWaiting() { isWaiting_ = false; }

void SelectionView::reloadView() {
  isWaiting_ = false;
  if (isViewLoaded()) tableView_->reloadData();
}

std::shared_ptr<platform::TableViewCell> SelectionView::waitingCell(platform::TableView& table) {
  auto cell = table.dequeueReusableCell(kWaitingCellIdentifier);
  // An empty reuse queue gives null. The new cell carries the same identifier, so the table can
  // hand it out again later.
  return cell ? cell : std::make_shared<WaitingTableViewCell>(kWaitingCellIdentifier);
}
