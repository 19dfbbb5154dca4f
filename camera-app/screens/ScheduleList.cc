/*
 * Lists the camera's schedule blocks and opens the editor to add or change one. The camera's own
 * list is the model: rows are counted, drawn and erased straight from it, so a row number is also
 * an index into it. Adding and tapping both end in showScheduleItem() and differ in whether an
 * index goes along. Saved edits come back through the camera, not a callback, and viewWillAppear()
 * picks them up.
 */
#include "camera-app/screens/ScheduleList.h"

#include "camera-app/cells/ScheduleCellView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"

std::shared_ptr<ScheduleList> ScheduleList::create(std::weak_ptr<SettingsNavigator> navigator) {
  return std::shared_ptr<ScheduleList>(new ScheduleList(std::move(navigator)));
}

std::shared_ptr<platform::TableView> ScheduleList::tableView() {
  return std::static_pointer_cast<platform::TableView>(view());
}

void ScheduleList::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kPlain);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

void ScheduleList::viewDidLoad() {
  setTitle(cameraText("Schedule"));
  const auto self = std::static_pointer_cast<ScheduleList>(shared_from_this());
  tableView()->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView()->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  // The list owns the button and the button its action, so the action must not own the list.
  std::weak_ptr<ScheduleList> weak = self;
  addButton_ = platform::BarButtonItem::system(platform::BarButtonSystemItem::Add, [weak] {
    if (const auto list = weak.lock()) list->addNew();
  });
  navigationItem().setRightBarButtonItem(addButton_);
}

void ScheduleList::viewWillAppear(bool) {
  // The editor may have added the last permitted period since the previous showing, so the limit
  // is tested each time.
  addButton_->setEnabled(camera_ && camera_->scheduleBlocks().size() < CameraObject::kMaxScheduleBlocks);
  tableView()->reloadData();
}

int ScheduleList::numberOfRows(platform::TableView&, int) {
  return camera_ ? static_cast<int>(camera_->scheduleBlocks().size()) : 0;
}

std::shared_ptr<platform::TableViewCell> ScheduleList::cellForRow(platform::TableView& table,
                                                                  const platform::IndexPath& row) {
  // A missing cell or one of another type gives null here and is replaced by a new one.
  auto cell = std::dynamic_pointer_cast<ScheduleCellView>(table.dequeueReusableCell(ScheduleCellView::kReuseIdentifier));
  if (!cell) cell = std::make_shared<ScheduleCellView>();
  if (camera_ && row.row >= 0 && static_cast<std::size_t>(row.row) < camera_->scheduleBlocks().size())
    cell->setData(camera_->scheduleBlocks()[row.row]);
  return cell;
}

void ScheduleList::commitEditingStyle(platform::TableView& table, platform::TableViewEditingStyle style,
                                      const platform::IndexPath& row) {
  if (style != platform::TableViewEditingStyle::kDelete || !camera_) return;
  // Taken by reference, so the erase below changes the camera's list itself.
  auto& blocks = camera_->scheduleBlocks();
  if (row.row < 0 || static_cast<std::size_t>(row.row) >= blocks.size()) return;
  // The erase comes before deleteRows(), so numberOfRows() already gives the shorter count if the
  // table asks.
  blocks.erase(blocks.begin() + row.row);
  table.deleteRows({row});
  // The screen does not reappear after a deletion, so the button is updated here as well.
  addButton_->setEnabled(blocks.size() < CameraObject::kMaxScheduleBlocks);
  // A deletion goes out at once; it also carries any change still waiting.
  camera_->requestUpdate();
  camera_->performImmediateUpdate();
}

void ScheduleList::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  table.deselectRow(row, true);
  if (!camera_ || row.row < 0 || static_cast<std::size_t>(row.row) >= camera_->scheduleBlocks().size()) return;
  showScheduleItem(camera_->scheduleBlocks()[row.row], static_cast<std::size_t>(row.row));
}

void ScheduleList::addNew() {
  // The limit is tested again because addNew() can also be called without the button.
  if (!camera_ || camera_->scheduleBlocks().size() >= CameraObject::kMaxScheduleBlocks) return;
  showScheduleItem(ScheduleBlockData(), std::nullopt);
}

void ScheduleList::showScheduleItem(const ScheduleBlockData& block, std::optional<std::size_t> index) {
  if (!scheduleItem_) scheduleItem_ = ScheduleItem::create(navigator_);
  // Camera and block are set before each presentation: the reused editor drops its copy on
  // closing, and its title depends on the index.
  scheduleItem_->setCameraObject(camera_);
  scheduleItem_->setCurrent(block, index);
  // A navigation controller of its own gives the editor a bar for its buttons and a stack to push
  // the day screen on.
  auto wrapper = platform::NavigationController::create(scheduleItem_);
  if (wrapper->navigationBar()) wrapper->navigationBar()->setTintColor(platform::Color::lightGray());
  presentViewController(wrapper, true);
}
