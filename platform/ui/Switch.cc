/*
 * Holds the on flag behind setOn, which marks the content changed only when the value differs; a
 * tap flips it through setOn, then sends the actions.
 */
#include "platform/ui/Switch.h"

namespace platform {

Switch::Switch(Point origin) : Control(Rect(origin, Size{kWidth, kHeight})) {}

void Switch::setOn(bool on, bool /*animated*/) {
  if (on == on_) return;
  on_ = on;
  markChanged(ViewChangeContent);
}

void Switch::didTapInside() {
  setOn(!on_, true);
  sendActions(ControlEventValueChanged);
}

std::vector<std::pair<std::string, std::string>> Switch::properties() const {
  auto out = Control::properties();
  out.emplace_back("on", on_ ? "yes" : "no");
  return out;
}

}  // namespace platform
