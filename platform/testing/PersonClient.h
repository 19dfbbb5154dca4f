#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/BrowserClient.h"

namespace platform {

// A test's person in front of the browser: finds a control only by what
// the page shows (its accessible name as the browser computes it, or its
// visible text), makes sure a person could see it and then uses it with
// real mouse and keyboard events, as a person would.
//
// A control counts as seen when the element holding the name or text (its
// view's element, when it is inside one) is:
// - shown: nothing on its way up is display:none, visibility:hidden or
//   fainter than 1% opacity;
// - on the screen: part of it lies inside every box that clips it (the
//   device's screen among them) and inside the window; the point used is
//   the centre of that part;
// - not covered: the topmost element at that point is it or inside it;
// - readable: its text's colour, its glyph's fill, or the average colour
//   of its picture's opaque pixels, against what is behind it at that
//   point (the backgrounds below it, a gradient as the mean of its colours,
//   blended with their opacity) has a contrast ratio of at least
//   kMinContrast.
// The browser's own controls (a player's, in its shadow tree) are seen
// when shown, on the screen and not covered: no style tells their colours.
// Several controls of that name: the first one seen is used.
//
// Finding waits, within its bound, until such a control is seen; each
// step gives true (or a value) when done, else false (no value) with why in
// lastFailure(). The browser must be started; calls come from one thread.
class PersonClient {
 public:
  static constexpr double kMinContrast = 3.0;

  // A control as a person found it: the point to touch, in page pixels,
  // how well it shows, and what it is, for messages.
  struct Found {
    double x = 0;
    double y = 0;
    // All of it lies inside the boxes that clip it and the window, not
    // only the part touched.
    bool whole = false;
    // Its text's, glyph's or picture's contrast against what is behind it
    // (0 for the browser's own controls, whose colours no style tells).
    double contrast = 0;
    // For a picture, the share of its pixels that are opaque as drawn
    // (a glyph leaves some clear); -1 for anything else.
    double opaqueShare = -1;
    std::string what;
  };

  explicit PersonClient(BrowserClient& browser, std::chrono::milliseconds bound = std::chrono::seconds(10))
      : browser_(browser), bound_(bound) {}

  // By accessible name, and by role when one is given ("button").
  std::optional<Found> findByName(const std::string& name, const std::string& role = "");
  // By text the page shows, whole (leading and trailing space aside).
  std::optional<Found> findText(const std::string& text);
  // The largest picture seen on the device's screen, as the picture a
  // person swipes or pinches.
  std::optional<Found> findPicture();
  // Every picture a person sees on the device's screen, largest first; at
  // once, without waiting (a grid of pictures, where findPicture gives
  // one). No value when the page cannot be asked.
  std::optional<std::vector<Found>> picturesSeen();

  // Which of `texts` the device's screen shows whole (leading and trailing
  // space aside) as a text, a field's placeholder or a control's name, on
  // an element that is not hidden; at once, without waiting. No value when
  // the page cannot be asked.
  std::optional<std::vector<std::string>> textsShown(const std::vector<std::string>& texts);
  // Which of `texts` are shown as textsShown counts them and also in
  // sight: the middle of the text lies in the window and nothing drawn
  // above it there is opaque (a background, a picture). A see-through view
  // above a text leaves it in sight, as it does for a person.
  std::optional<std::vector<std::string>> textsInSight(const std::vector<std::string>& texts);

  // Finds and clicks with the mouse's left button; waits, within the
  // bound, also until the control is not greyed out (disabled), as a
  // person waits for a button to light up before pressing it.
  bool clickName(const std::string& name, const std::string& role = "");
  bool clickText(const std::string& text);
  // Moves the mouse there, presses and releases.
  bool click(const Found& found);
  // Presses the left button there, moves by (dx, dy) in steps and
  // releases: a swipe with the mouse.
  bool drag(const Found& from, double dx, double dy);

  // Two fingers on the screen as the page gives them to a mouse: an
  // Alt-drag from there moves two fingers, kPinchStart device points
  // either side of it at first, apart or together until they are `spread`
  // times as far apart (above 0).
  bool pinch(const Found& at, double spread);
  static constexpr double kPinchStart = 20;

  // Key presses into whatever has the keyboard's focus.
  bool type(const std::string& text);
  bool pressEnter();
  // The mouse moved to (x, y), as over a player to bring up its controls.
  bool moveMouse(double x, double y);
  // The mouse moved to (x, y) and its wheel turned by (dx, dy) pixels
  // (positive: down and right).
  bool wheel(double x, double y, double dx, double dy);

  // How long finding waits.
  void setBound(std::chrono::milliseconds bound) { bound_ = bound; }
  const std::string& lastFailure() const { return failure_; }

 private:
  // Finding as above; `toTouch`: only a control that takes a touch (not
  // greyed out) counts.
  std::optional<Found> seekByName(const std::string& name, const std::string& role, bool toTouch);
  std::optional<Found> seekText(const std::string& text, bool toTouch);
  // One look at the page: a seen control, or why none was.
  std::optional<Found> lookByName(const std::string& name, const std::string& role, bool toTouch);
  std::optional<Found> lookForText(const std::string& text, bool toTouch);
  std::optional<Found> lookForPicture();
  std::optional<Found> lookWith(const std::string& nodes, const std::string& none, bool toTouch = false);
  std::optional<std::vector<std::string>> textsOnScreen(const std::vector<std::string>& texts, bool inSight);
  template <typename Look>
  std::optional<Found> waitToSee(Look look);
  bool fail(const std::string& why);

  BrowserClient& browser_;
  std::chrono::milliseconds bound_;
  std::string failure_;
};

}  // namespace platform
