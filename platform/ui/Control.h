#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

// What a control reports to its actions.
enum ControlEvent : unsigned {
  ControlEventTouchDown = 1 << 0,
  ControlEventTouchDownRepeat = 1 << 1,  // a touch-down with a tap count above 1
  ControlEventTouchDragInside = 1 << 2,
  ControlEventTouchDragOutside = 1 << 3,
  ControlEventTouchDragEnter = 1 << 4,
  ControlEventTouchDragExit = 1 << 5,
  ControlEventTouchUpInside = 1 << 6,
  ControlEventTouchUpOutside = 1 << 7,
  ControlEventTouchCancel = 1 << 8,
  ControlEventValueChanged = 1 << 12,
  ControlEventEditingDidBegin = 1 << 16,
  ControlEventEditingChanged = 1 << 17,
  ControlEventEditingDidEnd = 1 << 18,
  ControlEventEditingDidEndOnExit = 1 << 19,
  ControlEventAllTouchEvents = 0xFFF,
  ControlEventAllEvents = 0xFFFFFFFF,
};

// The states titles and images are chosen by; a combination falls back to
// the normal state's value.
enum ControlState : unsigned {
  ControlStateNormal = 0,
  ControlStateHighlighted = 1 << 0,
  ControlStateDisabled = 1 << 1,
  ControlStateSelected = 1 << 2,
};

// A view that turns touches into events: it tracks its first finger,
// highlights while the finger is inside and, on lifting, reports
// touch-up-inside or -outside. Actions are functions registered per event
// set and run in the order added.
//
// A disabled control takes no touches: they stop at it (nothing behind it
// is reached and no event is sent) and its state includes Disabled.
class Control : public View {
 public:
  using Action = std::function<void()>;

  explicit Control(const Rect& frame = Rect());

  std::string kind() const override { return "Control"; }

  // Gives an id for removeAction.
  int addAction(unsigned events, Action action);
  void removeAction(int id);
  void removeActions(unsigned events);
  // Whether an action listens to any of the events.
  bool hasActions(unsigned events) const;
  // Runs the actions of any of the events (the control kept alive meanwhile).
  void sendActions(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  unsigned state() const;
  bool isTracking() const { return tracking_ != nullptr; }
  bool isTouchInside() const { return touchInside_; }

  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

  std::vector<std::pair<std::string, std::string>> properties() const override;

 protected:
  // Subclasses' share of a tap, after the touch-up events.
  virtual void didTapInside() {}

 private:
  struct Registered {
    int id;
    unsigned events;
    Action action;
  };
  bool ownsTouch(const TouchSet& touches) const;

  bool enabled_ = true;
  bool highlighted_ = false;
  bool selected_ = false;
  std::shared_ptr<Touch> tracking_;
  bool touchInside_ = false;
  int nextActionId_ = 1;
  std::vector<Registered> actions_;
};

}  // namespace platform
