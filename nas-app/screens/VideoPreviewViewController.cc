/*
 * Plays one file from a URL and keeps the surrounding views in step with the player. The player is
 * made in the constructor, observed and prepared in create, and placed in the view hierarchy by
 * viewDidLoad. Its reports then drive the screen: a playable state starts playback and sets the
 * title, and a finish stops the indicator and may raise an alert. The player is null when the URL
 * does not parse, so its uses are guarded.
 */
#include "nas-app/screens/VideoPreviewViewController.h"

#include <utility>

#include "platform/Log.h"
#include "nas-app/state/AppAssets.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace {
const char* reasonText(platform::MovieFinishReason reason) {
  switch (reason) {
    case platform::MovieFinishReason::Ended:
      return "ended";
    case platform::MovieFinishReason::UserExited:
      return "user exited";
    case platform::MovieFinishReason::PlaybackError:
      return "playback error";
  }
  // Reached only by a value outside the listed reasons.
  return "";
}
}  // namespace

std::string VideoPreviewViewController::streamUrlFor(const std::string& fileUrl) {
  // The query is appended as it is, so the file URL must not already carry one.
  return fileUrl + "?transport=stream";
}

const char* VideoPreviewViewController::backgroundNameFor(platform::InterfaceOrientation orientation) {
  return platform::isLandscape(orientation) ? "music_bg_land.png" : "music_bg.png";
}

std::shared_ptr<VideoPreviewViewController> VideoPreviewViewController::create(const std::string& url, bool isAudio,
                                                                               Host host) {
  std::shared_ptr<VideoPreviewViewController> controller(new VideoPreviewViewController(url, isAudio, std::move(host)));
  // Observing starts here and not in the constructor, because no shared_ptr owns the object until
  // construction ends. The observer is set before preparing, so that early reports from the player
  // find it.
  if (controller->player_) {
    controller->player_->setObserver(std::static_pointer_cast<VideoPreviewViewController>(controller));
    controller->player_->prepareToPlay();
  }
  return controller;
}

VideoPreviewViewController::VideoPreviewViewController(std::string url, bool isAudio, Host host)
    : url_(std::move(url)), isAudio_(isAudio), host_(std::move(host)) {
  const std::string stream = streamUrlFor(url_);
  platform::Log::write("VideoPlayer url: " + stream);
  if (const auto parsed = platform::Url::parse(stream)) player_ = platform::MoviePlayer::create(*parsed);
}

VideoPreviewViewController::~VideoPreviewViewController() {
  // Covers a controller released without ever having disappeared from the screen.
  if (player_) player_->stop();
}

void VideoPreviewViewController::viewDidLoad() {
  const auto root = view();
  root->setBackgroundColor(platform::Color::black());
  // Subviews are added from back to front: background, player, indicator. Adding the background
  // later would cover the player.
  if (isAudio_) {
    background_ = std::make_shared<platform::ImageView>();
    background_->setContentMode(platform::ContentMode::ScaleToFill);
    root->addSubview(background_);
  }
  if (player_) {
    player_->view()->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    root->addSubview(player_->view());
  }
  indicator_ = std::make_shared<platform::ActivityIndicator>();
  indicator_->setStyle(platform::ActivityIndicatorStyle::WhiteLarge);
  root->addSubview(indicator_);
  indicator_->startAnimating();
  // A player that failed before the view loaded shows no indicator.
  if (!player_ || player_->isFinished() || (player_->loadState() & platform::MovieLoadStatePlayable))
    indicator_->stopAnimating();
  // Comes last because layoutFor uses indicator_ without a null check.
  layoutFor(interfaceOrientation());
}

void VideoPreviewViewController::layoutFor(platform::InterfaceOrientation orientation) {
  if (!isViewLoaded()) return;
  const auto size = view()->bounds().size;
  // The player fills the screen for audio too: its controls sit inside
  // its view, so a taller view would put them past the screen's edge.
  if (player_) player_->view()->setFrame({{0, 0}, size});
  if (background_) background_->setFrame({{0, 0}, size});
  // The indicator is centred, except on a tablet in landscape, where it sits a third of the way
  // down. For a size of 1024 by 768 that gives centreY 256 and an origin of (493.5, 237.5).
  const double centreY = host_.isiPad && platform::isLandscape(orientation) ? size.height / 3 : size.height / 2;
  const double side = 37;
  indicator_->setFrame({{(size.width - side) / 2, centreY - side / 2}, {side, side}});
  setBackgroundFor(orientation);
}

void VideoPreviewViewController::setBackgroundFor(platform::InterfaceOrientation orientation) {
  // Only audio has a background view, so for video this does nothing and backgroundName_ stays
  // empty.
  if (!background_) return;
  backgroundName_ = backgroundNameFor(orientation);
  background_->setImage(appImage(backgroundName_));
}

void VideoPreviewViewController::viewWillAppear(bool animated) {
  // Asking for the view makes sure it is loaded before the background is chosen.
  view();
  setBackgroundFor(interfaceOrientation());
  // On the phone the player has no toolbar items; the empty bar would
  // cover the player's controls at the bottom (the folder shows it again).
  if (const auto nav = host_.isiPad ? nullptr : navigationController()) nav->setToolbarHidden(true, animated);
}

void VideoPreviewViewController::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  adjustSubviewsOniPad(orientation);
}

void VideoPreviewViewController::adjustSubviewsOniPad(platform::InterfaceOrientation orientation) {
  layoutFor(orientation);
}

void VideoPreviewViewController::viewWillDisappear(bool) {
  if (player_) player_->stop();
}

void VideoPreviewViewController::loadStateDidChange(platform::MoviePlayer& player) {
  // The load state is a set of flags, so the playable bit is masked out. A late report after the
  // finish must not start the movie again.
  if (!(player.loadState() & platform::MovieLoadStatePlayable) || player.isFinished()) return;
  if (indicator_) indicator_->stopAnimating();
  // The report can come repeatedly while the movie runs, so play is called only when it is not
  // playing yet.
  if (player.playbackState() != platform::MoviePlaybackState::Playing) player.play();
  const auto file = platform::Url::parse(url_);
  const std::string last = file ? file->lastComponent() : url_;
  // The title is the unescaped last part of the URL: "my%20song.mp3" becomes "my song.mp3". If
  // unescaping fails, the escaped text is shown.
  setTitle(platform::Url::unescape(last).value_or(last));
}

void VideoPreviewViewController::playbackDidFinish(platform::MoviePlayer& player, platform::MovieFinishReason reason,
                                                   const std::optional<platform::MovieError>& error) {
  if (!observingFinish_) return;
  platform::Log::write("moviePlaybackComplete");
  if (indicator_) indicator_->stopAnimating();
  // Cleared before the alert and the stop below, so a finish report caused by either is ignored.
  // It is never set again, which means one finish is handled per controller.
  observingFinish_ = false;
  platform::Log::write(std::string("PlaybackCompleteReason: ") + reasonText(reason) +
                       ", error: " + (error ? error->text : std::string("(null)")));
  // An end without an error leaves the screen in place; only an error alerts and stops the player.
  if (!error) return;
  if (host_.alertWithMessage) host_.alertWithMessage(error->text);
  player.stop();
}
