/*
 * Holds four arrow images, hidden at first, at the middles of the view's edges, and shows them in
 * pairs or singly. showDirection picks one and starts a repeating timer; blinkArrow counts its
 * ticks down, toggles the arrow and stops the timer at zero. The pairs and the blinking arrow use
 * the same four views.
 */
#include "camera-app/screens/ArrowsView.h"

#include "platform/Timer.h"
#include "ui-common/UiStyle.h"

namespace {

std::shared_ptr<platform::ImageView> arrowNamed(const char* name) {
  auto view = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 40, 40));
  // A missing picture leaves an empty 40 by 40 view, so the layout works without a null check.
  if (auto image = platform::Image::named(uicommon::UiStyle::assetsFolder(), name)) {
    view->setFrame({0, 0, double(image->width()), double(image->height())});
    view->setImage(image);
  }
  view->setHidden(true);
  return view;
}

}  // namespace

ArrowsView::ArrowsView(const platform::Rect& frame)
    : View(frame),
      left_(arrowNamed("arrow-left.png")),
      right_(arrowNamed("arrow-right.png")),
      up_(arrowNamed("arrow-up.png")),
      down_(arrowNamed("arrow-down.png")) {
  setBackgroundColor(platform::Color::clear());
  setUserInteractionEnabled(false);
  for (const auto& arrow : {left_, right_, up_, down_}) addSubview(arrow);
  setNeedsLayout();
}

ArrowsView::~ArrowsView() {
  if (timer_) timer_->invalidate();
}

const std::shared_ptr<platform::ImageView>& ArrowsView::arrow(Direction direction) const {
  // The result is a reference, so kNone needs a null pointer that outlives the call.
  static const std::shared_ptr<platform::ImageView> none;
  switch (direction) {
    case kLeft: return left_;
    case kRight: return right_;
    case kUp: return up_;
    case kDown: return down_;
    default: return none;
  }
}

void ArrowsView::layoutSubviews() {
  const platform::Size size = bounds().size;
  auto place = [](platform::ImageView& v, double x, double y) {
    const platform::Size s = v.bounds().size;
    v.setFrame({x, y, s.width, s.height});
  };
  // Sizes stay as the pictures gave them. In a 160 by 160 view a 40 by 40 right arrow lands at
  // 120, 60.
  place(*left_, 0, (size.height - left_->bounds().size.height) / 2);
  place(*right_, size.width - right_->bounds().size.width, (size.height - right_->bounds().size.height) / 2);
  place(*up_, (size.width - up_->bounds().size.width) / 2, 0);
  place(*down_, (size.width - down_->bounds().size.width) / 2, size.height - down_->bounds().size.height);
}

void ArrowsView::showPanArrows() {
  left_->setHidden(false);
  right_->setHidden(false);
}

void ArrowsView::showTiltArrows() {
  up_->setHidden(false);
  down_->setHidden(false);
}

void ArrowsView::showAll() {
  showPanArrows();
  showTiltArrows();
}

// Leaves the timer running, so the arrow of a command just sent goes on blinking after the finger
// is lifted.
void ArrowsView::hideAll() {
  for (const auto& arrow : {left_, right_, up_, down_}) arrow->setHidden(true);
}

void ArrowsView::showDirection(Direction direction) {
  hideAll();
  showingDirection_ = direction;
  current_ = arrow(direction);
  if (!current_) return;
  showingCount_ = kBlinkCount;
  current_->setHidden(false);
  // A new command replaces the running blink; two timers would count showingCount_ down twice as
  // fast.
  if (timer_) timer_->invalidate();
  timer_ = platform::Timer::schedule(kBlinkSeconds, true, weak_from_this(), [this] { blinkArrow(); });
}

void ArrowsView::blinkArrow() {
  --showingCount_;
  // From 7 the counts run 6 hidden, 5 shown, 4 hidden, 3 shown, 2 hidden, 1 shown, 0 hidden. Zero
  // is even, so the last tick leaves the arrow hidden.
  if (current_) current_->setHidden(showingCount_ % 2 == 0);
  if (showingCount_ <= 0 && timer_) {
    timer_->invalidate();
    timer_.reset();
  }
}
