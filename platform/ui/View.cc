/*
 * Keeps a tree of rectangles with their geometry, looks, focus and change marks, for a renderer to
 * read. A view's place is stored as center, bounds and transform, and the frame is worked out from
 * these at every read. Setters for geometry, alpha and background colour leave early when nothing
 * changes, pass the old and new values to recordChange, store, then raise a mark that stays until
 * takeChanges. A size change also autoresizes the subviews and requests layout. A move between
 * superviews runs the will-hooks in the old place, relinks through detachFromSuperview and
 * attachTo, then runs the did-hooks.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Counts from 1, so 0 is not handed out as an id.
uint64_t nextViewId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

// Borrows the number format of toString(Point), and relies on one opening character, then x, then
// a comma. With "(0.5, 0)" the comma is at 4, so the three characters from position 1 give "0.5".
std::string number(double v) {
  std::string s = toString(Point{v, 0});
  return s.substr(1, s.find(',') - 1);
}

// These fix the order of the components handed to recordChange; from and to must be built by the
// same overload to match up.
std::vector<double> values(Point p) { return {p.x, p.y}; }
std::vector<double> values(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
std::vector<double> values(const AffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }
std::vector<double> values(const Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

View::View(const Rect& frame) : id_(nextViewId()) {
  const Rect f = frame.standardized();
  center_ = f.center();
  bounds_ = Rect(Point(), f.size);
}

View::~View() {
  // The subviews outlive us only when someone else holds them.
  for (auto& sub : subviews_) sub->superview_ = nullptr;
}

// Builds the box around (0, 0) so that the transform acts about the center, then moves it into
// place. Size 20 x 10 at center (50, 40) without a transform gives (-10, -5, 20, 10), then (40,
// 35, 20, 10). The bounds origin takes no part, so scrolling leaves the frame alone.
Rect View::frame() const {
  const Rect local(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height);
  return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& frame) {
  const Rect f = frame.standardized();
  // The center goes first, so autoresizing and boundsSizeDidChange already see the view in its new
  // place.
  setCenter(f.center());
  setBoundsSize(f.size);
}

void View::setBounds(const Rect& bounds) {
  // Only the size is standardized; the origin is a scroll offset and is kept as given.
  const Rect b(bounds.origin, bounds.standardized().size);
  if (b.origin != bounds_.origin) {
    // Recorded with the old size, because setBoundsSize records the size step itself, starting
    // from the new origin. A change of origin alone requests no layout.
    recordChange("bounds", values(bounds_), values(Rect(b.origin, bounds_.size)));
    bounds_.origin = b.origin;
    markChanged(ViewChangeGeometry);
  }
  setBoundsSize(b.size);
}

void View::setBoundsSize(Size size) {
  if (size == bounds_.size) return;
  recordChange("bounds", values(bounds_), values(Rect(bounds_.origin, size)));
  const Size old = bounds_.size;
  bounds_.size = size;
  markChanged(ViewChangeGeometry);
  if (autoresizesSubviews_) {
    // A copy, because autoresize ends in the virtual setFrame, and an override may add or remove
    // subviews during the walk.
    const auto subs = subviews_;
    for (auto& sub : subs) sub->autoresize(old, size);
  }
  setNeedsLayout();
  boundsSizeDidChange(old);
}

void View::setCenter(Point center) {
  if (center == center_) return;
  recordChange("position", values(center_), values(center));
  center_ = center;
  markChanged(ViewChangeGeometry);
}

void View::setTransform(const AffineTransform& transform) {
  if (transform == transform_) return;
  recordChange("transform", values(transform_), values(transform));
  transform_ = transform;
  markChanged(ViewChangeGeometry);
}

void View::setAlpha(double alpha) {
  // Clamped before the comparison, so setting 3 on a view with alpha 1 counts as no change.
  alpha = std::max(0.0, std::min(1.0, alpha));
  if (alpha == alpha_) return;
  recordChange("opacity", {alpha_}, {alpha});
  alpha_ = alpha;
  markChanged(ViewChangeAppearance);
}

// Nothing is recorded for animation here, nor for clipping or opacity of the background: these
// switch at once and only raise a mark.
void View::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  markChanged(ViewChangeAppearance);
}

void View::setClipsToBounds(bool clips) {
  if (clips == clipsToBounds_) return;
  clipsToBounds_ = clips;
  markChanged(ViewChangeAppearance);
}

void View::setBackgroundColor(const Color& color) {
  if (color == backgroundColor_) return;
  recordChange("backgroundColor", values(backgroundColor_), values(color));
  backgroundColor_ = color;
  markChanged(ViewChangeAppearance);
}

void View::setOpaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  markChanged(ViewChangeAppearance);
}

void View::setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
void View::setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
void View::setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
// Changing the mask moves nothing by itself; it is read at the superview's next bounds size
// change.
void View::setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
void View::setAutoresizesSubviews(bool autoresizes) { autoresizesSubviews_ = autoresizes; }

namespace {

// One axis of autoresizing: the flexible parts of (margin before, length,
// margin after) take the change in proportion to their lengths.
void resizeAxis(double& before, double& length, double& after, bool flexBefore, bool flexLength,
                bool flexAfter, double delta) {
  // With before 10, length 30 and after 60, the last two flexible and delta 45, the total is 90:
  // length gains 15 and after gains 30.
  const int count = int(flexBefore) + int(flexLength) + int(flexAfter);
  if (count == 0 || delta == 0) return;
  const double total = (flexBefore ? before : 0) + (flexLength ? length : 0) + (flexAfter ? after : 0);
  // The total can be 0 or less, since a margin is negative where the view sticks out of its
  // superview. The even split then avoids dividing by zero or reversing the shares.
  auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
  const double dBefore = flexBefore ? share(before) : 0;
  const double dLength = flexLength ? share(length) : 0;
  before += dBefore;
  length += dLength;
  // The last part takes what is left over, so the three changes add up to delta despite rounding.
  after += delta - dBefore - dLength;
}

}  // namespace

void View::autoresize(Size oldSuper, Size newSuper) {
  const unsigned m = autoresizingMask_;
  if (m == AutoresizingNone) return;
  Rect f = frame();
  // Margins are measured against the old superview size, as the superview already has its new one.
  // In a superview going from 100 to 200 wide, a view at x 10 and 30 wide has a right margin of
  // 60; with only the width flexible it becomes 130 wide.
  double left = f.origin.x, width = f.size.width, right = oldSuper.width - f.maxX();
  double top = f.origin.y, height = f.size.height, bottom = oldSuper.height - f.maxY();
  resizeAxis(left, width, right, m & AutoresizingFlexibleLeftMargin, m & AutoresizingFlexibleWidth,
             m & AutoresizingFlexibleRightMargin, newSuper.width - oldSuper.width);
  resizeAxis(top, height, bottom, m & AutoresizingFlexibleTopMargin, m & AutoresizingFlexibleHeight,
             m & AutoresizingFlexibleBottomMargin, newSuper.height - oldSuper.height);
  // A view 30 wide with fixed margins would reach -20 when the superview shrinks by 50, so lengths
  // stop at 0.
  setFrame(Rect(left, top, std::max(0.0, width), std::max(0.0, height)));
}

// Marks this view only; layoutIfNeeded visits every subview, so a pass from the top still finds
// it. Outside a window just the flag is kept, and insertSubviewAt asks again once the view is
// added.
void View::setNeedsLayout() {
  needsLayout_ = true;
  if (auto win = window()) win->scheduleLayout();
}

void View::layoutIfNeeded() {
  auto keep = weak_from_this().lock();  // layoutSubviews may drop the last other holder
  if (needsLayout_) {
    // Cleared before the call, so a request made inside layoutSubviews stays pending instead of
    // being wiped.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Copied after layoutSubviews, so subviews it has just added are laid out in the same pass.
  const auto subs = subviews_;
  for (auto& sub : subs) sub->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
  const Rect f = frame();
  const Size s = sizeThatFits(bounds_.size);
  // The origin stays and the center follows: 40 wide at x 10 growing to 60 moves the center from x
  // 30 to x 40.
  setFrame(Rect(f.origin, s));
}

void View::setAccessibilityLabel(const std::string& label) {
  if (label == accessibilityLabel_) return;
  accessibilityLabel_ = label;
  markChanged(ViewChangeContent);
}

std::shared_ptr<View> View::viewWithTag(int tag) {
  // Tags start at 0, so a search for 0 finds this view unless it was given another tag.
  if (tag_ == tag) return weak_from_this().lock();
  for (auto& sub : subviews_)
    if (auto found = sub->viewWithTag(tag)) return found;
  return nullptr;
}

std::size_t View::indexOf(const View* view) const {
  for (std::size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == view) return i;
  // The list's size stands for "not found"; callers compare against it before using the index.
  return subviews_.size();
}

void View::notifyWillMoveToWindow(Window* window) {
  // Runs top down while the links are still the old ones, so window() gives the window being left.
  willMoveToWindow(window);
  for (auto& sub : subviews_) sub->notifyWillMoveToWindow(window);
}

void View::notifyDidMoveToWindow() {
  didMoveToWindow();
  // A copy, because didMoveToWindow overrides may change the subviews.
  const auto subs = subviews_;
  for (auto& sub : subs) sub->notifyDidMoveToWindow();
}

void View::detachFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // The hook below may drop the parent's last other holder, and the parent's list is still needed
  // afterwards.
  auto keepParent = parent->weak_from_this().lock();
  parent->willRemoveSubview(this);
  // Looked up after willRemoveSubview, which may have reordered the list.
  const std::size_t i = parent->indexOf(this);
  // Erasing the entry can release the last share of this view, and superview_ is still written
  // after that.
  auto keep = weak_from_this().lock();
  if (i < parent->subviews_.size()) parent->subviews_.erase(parent->subviews_.begin() + i);
  superview_ = nullptr;
  parent->markChanged(ViewChangeHierarchy);
}

void View::attachTo(View* parent, std::size_t index) {
  // Clamped here because the list may have become shorter since the caller chose the index. The
  // view must already have a shared owner, or shared_from_this throws.
  index = std::min(index, parent->subviews_.size());
  parent->subviews_.insert(parent->subviews_.begin() + index, shared_from_this());
  superview_ = parent;
  parent->markChanged(ViewChangeHierarchy);
}

void View::insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index) {
  // Refusing this view and its ancestors keeps the tree free of cycles, on which the walks up
  // superview_ would never end.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  auto keep = view;
  const auto oldWindow = view->window();
  const auto newWindow = window();
  const bool windowChanges = oldWindow != newWindow;
  if (view->superview_ == this) {
    // A move within this view: no hierarchy hooks.
    subviews_.erase(subviews_.begin() + indexOf(view.get()));
    // The index counts in the list without the view: in A, B, C, moving A to 1 gives B, A, C.
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    markChanged(ViewChangeHierarchy);
    return;
  }
  if (windowChanges) view->notifyWillMoveToWindow(newWindow.get());
  view->willMoveToSuperview(this);
  view->detachFromSuperview();
  view->attachTo(this, index);
  view->didMoveToSuperview();
  if (windowChanges) {
    // The focus is cleared directly, because resignFirstResponder looks at the view's present
    // window, which is no longer the one holding the focus.
    if (oldWindow) {
      auto focus = oldWindow->firstResponder_.lock();
      if (focus && (focus == view || focus->isDescendantOf(view.get()))) oldWindow->firstResponder_.reset();
    }
    view->notifyDidMoveToWindow();
  }
  didAddSubview(view.get());
  // A request made while the view was outside a window scheduled nothing, so it is repeated here.
  view->setNeedsLayout();
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (view && view->superview_ == this) {
    bringSubviewToFront(view.get());
    return;
  }
  insertSubviewAt(view, subviews_.size());
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
  std::size_t i = indexOf(sibling);
  // Taking the view out shifts a later sibling down by one. In A, B, C, putting A above B turns i
  // from 1 to 0, and inserting at 1 gives B, A, C. An unknown sibling puts the view at the front.
  if (view && view->superview_ == this && indexOf(view.get()) < i) --i;
  insertSubviewAt(view, i < subviews_.size() ? i + 1 : subviews_.size());
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
  std::size_t i = indexOf(sibling);
  // The same shift as above: putting A below C in A, B, C turns i from 2 to 1 and gives B, A, C.
  if (view && view->superview_ == this && indexOf(view.get()) < i) --i;
  insertSubviewAt(view, i);
}

void View::removeFromSuperview() {
  if (!superview_) return;
  auto keepParent = superview_->weak_from_this().lock();
  auto keep = weak_from_this().lock();
  auto oldWindow = window();
  if (oldWindow) {
    auto focus = oldWindow->firstResponder_.lock();
    // Asked while the view is still in the window, since resignFirstResponder finds the focus
    // through window(). A refusal does not stop the removal.
    if (focus && (focus.get() == this || focus->isDescendantOf(this))) focus->resignFirstResponder();
    notifyWillMoveToWindow(nullptr);
  }
  willMoveToSuperview(nullptr);
  detachFromSuperview();
  didMoveToSuperview();
  if (oldWindow) {
    // Clears a focus that refused to resign or was taken again by a hook, so the window keeps none
    // inside the removed subtree.
    auto focus = oldWindow->firstResponder_.lock();
    if (focus && (focus.get() == this || focus->isDescendantOf(this))) oldWindow->firstResponder_.reset();
    notifyDidMoveToWindow();
  }
}

void View::bringSubviewToFront(const View* view) {
  const std::size_t i = indexOf(view);
  // Neither an unknown view nor one already in front raises a mark.
  if (i >= subviews_.size() || i + 1 == subviews_.size()) return;
  auto v = subviews_[i];
  subviews_.erase(subviews_.begin() + i);
  subviews_.push_back(v);
  markChanged(ViewChangeHierarchy);
}

void View::sendSubviewToBack(const View* view) {
  const std::size_t i = indexOf(view);
  if (i >= subviews_.size() || i == 0) return;
  auto v = subviews_[i];
  subviews_.erase(subviews_.begin() + i);
  subviews_.insert(subviews_.begin(), v);
  markChanged(ViewChangeHierarchy);
}

void View::exchangeSubviews(std::size_t first, std::size_t second) {
  if (first >= subviews_.size() || second >= subviews_.size() || first == second) return;
  std::swap(subviews_[first], subviews_[second]);
  markChanged(ViewChangeHierarchy);
}

std::shared_ptr<View> View::superview() const {
  return superview_ ? superview_->weak_from_this().lock() : nullptr;
}

std::shared_ptr<Window> View::window() const { return superview_ ? superview_->window() : nullptr; }

bool View::isDescendantOf(const View* view) const {
  if (!view) return false;
  for (const View* v = superview_; v; v = v->superview_)
    if (v == view) return true;
  // A view counts as its own descendant.
  return view == this;
}

std::shared_ptr<View> View::hitTest(Point point) {
  // A view squashed flat by its transform covers nothing.
  if (hidden_ || isTransparent() || !userInteractionEnabled_ || !transform_.isInvertible() || !pointInside(point))
    return nullptr;
  const auto subs = subviews_;
  // Goes from the back of the list, which is the front on screen. As the point was tested against
  // this view first, parts of subviews outside it get no touches, even without clipping.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto hit = (*it)->hitTest((*it)->pointFromSuperview(point))) return hit;
  }
  return weak_from_this().lock();
}

bool View::pointInside(Point point) const { return bounds_.contains(point); }

Point View::pointToSuperview(Point p) const {
  // Measures from the middle of the bounds, which includes the scroll offset. With bounds (0, 100,
  // 200, 50) and center (100, 25), the point (0, 100) becomes (-100, -25) and lands at (0, 0).
  const Point fromCenter{p.x - bounds_.midX(), p.y - bounds_.midY()};
  const Point turned = transform_.apply(fromCenter);
  return {turned.x + center_.x, turned.y + center_.y};
}

Point View::pointFromSuperview(Point p) const {
  // Undoes pointToSuperview in reverse: first the center, then the transform, then the middle of
  // the bounds.
  const Point fromCenter = transform_.inverted().apply(Point{p.x - center_.x, p.y - center_.y});
  return {fromCenter.x + bounds_.midX(), fromCenter.y + bounds_.midY()};
}

// The top of a tree (a window, or a view outside any) is the common space.
Point View::convertPointTo(Point point, const View* view) const {
  // Climbs one superview at a time and stops if it meets the target on the way, which spares the
  // trip to the top and back.
  const View* v = this;
  for (const View* parent = v->superview_; parent; parent = parent->superview_) {
    if (v == view) return point;
    point = v->pointToSuperview(point);
    v = parent;
  }
  if (v == view || !view) return point;
  // The point is now in the space of the top and goes down the other branch, so both views must
  // share the same top.
  return view->convertPointFrom(point, nullptr);
}

Point View::convertPointFrom(Point point, const View* view) const {
  if (view == this) return point;
  if (view) point = view->convertPointTo(point, nullptr);
  std::vector<const View*> chain;
  // Leaves out the top, whose space the point is already in. For a top holding A holding B, the
  // chain is B, A and is applied backwards: A, then B.
  for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->pointFromSuperview(point);
  return point;
}

Rect View::convertRectTo(const Rect& rect, const View* view) const {
  return mapCorners(rect, [&](Point p) { return convertPointTo(p, view); });
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const {
  return mapCorners(rect, [&](Point p) { return convertPointFrom(p, view); });
}

std::shared_ptr<Responder> View::nextResponder() const {
  // Held weakly, so once the owner is gone the chain goes on to the superview.
  if (auto owner = owner_.lock()) return owner;
  return superview();
}

void View::setOwnerResponder(std::weak_ptr<Responder> owner) { owner_ = std::move(owner); }

bool View::becomeFirstResponder() {
  auto win = window();
  // Asked before the present holder resigns, so a view that cannot take the focus does not cost
  // another its own.
  if (!win || !canBecomeFirstResponder()) return false;
  auto current = win->firstResponder_.lock();
  if (current.get() == this) return true;
  if (current && !current->resignFirstResponder()) return false;
  win->firstResponder_ = weak_from_this();
  return true;
}

bool View::resignFirstResponder() {
  auto win = window();
  // Without the focus there is nothing to give up, which counts as success.
  if (!win || win->firstResponder_.lock().get() != this) return true;
  if (!canResignFirstResponder()) return false;
  win->firstResponder_.reset();
  return true;
}

bool View::isFirstResponder() const {
  auto win = window();
  return win && win->firstResponder_.lock().get() == this;
}

unsigned View::takeChanges() {
  const unsigned c = changes_;
  changes_ = ViewChangeNone;
  return c;
}

// Marks add up until takeChanges, so several changes between two reads arrive together.
void View::markChanged(unsigned changes) { changes_ |= changes; }

std::vector<std::pair<std::string, std::string>> View::properties() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("frame", toString(frame()));
  if (bounds_.origin != Point()) out.emplace_back("bounds", toString(bounds_));
  if (alpha_ != 1) out.emplace_back("alpha", number(alpha_));
  if (hidden_) out.emplace_back("hidden", "yes");
  if (tag_ != 0) out.emplace_back("tag", std::to_string(tag_));
  if (!backgroundColor_.isClear()) out.emplace_back("background", toString(backgroundColor_));
  if (!userInteractionEnabled_) out.emplace_back("interaction", "off");
  if (!accessibilityLabel_.empty()) out.emplace_back("label", accessibilityLabel_);
  return out;
}

}  // namespace platform
