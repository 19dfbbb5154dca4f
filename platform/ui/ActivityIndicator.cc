/*
 * Keeps a spinner's animation, visibility and size in step with its state. animating_ guards
 * starting and stopping, so repeated calls do nothing, and hidesWhenStopped_ decides what stopping
 * does to visibility.
 */
#include "platform/ui/ActivityIndicator.h"

#include "platform/ui/Animation.h"

namespace platform {

namespace {

double sideOf(ActivityIndicatorStyle style) { return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20; }

}  // namespace

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style)
    : View(Rect(0, 0, sideOf(style), sideOf(style))), style_(style) {
  setUserInteractionEnabled(false);
  // Matches the initial fields: not animating, and hidden when stopped.
  setHidden(true);
}

void ActivityIndicator::setStyle(ActivityIndicatorStyle style) {
  if (style == style_) return;
  style_ = style;
  // The centre is read before the resize and put back after it, so going from 20 to 37 points
  // grows the spinner evenly on all sides.
  const Point c = center();
  setBounds(Rect(bounds().origin, Size{sideOf(style), sideOf(style)}));
  setCenter(c);
  markChanged(ViewChangeContent);
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // While the spinner turns, the new value is only stored; stopAnimating applies it.
  if (!animating_) setHidden(hides);
}

void ActivityIndicator::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  // One full turn in radians at an even pace ends where it began, so the repeats join without a
  // jump.
  auto spin = LayerAnimation::property("transform.rotation.z", {0}, {6.283185307179586}, 1, AnimationCurve::Linear);
  spin->setRepeatCount(LayerAnimation::kForever);
  addAnimation("spin", spin);
  markChanged(ViewChangeContent);
}

void ActivityIndicator::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  removeAnimation("spin");
  // With hidesWhenStopped_ off, the spinner stays on screen, standing still.
  if (hidesWhenStopped_) setHidden(true);
  markChanged(ViewChangeContent);
}

Size ActivityIndicator::sizeThatFits(Size) const { return {sideOf(style_), sideOf(style_)}; }

std::vector<std::pair<std::string, std::string>> ActivityIndicator::appearance() const {
  const char* name = style_ == ActivityIndicatorStyle::WhiteLarge ? "large"
                     : style_ == ActivityIndicatorStyle::Gray     ? "gray"
                                                                  : "white";
  return {{"style", name}};
}

std::vector<std::pair<std::string, std::string>> ActivityIndicator::properties() const {
  auto out = View::properties();
  // Appended after the view's own properties, so a screen dump shows animating=yes or animating=no
  // at the end of the line.
  out.emplace_back("animating", animating_ ? "yes" : "no");
  return out;
}

}  // namespace platform
