#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Window.h"

namespace platform {

class BarButtonItem;
class ImagePickerController;
class MainLoop;
class PickerTimeView;
class PickerView;
class TableView;
class TextField;
class TouchInput;
class View;
class WebView;

// Acts as the user on one window, the way a finger would: every tap, drag
// and pinch enters through the window's TouchInput at points found by hit
// testing, so a target the user could not touch cannot be touched here.
//
// Each step gives true when done. A step that cannot be done (the target is
// not on screen, hidden, covered by another view, does not take touches or
// is disabled; no such text; a wait that timed out) does nothing, gives
// false, keeps the reason in lastFailure() and prints it with dump() on
// standard error, so the failing test shows the screen it saw.
//
// Time: steps read the main loop's clock; advance moves a virtual clock
// (running the timers due) and then runs the tasks posted meanwhile.
// Main thread only, with a current main loop.
class UiDriver {
 public:
  // Uses `input` when given (shared with a renderer), else makes its own.
  explicit UiDriver(std::shared_ptr<Window> window, std::shared_ptr<TouchInput> input = nullptr);
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // A quick tap at the centre of the view's visible part.
  bool tap(const std::shared_ptr<View>& view);
  // A tap on the front-most visible view whose text or title is `text`.
  bool tapText(const std::string& text);
  // A tap on the visible bar item (toolbar or navigation bar, the back
  // button included) titled `title`.
  bool tapBarItem(const std::string& title);
  // A tap on the view that shows this bar item (one without a title too).
  bool tapBarItem(const std::shared_ptr<BarButtonItem>& item);
  // A tap on the visible alert's (or sheet's) button with this title.
  bool tapAlertButton(const std::string& title);
  // A tap on a row the table shows (its cell must be on screen).
  bool tapRow(const std::shared_ptr<TableView>& table, const IndexPath& row);
  // A sideways swipe over the row, then a tap on the delete button it shows.
  bool swipeDelete(const std::shared_ptr<TableView>& table, const IndexPath& row);
  // Types into the text field holding the focus; typeReturn presses the
  // return key there.
  bool type(const std::string& text);
  bool typeReturn();
  // A click on the web view's link whose text, or else whose href, is
  // `textOrHref` (the delegate may still refuse to follow it).
  bool clickLink(const std::shared_ptr<WebView>& webView, const std::string& textOrHref);
  // Turns the picker's column with drags of a few rows at a time until the
  // row titled `title` rests under the bar.
  bool pick(const std::shared_ptr<PickerView>& picker, const std::string& title);
  // The same on each column of a time picker; the minute must be one the
  // picker offers.
  bool pickTime(const std::shared_ptr<PickerTimeView>& picker, int hour, int minute);
  // A tap on the picture the image picker offers under `fileName`.
  bool pickImage(const std::shared_ptr<ImagePickerController>& picker, const std::string& fileName);
  // A tap at a window point, whatever is there.
  bool tapAt(Point windowPoint);
  // One finger from the view's centre by `delta` (window points) in `steps`
  // moves spread over `seconds`.
  bool drag(const std::shared_ptr<View>& view, Point delta, double seconds = 0.3, int steps = 10);
  // Two fingers about the view's centre, moving apart (scale above 1) or
  // together, over `seconds`.
  bool pinch(const std::shared_ptr<View>& view, double scale, double seconds = 0.3, int steps = 10);

  // The device turns: the application hears the orientation, the
  // interface turns when its top controller accepts (rotation of 0.3 s,
  // run to its end).
  bool rotate(InterfaceOrientation orientation);
  // The home button: the fingers are cancelled and the application goes
  // to the background. reopen brings it back.
  bool home();
  bool reopen();

  void advance(double seconds);
  // Runs the main loop until `done` holds or `timeoutSeconds` of real time
  // passed (a failed step).
  bool waitFor(const std::function<bool()>& done, double timeoutSeconds, const std::string& what = "condition");

  // The screen as the user sees it (after the pending layout), see dumpScreen.
  std::string dump() const;
  const std::string& lastFailure() const { return lastFailure_; }
  TouchInput& input() { return *input_; }
  const std::shared_ptr<Window>& window() const { return window_; }

  // Why the user could not tap `view` now (empty when they could).
  std::string whyNotTappable(const std::shared_ptr<View>& view) const;

 private:
  bool fail(const std::string& reason);
  double now() const;
  // The centre of the view's bounds in window points.
  Point centreOf(const View& view) const;
  // The front-most visible view showing `text`, of `kind` when not empty.
  std::shared_ptr<View> findText(const View& view, const std::string& text, const std::string& kind = {}) const;
  // The text field holding the window's focus, or null.
  std::shared_ptr<TextField> focusedField() const;

  std::shared_ptr<Window> window_;
  std::shared_ptr<TouchInput> input_;
  std::shared_ptr<MainLoop> loop_;
  std::string lastFailure_;
};

}  // namespace platform
