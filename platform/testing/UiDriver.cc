/*
 * Drives a window as a test's user: it looks up a target, checks that a touch could reach it,
 * feeds raw touches to TouchInput and then runs the main loop so that their effects have happened
 * before the step returns. Taps end in tapAt, while swipeDelete and pick are built on drag.
 * Typing, link clicks and the home button skip the touches and call the focused field, the web
 * view or the application directly. Refusals go through fail, which records the reason and prints
 * the screen. Gestures let time pass through advance.
 */
#include "platform/testing/UiDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/Application.h"
#include "platform/MainLoop.h"
#include "platform/testing/UiDump.h"
#include "platform/ui/AlertOverlay.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/PickerTimeView.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"

namespace platform {

namespace {

// Handed to the rotation and then to advance in rotate, so the clock moves by just the length of
// the turn.
constexpr double kRotationSeconds = 0.3;
// A user turns a picker a few rows per drag.
constexpr int kRowsPerDrag = 3;

// Gives the same "kind#id" form that dumpView writes, so a view named in a failure can be found in
// the dump printed below it.
std::string describe(const View& view) { return view.kind() + "#" + std::to_string(view.id()); }

// A missing key gives an empty string, the same as a key with an empty value.
std::string property(const View& view, const std::string& key) {
  for (const auto& [k, v] : view.properties()) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

// The parameter has been moved from by the time the input is made, so TouchInput gets window_,
// which is declared, and so initialised, before input_. The main loop is taken once, here; a loop
// made current later is not picked up.
UiDriver::UiDriver(std::shared_ptr<Window> window, std::shared_ptr<TouchInput> input)
    : window_(std::move(window)),
      input_(input ? std::move(input) : std::make_shared<TouchInput>(window_)),
      loop_(MainLoop::current()) {
  AlertPresentation::setScreen(window_);
}

UiDriver::~UiDriver() = default;

// Without a main loop every touch is stamped 0.
double UiDriver::now() const { return loop_ ? loop_->clock().now() : 0; }

Point UiDriver::centreOf(const View& view) const {
  return view.convertPointTo(view.bounds().center(), nullptr);
}

// The checks run from the cheapest reason to the hit test, and the first that applies is the one
// reported. Callers rely on the null check here and dereference the view only after an empty
// answer.
std::string UiDriver::whyNotTappable(const std::shared_ptr<View>& view) const {
  // The user sees the screen laid out: the pending layout comes first.
  window_->layoutIfNeeded();
  if (!view) return "no view";
  if (view->window() != window_) return describe(*view) + " is not on screen";
  // An ancestor's state counts as much as the view's own: a button inside a hidden panel is
  // reported as the button "(inside" the panel) "is hidden".
  for (const View* v = view.get(); v; v = v->superview().get()) {
    const std::string who = v == view.get() ? describe(*view) : describe(*view) + " (inside " + describe(*v) + ")";
    if (v->isHidden()) return who + " is hidden";
    if (v->isTransparent()) return who + " is transparent";
    if (!v->isUserInteractionEnabled()) return who + " does not take touches";
  }
  if (auto* control = dynamic_cast<const Control*>(view.get()); control && !control->isEnabled()) {
    return describe(*view) + " is disabled";
  }
  const Point p = centreOf(*view);
  auto hit = window_->hitTest(p);  // the window's bounds are the screen's points
  if (!hit) return describe(*view) + " is outside the screen at " + toString(p);
  // A hit on a descendant counts as reaching the view, for example a label inside the button; a
  // hit on any other view, an ancestor included, means it is covered.
  if (hit != view && !hit->isDescendantOf(view.get())) {
    return describe(*view) + " is covered by " + describe(*hit) + " at " + toString(p);
  }
  return {};
}

bool UiDriver::tap(const std::shared_ptr<View>& view) {
  const std::string why = whyNotTappable(view);
  if (!why.empty()) return fail("tap: " + why);
  return tapAt(centreOf(*view));
}

// Both touches carry the same time, so the tap lasts no time at all on the loop's clock. No check
// is made here: callers that need the target to be reachable ask whyNotTappable first.
bool UiDriver::tapAt(Point p) {
  const double t = now();
  input_->feed(RawTouch{0, p, TouchPhase::Began, t});
  input_->feed(RawTouch{0, p, TouchPhase::Ended, t});
  if (loop_) loop_->runPending();
  return true;
}

// Searches depth first, subviews before the view itself, so the innermost match wins over a
// container with the same text. A hidden or transparent view ends the search for its whole
// subtree, while a wrong kind only rules out the view itself, since its subviews have been
// searched by then.
std::shared_ptr<View> UiDriver::findText(const View& view, const std::string& text, const std::string& kind) const {
  if (view.isHidden() || view.isTransparent()) return nullptr;
  // Front-most first: the last subview is drawn on top.
  const auto& subs = view.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto found = findText(**it, text, kind)) return found;
  }
  if (!kind.empty() && view.kind() != kind) return nullptr;
  if (property(view, "text") == text || property(view, "title") == text) {
    return std::const_pointer_cast<View>(view.shared_from_this());
  }
  return nullptr;
}

bool UiDriver::tapText(const std::string& text) {
  window_->layoutIfNeeded();
  auto view = findText(*window_, text);
  if (!view) return fail("tap: no visible view shows \"" + text + "\"");
  // A label's words belong to the control around it, where a touch on
  // them lands.
  while (!view->isUserInteractionEnabled() && view->superview()) view = view->superview();
  return tap(view);
}

bool UiDriver::tapBarItem(const std::string& title) {
  window_->layoutIfNeeded();
  auto view = findText(*window_, title, "BarButton");
  if (!view) return fail("tap bar item: no visible bar item is titled \"" + title + "\"");
  return tap(view);
}

namespace {

// Matches the item by identity, so two items with equal titles stay apart. Hidden views are
// searched too; tap refuses them afterwards with the exact reason.
std::shared_ptr<View> viewOfItem(const std::shared_ptr<View>& root, const std::shared_ptr<BarButtonItem>& item) {
  if (auto bar = std::dynamic_pointer_cast<BarItemView>(root); bar && bar->item() == item) return root;
  for (const auto& sub : root->subviews())
    if (auto found = viewOfItem(sub, item)) return found;
  return nullptr;
}

}  // namespace

bool UiDriver::tapBarItem(const std::shared_ptr<BarButtonItem>& item) {
  window_->layoutIfNeeded();
  auto view = item ? viewOfItem(window_, item) : nullptr;
  if (!view) return fail("tap bar item: the item is not shown");
  return tap(view);
}

bool UiDriver::tapAlertButton(const std::string& title) {
  auto alert = AlertPresentation::visible();
  if (!alert) return fail("tap alert button \"" + title + "\": no alert is visible");
  const int index = alert->buttons().indexOf(title);
  auto overlay = alert->overlay();
  // A missing overlay and a button without a view end in the same failure below.
  auto button = overlay ? overlay->buttonView(index) : nullptr;
  if (!button) return fail("tap alert button \"" + title + "\": the visible alert draws no such button");
  return tap(button);
}

bool UiDriver::tapRow(const std::shared_ptr<TableView>& table, const IndexPath& row) {
  auto cell = table ? table->cellForRow(row) : nullptr;
  if (!cell) return fail("tap row " + rowName(row) + ": not on screen");
  return tap(cell);
}

bool UiDriver::swipeDelete(const std::shared_ptr<TableView>& table, const IndexPath& row) {
  auto cell = table ? table->cellForRow(row) : nullptr;
  if (!cell) return fail("swipe-delete row " + rowName(row) + ": not on screen");
  // Six moves over three swipe distances make each move half of kSwipeDistance, to the left. drag
  // has run the loop before it returns, so the delete button is looked up only after the cell has
  // handled the swipe.
  if (!drag(cell, {-3 * TableView::kSwipeDistance, 0}, 0.2, 6)) return false;
  auto button = cell->deleteButton();
  if (!button) return fail("swipe-delete row " + rowName(row) + ": no delete button came");
  return tap(button);
}

// The web view must be reachable as a whole, but the link is followed by a direct call, not by a
// touch at its place on the page.
bool UiDriver::clickLink(const std::shared_ptr<WebView>& webView, const std::string& textOrHref) {
  const std::string why = whyNotTappable(webView);
  if (!why.empty()) return fail("click link \"" + textOrHref + "\": " + why);
  const auto& links = webView->links();
  // Texts are searched through all links before any href, so a later link with this text wins over
  // an earlier one with this href.
  auto found = std::find_if(links.begin(), links.end(), [&](const WebLink& l) { return l.text == textOrHref; });
  if (found == links.end()) {
    found = std::find_if(links.begin(), links.end(), [&](const WebLink& l) { return l.href == textOrHref; });
  }
  if (found == links.end()) return fail("click link \"" + textOrHref + "\": the page has no such link");
  const WebLink link = *found;  // the page may change under the click
  webView->followLink(link);
  if (loop_) loop_->runPending();
  return true;
}

bool UiDriver::pick(const std::shared_ptr<PickerView>& picker, const std::string& title) {
  const std::string step = "pick \"" + title + "\": ";
  const std::string why = whyNotTappable(picker);
  if (!why.empty()) return fail(step + why);
  const int row = picker->rowOf(title);
  if (row < 0) return fail(step + describe(*picker) + " has no such row");
  // The distance is measured anew after each drag, so a drag that turns fewer rows than asked is
  // made up for by the next. From row 0 to row 7 the drags ask for 3, 3 and 1 rows.
  while (picker->selectedRow() != row) {
    const int before = picker->selectedRow();
    const int rows = std::clamp(row - before, -kRowsPerDrag, kRowsPerDrag);
    // A higher row comes under the bar when the finger moves up, hence the minus sign. A failed
    // drag has already recorded its own reason.
    if (!drag(picker, {0, -rows * PickerView::kRowHeight})) return false;
    // A column that stays put would keep the loop going forever, so one drag without effect ends
    // the step.
    if (picker->selectedRow() == before) return fail(step + describe(*picker) + " did not turn");
  }
  return true;
}

bool UiDriver::pickTime(const std::shared_ptr<PickerTimeView>& picker, int hour, int minute) {
  if (!picker) return fail("pick time: no picker");
  // With an interval of 15, minute 30 passes and minute 20 is refused, before either column has
  // turned.
  if (minute % picker->minuteInterval() != 0) {
    return fail("pick time: " + describe(*picker) + " offers no minute " + std::to_string(minute));
  }
  char minutes[16];
  // Minute rows are looked up with two digits and hour rows without padding: 9:05 looks for "9"
  // and "05". Sixteen bytes hold any 32-bit int.
  std::snprintf(minutes, sizeof minutes, "%02d", minute);
  // The minute column is left alone when the hour cannot be picked; an hour already picked stays
  // when the minute fails.
  return pick(picker->hourColumn(), std::to_string(hour)) && pick(picker->minuteColumn(), minutes);
}

bool UiDriver::pickImage(const std::shared_ptr<ImagePickerController>& picker, const std::string& fileName) {
  const std::string step = "pick image \"" + fileName + "\": ";
  // The loaded check comes before view() is used below.
  if (!picker || !picker->isViewLoaded()) return fail(step + "the image picker is not shown");
  window_->layoutIfNeeded();
  auto row = findText(*picker->view(), fileName, "Button");
  if (!row) return fail(step + "the image picker offers no such picture");
  // Checked here and tapped with tapAt, rather than through tap, so that the failure names the
  // picture.
  const std::string why = whyNotTappable(row);
  if (!why.empty()) return fail(step + why);
  return tapAt(centreOf(*row));
}

std::shared_ptr<TextField> UiDriver::focusedField() const {
  return std::dynamic_pointer_cast<TextField>(window_->firstResponder());
}

bool UiDriver::type(const std::string& text) {
  auto field = focusedField();
  if (!field) return fail("type \"" + text + "\": no text field has the focus");
  if (!field->insertText(text)) return fail("type \"" + text + "\": the field refused it");
  if (loop_) loop_->runPending();
  return true;
}

bool UiDriver::typeReturn() {
  auto field = focusedField();
  if (!field) return fail("return: no text field has the focus");
  field->pressReturn();
  if (loop_) loop_->runPending();
  return true;
}

// Each position is worked out from the starting point, so no rounding adds up and the last move
// lands on the full delta. With the defaults and a delta of 100 points, the finger moves 10 points
// every 0.03 s.
bool UiDriver::drag(const std::shared_ptr<View>& view, Point delta, double seconds, int steps) {
  const std::string why = whyNotTappable(view);
  if (!why.empty()) return fail("drag: " + why);
  if (steps < 1) steps = 1;
  const Point from = centreOf(*view);
  input_->feed(RawTouch{0, from, TouchPhase::Began, now()});
  Point p = from;
  for (int i = 1; i <= steps; ++i) {
    // Timers that come due during the gesture run between the moves, as they would under a real
    // finger.
    advance(seconds / steps);
    p = {from.x + delta.x * i / steps, from.y + delta.y * i / steps};
    input_->feed(RawTouch{0, p, TouchPhase::Moved, now()});
  }
  // The finger lifts where the last move left it, with no time passed in between.
  input_->feed(RawTouch{0, p, TouchPhase::Ended, now()});
  if (loop_) loop_->runPending();
  return true;
}

bool UiDriver::pinch(const std::shared_ptr<View>& view, double scale, double seconds, int steps) {
  const std::string why = whyNotTappable(view);
  if (!why.empty()) return fail("pinch: " + why);
  if (scale <= 0) return fail("pinch: a scale must be above 0");
  if (steps < 1) steps = 1;
  const Point c = centreOf(*view);
  const double start = 40;  // each finger's distance from the centre
  // Both fingers go in with one feed call, so the two touches arrive together and not as two
  // separate changes.
  auto fingers = [&](double d, TouchPhase phase) {
    input_->feed(std::vector<RawTouch>{{0, {c.x - d, c.y}, phase, now()}, {1, {c.x + d, c.y}, phase, now()}});
  };
  fingers(start, TouchPhase::Began);
  double d = start;
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    // The distance goes evenly from 40 to 40 times the scale: for scale 2 in 10 steps it is 44, 48
    // and so on up to 80. A scale above 0 keeps the fingers from meeting or crossing.
    d = start * (1 + (scale - 1) * i / steps);
    fingers(d, TouchPhase::Moved);
  }
  fingers(d, TouchPhase::Ended);
  if (loop_) loop_->runPending();
  return true;
}

// The application hears of the turn before the interface starts it. The step gives true even when
// the interface does not turn.
bool UiDriver::rotate(InterfaceOrientation orientation) {
  if (auto app = Application::current()) app->setOrientation(orientationNumber(orientation));
  RootViewController::rotate(window_, orientation, kRotationSeconds);
  advance(kRotationSeconds);
  return true;
}

bool UiDriver::home() {
  auto app = Application::current();
  if (!app) return fail("home: no application");
  if (app->state() != Application::State::Active) return fail(std::string("home: the application is ") + toString(app->state()));
  // Touches still down are cancelled while the application is active, before it is sent to the
  // background.
  input_->cancelAll(now());
  app->pressHome();
  if (loop_) loop_->runPending();
  return true;
}

bool UiDriver::reopen() {
  auto app = Application::current();
  if (!app) return fail("reopen: no application");
  if (app->state() != Application::State::Background) {
    return fail(std::string("reopen: the application is ") + toString(app->state()));
  }
  app->reopen();
  if (loop_) loop_->runPending();
  return true;
}

// Only a VirtualClock is moved; with another clock this just runs what is pending, without
// waiting. The loop runs after the clock has moved, so tasks posted by the timers are done on
// return.
void UiDriver::advance(double seconds) {
  if (!loop_) return;
  if (auto* clock = dynamic_cast<VirtualClock*>(&loop_->clock())) clock->advance(seconds);
  loop_->runPending();
}

bool UiDriver::waitFor(const std::function<bool()>& done, double timeoutSeconds, const std::string& what) {
  if (!loop_) return fail("wait for " + what + ": no main loop");
  if (loop_->runUntil(done, timeoutSeconds)) return true;
  return fail("wait for " + what + ": not within " + std::to_string(timeoutSeconds) + " s");
}

std::string UiDriver::dump() const {
  window_->layoutIfNeeded();
  return dumpScreen(*window_);
}

// Always gives false, so a step can return the call itself. Later steps that succeed do not clear
// lastFailure_.
bool UiDriver::fail(const std::string& reason) {
  lastFailure_ = reason;
  std::fprintf(stderr, "UiDriver step failed: %s\n%s", reason.c_str(), dump().c_str());
  return false;
}

}  // namespace platform
