/*
 * Plays one clip over the whole screen and funnels each ending through a single path. readyPlayer
 * creates the player and starts loading; load state changes then turn the view and start playback.
 * Both a bad URL and the player's finish event lead to finish, which closes at once or, for a
 * playback error, after its alert is dismissed. The flags finished_ and closed_ make repeated
 * endings harmless.
 */
#include "camera-app/screens/CustomMoviePlayerViewController.h"

#include <utility>

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "camera-app/screens/QuarterTurn.h"
#include "camera-app/state/CameraAppStrings.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

std::shared_ptr<CustomMoviePlayerViewController> CustomMoviePlayerViewController::create(std::string movieURL) {
  return std::make_shared<CustomMoviePlayerViewController>(std::move(movieURL));
}

CustomMoviePlayerViewController::CustomMoviePlayerViewController(std::string movieURL)
    : movieURL_(std::move(movieURL)) {}

CustomMoviePlayerViewController::~CustomMoviePlayerViewController() {
  if (mp_) mp_->stop();
}

void CustomMoviePlayerViewController::viewDidLoad() {
  view()->setBackgroundColor(platform::Color::black());
  view()->setAutoresizesSubviews(true);
  done_ = std::make_shared<platform::Button>(platform::ButtonType::RoundedRect, platform::Rect(8, 28, 64, 32));
  done_->setTitle(cameraText("Done"));
  // The button is owned by this controller, so a strong capture in its action would form a cycle
  // and keep the controller alive.
  std::weak_ptr<CustomMoviePlayerViewController> weak =
      std::static_pointer_cast<CustomMoviePlayerViewController>(shared_from_this());
  done_->addAction(platform::ControlEventTouchUpInside, [weak] {
    const auto self = weak.lock();
    if (self && self->mp_) self->mp_->stopByUser();
  });
  view()->addSubview(done_);
}

void CustomMoviePlayerViewController::readyPlayer() {
  // A second call keeps the existing player.
  if (mp_) return;
  const auto url = platform::Url::parse(movieURL_);
  if (!url) {
    platform::Log::write("readyPlayer: not a URL: " + movieURL_);
    // Uses the same ending as a failed playback, so the user gets the alert; mp_ stays null.
    return finish(platform::MovieFinishReason::PlaybackError,
                  platform::MovieError{platform::MovieError::Kind::Network, 0, "not a URL"});
  }
  mp_ = platform::MoviePlayer::create(*url);
  mp_->setObserver(std::static_pointer_cast<CustomMoviePlayerViewController>(shared_from_this()));
  mp_->view()->setFrame(view()->bounds());
  mp_->view()->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  // Index 0 puts the picture beneath the Done button, which must stay visible and touchable.
  view()->insertSubviewAt(mp_->view(), 0);
  mp_->prepareToPlay();
}

void CustomMoviePlayerViewController::loadStateDidChange(platform::MoviePlayer& player) {
  // Nothing is playable yet in the unknown state, and a late change after the end must not start
  // the clip again.
  if (player.loadState() == platform::MovieLoadStateUnknown || player.isFinished()) return;
  if (!turned_) {
    // Clips are landscape: the player lies across the portrait screen,
    // turned a quarter, whichever way the device is held.
    turned_ = true;
    const platform::Rect across = quarterturn::landscapeFrame();
    // Size and position go in through bounds and center because the view is about to get a
    // rotation, under which its frame would no longer describe its own width and height.
    view()->setBounds({0, 0, across.size.width, across.size.height});
    view()->setCenter(across.center());
    view()->setTransform(quarterturn::turnFor(platform::InterfaceOrientation::LandscapeRight));
    player.view()->setFrame({0, 0, across.size.width, across.size.height});
  }
  if (player.playbackState() != platform::MoviePlaybackState::Playing) player.play();
}

void CustomMoviePlayerViewController::playbackDidFinish(platform::MoviePlayer&, platform::MovieFinishReason reason,
                                                       const std::optional<platform::MovieError>& error) {
  finish(reason, error);
}

void CustomMoviePlayerViewController::finish(platform::MovieFinishReason reason,
                                             const std::optional<platform::MovieError>& error) {
  // The first ending wins; a later one neither logs nor alerts again.
  if (finished_) return;
  finished_ = true;
  platform::Log::write("PlaybackCompleteReason: " + std::to_string(static_cast<int>(reason)) +
                       ", error: " + (error ? error->text : std::string("(null)")));
  if (const auto app = platform::Application::current()) app->setStatusBarHidden(false);
  // An error leaves the screen up until alertDidDismissWithButtonIndex closes it.
  if (reason != platform::MovieFinishReason::PlaybackError) return close(true);
  platform::AlertView::create(cameraText("Error"), cameraText("Error_media_player"),
                              std::static_pointer_cast<CustomMoviePlayerViewController>(shared_from_this()),
                              cameraText("OK"), {})
      ->show();
}

void CustomMoviePlayerViewController::alertDidDismissWithButtonIndex(platform::AlertView&, int) { close(true); }

void CustomMoviePlayerViewController::close(bool animated) {
  if (closed_) return;
  // Set before the player is stopped, so a finish event raised by that stop cannot close a second
  // time.
  closed_ = true;
  if (mp_) mp_->stop();
  if (presentingViewController()) dismissViewControllerAnimated(animated);
}

void CustomMoviePlayerViewController::viewDidDisappear(bool) {
  // Covers a disappearance that did not go through close, so the clip does not play on unseen.
  if (mp_) mp_->stop();
}
