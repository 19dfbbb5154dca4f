#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Image.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform {

class Window;
class LayerAnimation;

// Which parts of a view follow its superview's size changes: the flexible
// ones share the change in proportion to their present lengths (evenly when
// all of them are 0); with none flexible on an axis the view keeps its
// distance to the top-left.
enum AutoresizingMask : unsigned {
  AutoresizingNone = 0,
  AutoresizingFlexibleLeftMargin = 1 << 0,
  AutoresizingFlexibleWidth = 1 << 1,
  AutoresizingFlexibleRightMargin = 1 << 2,
  AutoresizingFlexibleTopMargin = 1 << 3,
  AutoresizingFlexibleHeight = 1 << 4,
  AutoresizingFlexibleBottomMargin = 1 << 5,
};

// What changed on a view since the mirror (the renderer) last took its
// marks; a view's own change, not its subviews'.
enum ViewChange : unsigned {
  ViewChangeNone = 0,
  ViewChangeGeometry = 1 << 0,    // frame, bounds, center, transform
  ViewChangeAppearance = 1 << 1,  // alpha, hidden, colour, clipping
  ViewChangeHierarchy = 1 << 2,   // subviews added, removed or reordered
  ViewChangeContent = 1 << 3,     // text, image, state of a control
  ViewChangeAnimation = 1 << 4,   // animations recorded or removed
};

// A rectangle on the screen that draws, holds subviews and receives
// touches. Headless: nothing is drawn here, the renderer reads the tree.
//
// Geometry: a view's place in its superview is its center (in the
// superview's bounds coordinates), its bounds size and its transform about
// the center; the frame is the bounding box of that, derived from them.
// The bounds origin shifts what the view shows (a scroll offset): a subview
// at bounds.origin is drawn at the view's top-left corner.
//
// Ownership and invariants:
// - A superview holds its subviews (shared); a subview keeps a plain link
//   back, which the superview clears when it lets the subview go or is
//   destroyed, so a view may add subviews in its own constructor. A view is
//   in at most one superview; adding it elsewhere moves it.
// - Every view has an id, unique in the process and never reused, and a set
//   of change marks that the setters raise and the mirror takes.
// - Main thread only. Calls on a view that nobody else holds any more (its
//   superview or window gone) are harmless: they change the view alone.
class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  explicit View(const Rect& frame = Rect());
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Name of the class for dumps and the renderer ("View", "Label", ...).
  virtual std::string kind() const { return "View"; }
  uint64_t id() const { return id_; }

  // Geometry.
  Rect frame() const;
  // With a transform set, the frame moves the center and sets the bounds
  // size; the frame read back is then the transformed box.
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  void setCenter(Point center);
  AffineTransform transform() const { return transform_; }
  void setTransform(const AffineTransform& transform);

  // Appearance.
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);  // clamped to 0-1
  bool isHidden() const { return hidden_; }
  // Too faint to be seen or touched (alpha below 0.01), hidden or not.
  bool isTransparent() const { return alpha_ < 0.01; }
  void setHidden(bool hidden);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  Color backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const Color& color);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);

  // Touches.
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
  void setMultipleTouchEnabled(bool enabled);
  // A view with an exclusive touch keeps the other fingers off the window
  // while it is touched, and is not touched while others are.
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool exclusive);

  // Layout.
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask);
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool autoresizes);
  // Places the subviews; runs from layoutIfNeeded after setNeedsLayout (a
  // bounds size change sets it). The base does nothing.
  virtual void layoutSubviews() {}
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Runs a pending layout of this view, then of its subviews, top down.
  void layoutIfNeeded();
  // The size the view would like within `size`; the base keeps its own.
  virtual Size sizeThatFits(Size size) const;
  // Resizes to sizeThatFits(bounds size), keeping the top-left corner.
  void sizeToFit();

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // This view or the first descendant (depth first) with the tag.
  std::shared_ptr<View> viewWithTag(int tag);

  // What a person who cannot see the view is told it is: the purpose of a
  // button that shows only a picture ("Events"). Empty: its text or its
  // picture's name speaks for it.
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(const std::string& label);

  // Hierarchy. Adding a view that is already a subview moves it to the front.
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void exchangeSubviews(std::size_t first, std::size_t second);
  // The superview's shared owner: null when there is no superview, or while
  // nobody holds it (still being made, or being destroyed).
  std::shared_ptr<View> superview() const;
  // Back to front.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // The window at the top of the superview chain, if any.
  virtual std::shared_ptr<Window> window() const;
  bool isDescendantOf(const View* view) const;

  // Hit testing, with `point` in this view's bounds coordinates. Skips the
  // view when hidden, alpha below 0.01, interaction off or squashed flat by
  // its transform, or when the point is not inside; else the front-most
  // subview's hit, else this view.
  virtual std::shared_ptr<View> hitTest(Point point);
  virtual bool pointInside(Point point) const;

  // Conversions through every transform on the way; null means the window
  // (or, outside any window, the top of this view's tree).
  Point convertPointTo(Point point, const View* view) const;
  Point convertPointFrom(Point point, const View* view) const;
  Rect convertRectTo(const Rect& rect, const View* view) const;
  Rect convertRectFrom(const Rect& rect, const View* view) const;
  // One step: between this view's bounds and its superview's.
  Point pointToSuperview(Point point) const;
  Point pointFromSuperview(Point point) const;

  // Responder chain: the owner (a controller sets itself) or the superview.
  std::shared_ptr<Responder> nextResponder() const override;
  void setOwnerResponder(std::weak_ptr<Responder> owner);
  std::shared_ptr<Responder> ownerResponder() const { return owner_.lock(); }

  // Keyboard focus, held by the window; only views in a window take it.
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isFirstResponder() const override;

  // Change marks for the mirror.
  unsigned changes() const { return changes_; }
  // Gives the marks and clears them.
  unsigned takeChanges();
  void markChanged(unsigned changes);

  // Properties for dumps, in order: name and value as text. The base gives
  // the frame, plus bounds (when scrolled), alpha, hidden, tag, background,
  // interaction and the accessibility label when they differ from a new
  // view's; subclasses add
  // theirs after calling it.
  virtual std::vector<std::pair<std::string, std::string>> properties() const;

  // How the renderer draws the view beyond its box, text and picture: name
  // and value as text ("style", "tint" as "r g b a", "system", ...), read
  // by the page for the view's kind. The base draws nothing more.
  virtual std::vector<std::pair<std::string, std::string>> appearance() const { return {}; }
  // The one picture the view shows, if its kind shows one.
  virtual std::optional<Image> picture() const { return std::nullopt; }

  // Keyed animations (see Animation.h): adding one under a key in use
  // replaces it, which stops it unfinished.
  void addAnimation(const std::string& key, std::shared_ptr<LayerAnimation> animation);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  std::shared_ptr<LayerAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

 protected:
  // Hierarchy hooks, called before and after a move.
  virtual void willMoveToSuperview(View* /*newSuperview*/) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* /*newWindow*/) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View* /*subview*/) {}
  virtual void willRemoveSubview(View* /*subview*/) {}
  // The bounds size changed (after the subviews were autoresized).
  virtual void boundsSizeDidChange(Size /*oldSize*/) {}

 private:
  friend class Window;
  friend class LayerAnimation;

  void setBoundsSize(Size size);
  void autoresize(Size oldSuperSize, Size newSuperSize);
  void detachFromSuperview();
  void attachTo(View* superview, std::size_t index);
  void notifyWillMoveToWindow(Window* window);
  void notifyDidMoveToWindow();
  std::size_t indexOf(const View* view) const;
  // Animation of one property: records from -> to when an animation block
  // is open (see Animation.h).
  void recordChange(const char* key, const std::vector<double>& from, const std::vector<double>& to);

  const uint64_t id_;
  Point center_;
  Rect bounds_;
  AffineTransform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool clipsToBounds_ = false;
  bool opaque_ = true;
  Color backgroundColor_ = Color::clear();
  bool userInteractionEnabled_ = true;
  bool multipleTouchEnabled_ = false;
  bool exclusiveTouch_ = false;
  unsigned autoresizingMask_ = AutoresizingNone;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  int tag_ = 0;
  std::string accessibilityLabel_;
  unsigned changes_ = ViewChangeGeometry | ViewChangeAppearance | ViewChangeHierarchy | ViewChangeContent;
  View* superview_ = nullptr;  // cleared by the superview (see the invariants)
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<Responder> owner_;
  std::map<std::string, std::shared_ptr<LayerAnimation>> animations_;
};

}  // namespace platform
