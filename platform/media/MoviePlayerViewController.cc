/*
 * Lays the player's view and a Done button into the controller's view and ties playback to
 * appearing and disappearing. Done finishes the player before it dismisses the controller, so the
 * stop in viewDidDisappear comes after UserExited was told.
 */
#include "platform/media/MoviePlayerViewController.h"

#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

namespace platform {

MoviePlayerViewController::MoviePlayerViewController(const Url& contentUrl) : player_(MoviePlayer::create(contentUrl)) {}

void MoviePlayerViewController::viewDidLoad() {
  view()->setBackgroundColor(Color::black());
  view()->setAutoresizesSubviews(true);
  player_->view()->setFrame(view()->bounds());
  view()->addSubview(player_->view());
  done_ = std::make_shared<Button>(ButtonType::RoundedRect, Rect(8, 28, 64, 32));
  done_->setTitle("Done");
  done_->setAutoresizingMask(AutoresizingFlexibleRightMargin | AutoresizingFlexibleBottomMargin);
  // Weak, since the controller owns the button and the button its action.
  std::weak_ptr<ViewController> weak = weak_from_this();
  done_->addAction(ControlEventTouchUpInside, [weak] {
    auto self = std::static_pointer_cast<MoviePlayerViewController>(weak.lock());
    if (!self) return;
    self->player_->stopByUser();
    if (self->presentingViewController()) self->dismissViewControllerAnimated(true);
  });
  // Added after the player's view, so the button lies above it.
  view()->addSubview(done_);
}

void MoviePlayerViewController::viewDidAppear(bool) { player_->play(); }

void MoviePlayerViewController::viewDidDisappear(bool) { player_->stop(); }

}  // namespace platform
