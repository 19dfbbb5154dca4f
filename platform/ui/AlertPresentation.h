#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AlertButtons.h"


namespace platform {

class AlertOverlay;
class View;
class Window;

// What alerts and action sheets share: numbered buttons, a tag, the one
// stack of shown alerts and the order of the delegate's calls.
//
// Invariants (main thread only):
// - Shown alerts form one stack; only its top is visible. Showing one hides
//   the visible one until the new one is dismissed; a dismissal makes the
//   one beneath visible again. The stack holds its alerts strongly, so a
//   shown alert lives until it is dismissed.
// - A tap on a button tells clicked, then will-dismiss, then did-dismiss,
//   each with the button's index; a dismissal from code tells only the pair.
// - The visible alert's overlay (see AlertOverlay) is on the screen window
//   (setScreen) above everything; a hidden one's is off it.
// - Showing a shown alert, tapping a hidden one or dismissing one that is
//   not shown does nothing; a tap outside the button range does nothing.
class AlertPresentation : public std::enable_shared_from_this<AlertPresentation> {
 public:
  virtual ~AlertPresentation() = default;
  AlertPresentation(const AlertPresentation&) = delete;
  AlertPresentation& operator=(const AlertPresentation&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const AlertButtons& buttons() const { return buttons_; }
  int addButtonWithTitle(const std::string& title) { return buttons_.add(title); }
  int cancelButtonIndex() const { return buttons_.cancelIndex(); }
  int numberOfButtons() const { return buttons_.count(); }
  std::string buttonTitleAtIndex(int index) const { return buttons_.title(index); }
  // "Alert" or "ActionSheet", as dump() names it.
  virtual const char* kind() const = 0;
  // Whether the button at `index` is on screen (only those can be tapped).
  virtual bool isButtonDrawn(int index) const { return index >= 0 && index < numberOfButtons(); }

  void show();
  // The user's tap on the button at `index` of the visible alert.
  void tapButton(int index);
  void dismissWithClickedButtonIndex(int index, bool animated);

  bool isShown() const;
  bool isVisible() const;

  // The visible alert (top of the stack), or null.
  static std::shared_ptr<AlertPresentation> visible();
  // Every shown alert, bottom to top.
  static const std::vector<std::shared_ptr<AlertPresentation>>& shown();
  // The window alerts appear on (the key window); without one they are
  // shown without views.
  static void setScreen(std::weak_ptr<Window> window);
  // The overlay on screen while visible, else null.
  std::shared_ptr<AlertOverlay> overlay() const { return overlay_; }
  // The text under the title (an alert's message).
  virtual std::string message() const { return {}; }
  // A view for input under the message (an alert's text field), or null;
  // it takes the focus while the alert is visible.
  virtual std::shared_ptr<View> inputView() const { return nullptr; }

 protected:
  explicit AlertPresentation(AlertButtons buttons, std::string title = {});
  virtual void tellClicked(int index) = 0;
  virtual void tellWillDismiss(int index) = 0;
  virtual void tellDidDismiss(int index) = 0;
  // The alert became the top of the stack, or stopped being it: its
  // overlay goes on screen or off it.
  void becameVisible();
  void becameHidden();
  // The user's choice without a button (a tap outside a sheet): clicked,
  // then the pair, with `index`.
  void dismissByUser(int index);

 private:
  AlertButtons buttons_;
  std::string title_;
  int tag_ = 0;
  bool dismissing_ = false;
  std::shared_ptr<AlertOverlay> overlay_;
};

}  // namespace platform
