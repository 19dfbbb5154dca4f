/*
 * Adds to AlertPresentation the two ways a sheet can appear, and passes its events on to a sheet
 * delegate. inPopover_ carries the choice: showInPopover sets it, isButtonDrawn and tapOutside
 * read it, and tellDidDismiss clears it.
 */
#include "platform/ui/ActionSheet.h"

#include <algorithm>
#include <utility>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

std::shared_ptr<ActionSheet> ActionSheet::create(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                                 const std::optional<std::string>& cancel,
                                                 const std::optional<std::string>& destructive,
                                                 const std::vector<std::string>& others) {
  // The constructor is protected, so make_shared could not call it.
  return std::shared_ptr<ActionSheet>(
      new ActionSheet(std::move(title), std::move(delegate), AlertButtons::forSheet(cancel, destructive, others)));
}

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate, AlertButtons buttons)
    : AlertPresentation(std::move(buttons), std::move(title)), delegate_(std::move(delegate)) {}

void ActionSheet::showInPopover() {
  // A sheet already on screen keeps the form it was shown in. The flag is set before show, so it
  // already holds while the sheet is being put up.
  if (isShown()) return;
  inPopover_ = true;
  show();
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) {
  auto window = view ? view->window() : nullptr;
  constexpr double kTabletSide = 768;
  // The shorter side makes the answer the same in both orientations: 1024 by 768 gives a popover,
  // 480 by 320 does not. A null view, or one without a window, gets the plain form.
  if (window && std::min(window->bounds().size.width, window->bounds().size.height) >= kTabletSide) {
    showInPopover();
  } else {
    show();
  }
}

bool ActionSheet::isButtonDrawn(int index) const {
  if (index < 0 || index >= numberOfButtons()) return false;
  return !(inPopover_ && index == cancelButtonIndex());
}

void ActionSheet::tapOutside() {
  if (inPopover_) dismissByUser(cancelButtonIndex());
}

void ActionSheet::tellClicked(int index) {
  if (auto d = delegate_.lock()) d->sheetClickedButtonAtIndex(*this, index);
}

void ActionSheet::tellWillDismiss(int index) {
  if (auto d = delegate_.lock()) d->sheetWillDismissWithButtonIndex(*this, index);
}

void ActionSheet::tellDidDismiss(int index) {
  // Cleared before the delegate is told, so a delegate that calls showInPopover from its callback
  // does not have the flag wiped afterwards.
  inPopover_ = false;  // a later show is a plain one unless asked again
  if (auto d = delegate_.lock()) d->sheetDidDismissWithButtonIndex(*this, index);
}

}  // namespace platform
