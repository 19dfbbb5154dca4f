/*
 * Shows the store's events in a table, one section per month key of events_index() and one row per
 * record of eventsOf(month). No record is copied into the list: each table callback locks the
 * navigator and reads its store afresh, so a reload is all it takes to follow a change. Two
 * notifications drive those reloads, the one for a fetched list also lifting the waiting view.
 * Taps and deletions travel the other way, from a row through recordAt to the navigator.
 */
#include "camera-app/screens/EventListView.h"

#include <utility>

#include "platform/DateFormat.h"
#include "camera-app/cells/EventCellView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationItem.h"

// Lists are to be made here and not with the constructor alone: observe() calls
// shared_from_this(), which needs a shared_ptr that already owns the object, and none does while
// the constructor runs.
std::shared_ptr<EventListView> EventListView::create(std::weak_ptr<EventNavigator> navigator) {
  auto list = std::make_shared<EventListView>(std::move(navigator));
  list->observe();
  return list;
}

EventListView::EventListView(std::weak_ptr<EventNavigator> navigator) : navigator_(std::move(navigator)) {
  setTitle(cameraText("Recordings"));
  // The viewer's back button.
  navigationItem().setBackBarButtonItem(
      platform::BarButtonItem::withTitle(cameraText("List"), platform::BarButtonItemStyle::Plain));
}

// center_ is held strongly, so it is still there to take the tokens back. It is null when
// observe() found no navigator, and then nothing was registered.
EventListView::~EventListView() {
  if (center_) {
    center_->remove(gotListToken_);
    center_->remove(removedToken_);
  }
}

void EventListView::observe() {
  const auto navigator = navigator_.lock();
  center_ = navigator ? navigator->notifications() : nullptr;
  if (!center_) return;
  // The callbacks hold the list weakly. The registrations end only in the destructor, so a strong
  // capture would keep the list alive and the destructor would never run.
  std::weak_ptr<EventListView> weak = std::static_pointer_cast<EventListView>(shared_from_this());
  gotListToken_ = center_->observe(EventStore::kGotEventsList, nullptr, weak, [weak](const platform::Notification&) {
    if (const auto list = weak.lock()) list->gotEventsList();
  });
  removedToken_ = center_->observe(EventStore::kEventRemoved, nullptr, weak, [weak](const platform::Notification&) {
    if (const auto list = weak.lock()) list->forceEventListReload();
  });
}

// Both formats are static, built at the first header and used again for the later ones. "16.01" is
// read as year 16, month 01 and written as "January 2016"; a key that does not parse is shown as
// it is.
std::string EventListView::monthTitle(const std::string& monthKey) {
  static const auto input = platform::DateFormat::create("yy.MM");
  static const auto output = platform::DateFormat::create("MMMM yyyy");
  const auto month = input->parse(monthKey);
  return month ? output->format(*month) : monthKey;
}

void EventListView::loadView() {
  auto root = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 440));
  root->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  tableView_ = std::make_shared<platform::TableView>(root->bounds(), platform::TableViewStyle::kPlain);
  tableView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  root->addSubview(tableView_);

  const CameraLook& look = CameraLook::shared();
  // Added to the root after the table, so it lies on top, and the list counts as waiting from the
  // moment its view is loaded.
  waitingView_ = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 440));
  waitingView_->setBackgroundColor(platform::Color::white());
  waitingLabel_ = std::make_shared<platform::Label>(platform::Rect(130, 210, 160, 24));
  waitingLabel_->setTextColor(platform::Color::gray());
  waitingLabel_->setFont(look.font());
  waitingLabel_->setBackgroundColor(platform::Color::white());
  waitingLabel_->setText(cameraText("Loading_"));
  waitingView_->addSubview(waitingLabel_);
  indicator_ = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::Gray);
  const platform::Size side = indicator_->sizeThatFits({});
  // Centres the indicator on the point (110, 224), left of the label that starts at x 130. An
  // indicator of 20 by 20 gets the frame (100, 214, 20, 20).
  indicator_->setFrame({110 - side.width / 2, 224 - side.height / 2, side.width, side.height});
  waitingView_->addSubview(indicator_);
  indicator_->startAnimating();
  root->addSubview(waitingView_);
  setView(root);
}

void EventListView::viewDidLoad() {
  const auto self = std::static_pointer_cast<EventListView>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  tableView_->setRowHeight(kRowHeight);
}

// The bare view() call comes first so that loadView has run and waitingView_ exists. Taking the
// view out and adding it again puts it above the table, wherever it was before.
void EventListView::showWaiting() {
  view();
  waitingView_->removeFromSuperview();
  view()->addSubview(waitingView_);
  indicator_->startAnimating();
}

// The superview is the only record of waiting, so there is no flag to keep in step. Before the
// view loads the answer is false.
bool EventListView::isWaiting() const { return waitingView_ && waitingView_->superview(); }

void EventListView::gotEventsList() {
  if (!isViewLoaded()) return;
  waitingView_->removeFromSuperview();
  indicator_->stopAnimating();
  tableView_->reloadData();
}

// Leaves the waiting view alone: a removal confirmed during a fetch refreshes the table underneath
// without uncovering it.
void EventListView::forceEventListReload() {
  if (isViewLoaded()) tableView_->reloadData();
}

int EventListView::numberOfSections(platform::TableView&) {
  const auto navigator = navigator_.lock();
  return navigator ? static_cast<int>(navigator->eventStore().events_index().size()) : 0;
}

// A section outside the present index, or a navigator that is gone, counts as empty, so no index
// is used unchecked.
int EventListView::numberOfRows(platform::TableView&, int section) {
  const auto navigator = navigator_.lock();
  if (!navigator) return 0;
  const auto& index = navigator->eventStore().events_index();
  if (section < 0 || section >= static_cast<int>(index.size())) return 0;
  return static_cast<int>(navigator->eventStore().eventsOf(index[section]).size());
}

// Maps a table position to its record: with the index {"16.02", "16.01"}, section 1, row 0 is the
// first record of "16.01". The result shares ownership, so the caller's record stays valid if the
// store drops it meanwhile.
std::shared_ptr<EventData> EventListView::recordAt(const platform::IndexPath& row) const {
  const auto navigator = navigator_.lock();
  if (!navigator) return nullptr;
  const auto& index = navigator->eventStore().events_index();
  if (row.section < 0 || row.section >= static_cast<int>(index.size())) return nullptr;
  const auto& records = navigator->eventStore().eventsOf(index[row.section]);
  return row.row >= 0 && row.row < static_cast<int>(records.size()) ? records[row.row] : nullptr;
}

std::shared_ptr<platform::TableViewCell> EventListView::cellForRow(platform::TableView& table,
                                                                   const platform::IndexPath& row) {
  auto cell = std::dynamic_pointer_cast<EventCellView>(table.dequeueReusableCell(EventCellView::kReuseIdentifier));
  // A new cell is needed when the table has none to reuse or hands back one of another type. A
  // cell is returned even where no record is found, so the table does not get null.
  if (!cell) cell = std::make_shared<EventCellView>();
  if (const auto record = recordAt(row)) cell->setEvent(*record);
  return cell;
}

std::string EventListView::titleForHeader(platform::TableView&, int section) {
  const auto navigator = navigator_.lock();
  if (!navigator) return {};
  const auto& index = navigator->eventStore().events_index();
  return section >= 0 && section < static_cast<int>(index.size()) ? monthTitle(index[section]) : std::string();
}

void EventListView::commitEditingStyle(platform::TableView&, platform::TableViewEditingStyle style,
                                       const platform::IndexPath& row) {
  if (style != platform::TableViewEditingStyle::kDelete) return;
  const auto navigator = navigator_.lock();
  const auto record = recordAt(row);
  // The row goes when the service confirmed, with the store's reload.
  if (navigator && record) navigator->removeEvent(record);
}

// The row is deselected before the lookup, so its highlight goes even if there is no event to
// show. The false asks for the viewer with neighbours.
void EventListView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  table.deselectRow(row, true);
  const auto navigator = navigator_.lock();
  if (const auto record = navigator ? recordAt(row) : nullptr) navigator->showEvent(record, false);
}
