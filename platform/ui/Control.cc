/*
 * Follows one finger through its touch calls and turns them into event bits for the registered
 * actions. touchesBegan adopts a touch in tracking_; the later calls ignore sets without that
 * touch, and ending or cancelling releases it. The enabled, highlighted and selected flags make up
 * state(), and their setters mark the content changed only on a real change.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/Touch.h"

namespace platform {

Control::Control(const Rect& frame) : View(frame) {}

int Control::addAction(unsigned events, Action action) {
  const int id = nextActionId_++;
  actions_.push_back({id, events, std::move(action)});
  return id;
}

void Control::removeAction(int id) {
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [id](const Registered& r) { return r.id == id; }),
                 actions_.end());
}

void Control::removeActions(unsigned events) {
  // Clears just the given bits, so an action registered for touch-down and touch-up-inside still
  // serves the one not removed. Entries left with no bits are dropped.
  for (auto& r : actions_) r.events &= ~events;
  actions_.erase(
      std::remove_if(actions_.begin(), actions_.end(), [](const Registered& r) { return r.events == 0; }),
      actions_.end());
}

bool Control::hasActions(unsigned events) const {
  return std::any_of(actions_.begin(), actions_.end(), [events](const Registered& r) { return r.events & events; });
}

// An action matching several of the bits sent still runs once. As the loop goes over a copy,
// actions added or removed meanwhile take effect from the next send.
void Control::sendActions(unsigned events) {
  auto keep = weak_from_this().lock();  // null for a view no one holds
  const auto all = actions_;  // an action may add or remove actions
  for (const auto& r : all)
    if ((r.events & events) && r.action) r.action();
}

void Control::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // The flag is cleared directly, so that one change mark covers both. The touch stays tracked,
  // and its end or cancel still releases it.
  if (!enabled) highlighted_ = false;
  markChanged(ViewChangeContent);
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  markChanged(ViewChangeContent);
}

void Control::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  markChanged(ViewChangeContent);
}

unsigned Control::state() const {
  unsigned s = ControlStateNormal;
  if (highlighted_) s |= ControlStateHighlighted;
  if (!enabled_) s |= ControlStateDisabled;
  if (selected_) s |= ControlStateSelected;
  return s;
}

bool Control::ownsTouch(const TouchSet& touches) const {
  return tracking_ && std::find(touches.begin(), touches.end(), tracking_) != touches.end();
}

void Control::touchesBegan(const TouchSet& touches) {
  // While one finger is tracked, further ones are ignored.
  if (!enabled_ || tracking_ || touches.empty()) return;
  tracking_ = touches.front();
  touchInside_ = true;
  setHighlighted(true);
  sendActions(ControlEventTouchDown | (tracking_->tapCount() > 1 ? unsigned(ControlEventTouchDownRepeat) : 0u));
}

void Control::touchesMoved(const TouchSet& touches) {
  if (!ownsTouch(touches)) return;
  const bool inside = pointInside(tracking_->locationInView(this));
  const bool was = touchInside_;
  touchInside_ = inside;
  if (enabled_) setHighlighted(inside);
  unsigned events = inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
  // Crossing the edge adds a bit to the drag event: moving out sends DragOutside and DragExit
  // together, 8 | 32 = 40.
  if (inside != was) events |= inside ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
  if (enabled_) sendActions(events);
}

void Control::touchesEnded(const TouchSet& touches) {
  if (!ownsTouch(touches)) return;
  // Held for the whole method, because an action may drop the last owner and didTapInside is still
  // called after sendActions has returned.
  auto keep = weak_from_this().lock();  // null for a view no one holds
  const bool inside = pointInside(tracking_->locationInView(this));
  // Tracking ends before the actions run, so they see a control that is no longer tracking or
  // highlighted.
  tracking_.reset();
  touchInside_ = false;
  setHighlighted(false);
  // Disabled while the finger was down: the tap no longer counts.
  if (!enabled_) return;
  sendActions(inside ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
  if (inside) didTapInside();
}

// The touch and highlight are released even when the control is disabled; only the event is held
// back.
void Control::touchesCancelled(const TouchSet& touches) {
  if (!ownsTouch(touches)) return;
  tracking_.reset();
  touchInside_ = false;
  setHighlighted(false);
  if (enabled_) sendActions(ControlEventTouchCancel);
}

std::vector<std::pair<std::string, std::string>> Control::properties() const {
  auto out = View::properties();
  if (!enabled_) out.emplace_back("enabled", "no");
  if (selected_) out.emplace_back("selected", "yes");
  if (highlighted_) out.emplace_back("highlighted", "yes");
  return out;
}

}  // namespace platform
