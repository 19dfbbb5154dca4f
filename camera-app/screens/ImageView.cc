/*
 * Shows one event at a time and lets the user step, play and delete. Every change of event runs
 * through showEvent, which stores the record, fills the title and pictures once the view is
 * loaded, and has findNeighbours work out the two steps; loading the view, stepping and a
 * confirmed removal all lead back to it. Notifications are observed from viewWillAppear until
 * viewDidDisappear, but kept while a movie player covers the viewer. The landscape picture lives
 * in the window and not in this view, so it has to be taken out whenever the viewer leaves the
 * screen.
 */
#include "camera-app/screens/ImageView.h"

#include <utility>

#include "platform/Application.h"
#include "camera-app/screens/QuarterTurn.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/VideoEventData.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextAlignment.h"
#include "platform/ui/Window.h"

namespace {

// The four buttons together take 265 of the toolbar's 320 points.
constexpr double kToolWidth = 66.25;

std::shared_ptr<platform::Label> titleLabel(const platform::Rect& frame) {
  auto label = std::make_shared<platform::Label>(frame);
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setBackgroundColor(platform::Color::clear());
  label->setTextColor(platform::Color::white());
  label->setFont(platform::Font::boldSystem(18));
  return label;
}

// A toolbar button with its picture, or its text where the picture is
// missing.
std::shared_ptr<platform::BarButtonItem> toolItem(const char* iconName, const char* textKey,
                                                  platform::BarButtonItem::Action action) {
  const auto icon = platform::Image::named(uicommon::UiStyle::assetsFolder(), iconName);
  // The action is moved in both branches, but only one of them is evaluated, so it is handed over
  // once.
  auto item = icon ? platform::BarButtonItem::withImage(*icon, platform::BarButtonItemStyle::Plain, std::move(action))
                   : platform::BarButtonItem::withTitle(cameraText(textKey), platform::BarButtonItemStyle::Plain,
                                                        std::move(action));
  // A picture has no words of its own, so the text it replaces is kept for accessibility.
  if (icon) item->setAccessibilityLabel(cameraText(textKey));
  item->setWidth(kToolWidth);
  return item;
}

}  // namespace

std::shared_ptr<ImageView> ImageView::create(std::weak_ptr<EventNavigator> navigator) {
  return std::make_shared<ImageView>(std::move(navigator));
}

// The title labels and the icon view belong to the navigation item and are made here, before any
// view is loaded. They stay empty until showEvent runs with the view loaded.
ImageView::ImageView(std::weak_ptr<EventNavigator> navigator) : navigator_(std::move(navigator)) {
  auto titleView = std::make_shared<platform::View>(platform::Rect(0, 0, 200, 40));
  eventNameLabel_ = titleLabel({0, 0, 200, 20});
  cameraNameLabel_ = titleLabel({0, 20, 200, 20});
  titleView->addSubview(eventNameLabel_);
  titleView->addSubview(cameraNameLabel_);
  navigationItem().setTitleView(titleView);
  rightBarButtonView_ = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 29, 29));
  navigationItem().setRightBarButtonItem(platform::BarButtonItem::withCustomView(rightBarButtonView_));
}

// Covers a viewer destroyed while still listening, as under its movie player; otherwise
// viewDidDisappear has already emptied tokens_.
ImageView::~ImageView() {
  if (center_)
    for (const auto token : tokens_) center_->remove(token);
}

void ImageView::loadView() {
  auto root = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 416));
  root->setBackgroundColor(platform::Color::black());
  portraitView_ = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 320, 240));
  portraitView_->setContentMode(platform::ContentMode::AspectFit);
  root->addSubview(portraitView_);
  // Shown in the window, over the bars, when the device is turned.
  landscapeView_ = std::make_shared<platform::ImageView>(quarterturn::landscapeFrame());
  landscapeView_->setContentMode(platform::ContentMode::AspectFit);
  landscapeView_->setBackgroundColor(platform::Color::black());
  // It takes the touches: none reaches the bars it covers.
  landscapeView_->setUserInteractionEnabled(true);

  std::weak_ptr<ImageView> weak = std::static_pointer_cast<ImageView>(shared_from_this());
  // Turns a method into a button action. The viewer owns the buttons, so the action holds it
  // weakly; a strong pointer would form a cycle and neither would be freed.
  auto act = [weak](void (ImageView::*method)()) {
    return [weak, method] {
      if (const auto self = weak.lock()) ((*self).*method)();
    };
  };
  playButtonItem_ = toolItem("play_icon.png", "Play", act(&ImageView::playCurrent));
  prevButtonItem_ = toolItem("previous_icon.png", "Previous", act(&ImageView::goToPrev));
  nextButtonItem_ = toolItem("next_icon.png", "Next", act(&ImageView::goToNext));
  deleteButtonItem_ = toolItem("garbage.png", "Delete", act(&ImageView::deleteEvent));
  toolbar_ = std::make_shared<platform::Toolbar>(platform::Rect(0, 375, 320, 43));
  toolbar_->setBarStyle(platform::BarStyle::Black);
  toolbar_->setAutoresizingMask(platform::AutoresizingFlexibleTopMargin | platform::AutoresizingFlexibleWidth);
  toolbar_->setItems({playButtonItem_, prevButtonItem_, nextButtonItem_, deleteButtonItem_});
  root->addSubview(toolbar_);
  setView(root);
  // An event given before the view was loaded was only remembered. Showing it again now fills the
  // labels, pictures and button states.
  if (eventData_) showEvent(eventData_, singleView_);
}

void ImageView::viewWillAppear(bool) {
  // A picture that came while the viewer was away.
  if (eventData_) showPicture(eventData_->getReadyImage());
  const auto navigator = navigator_.lock();
  // Tokens are still present when the viewer comes back from its movie player, since
  // viewDidDisappear kept them. Registering again would deliver each notification twice.
  if (!navigator || !tokens_.empty()) return;
  center_ = navigator->notifications();
  if (!center_) return;
  std::weak_ptr<ImageView> weak = std::static_pointer_cast<ImageView>(shared_from_this());
  tokens_.push_back(center_->observe(EventData::kGotPreviewImage, nullptr, weak, [weak](const platform::Notification& n) {
    if (const auto self = weak.lock()) self->gotPreviewImage(n);
  }));
  tokens_.push_back(center_->observe(EventStore::kEventRemoved, nullptr, weak, [weak](const platform::Notification& n) {
    if (const auto self = weak.lock()) self->removedEvent(n);
  }));
}

// moviePlayer_ keeps pointing at the last player after it has closed, so the pointer alone does
// not tell whether one is open.
bool ImageView::isPlaying() const { return moviePlayer_ && !moviePlayer_->isClosed(); }

void ImageView::viewDidDisappear(bool) {
  // Still under its movie player: it keeps listening.
  if (isPlaying()) return;
  if (center_)
    for (const auto token : tokens_) center_->remove(token);
  // The empty list is what lets the next viewWillAppear register again.
  tokens_.clear();
}

// Both image views get the picture, whichever is visible, so turning the device needs no new
// lookup.
void ImageView::showPicture(const std::optional<platform::Image>& image) {
  if (!isViewLoaded()) return;
  portraitView_->setImage(image);
  landscapeView_->setImage(image);
}

// With the flat list A, B, C and B shown, i is 1, previous is A and next is C; with A shown, i is
// 0 and there is no previous. Both are cleared first, so a single view, a lost navigator or an
// event the store does not hold (negative index) ends with no neighbours and both buttons
// disabled.
void ImageView::findNeighbours() {
  prevEventData_.reset();
  nextEventData_.reset();
  const auto navigator = navigator_.lock();
  if (!singleView_ && navigator && eventData_) {
    const auto& flat = navigator->eventStore().events_flat();
    const int i = navigator->eventStore().indexOf(eventData_.get());
    if (i >= 0) {
      if (i > 0) prevEventData_ = flat[i - 1];
      if (i + 1 < static_cast<int>(flat.size())) nextEventData_ = flat[i + 1];
    }
  }
  // Their pictures load ahead.
  if (prevEventData_) prevEventData_->getImage();
  if (nextEventData_) nextEventData_->getImage();
  if (!isViewLoaded()) return;
  prevButtonItem_->setEnabled(prevEventData_ != nullptr);
  nextButtonItem_->setEnabled(nextEventData_ != nullptr);
}

// A null event is ignored and the current one stays. Before the view is loaded only the record,
// the mode and the icon name are set; loadView calls again for the rest. A picture that arrives
// later comes through gotPreviewImage.
void ImageView::showEvent(const std::shared_ptr<EventData>& event, bool singleView) {
  if (!event) return;
  eventData_ = event;
  singleView_ = singleView;
  iconName_ = event->isVideo() ? kVideoIconName : kImageIconName;
  if (isViewLoaded()) {
    showPicture(event->getImage());
    playButtonItem_->setEnabled(event->isVideo());
    eventNameLabel_->setText(event->getEventName());
    cameraNameLabel_->setText(event->cameraname());
    rightBarButtonView_->setImage(platform::Image::named(uicommon::UiStyle::assetsFolder(), iconName_));
  }
  findNeighbours();
}

void ImageView::goToNext() {
  // The local copy keeps the record in hand while showEvent, through findNeighbours, resets
  // nextEventData_.
  if (const auto next = nextEventData_) showEvent(next, false);
}

void ImageView::goToPrev() {
  if (const auto prev = prevEventData_) showEvent(prev, false);
}

void ImageView::gotPreviewImage(const platform::Notification& note) {
  // The neighbours' pictures are fetched too, so the sender is compared by address and only the
  // shown event's picture is drawn.
  if (eventData_ && note.sender == eventData_.get()) showPicture(eventData_->getReadyImage());
}

// Only opens the sheet. The request to the service is made in sheetClickedButtonAtIndex, and the
// screen changes later still, in removedEvent.
void ImageView::deleteEvent() {
  if (!eventData_ || !isViewLoaded()) return;
  auto sheet = platform::ActionSheet::create("", std::static_pointer_cast<ImageView>(shared_from_this()),
                                             cameraText("Cancel"), cameraText("Delete"), {});
  sheet->setStyle(platform::ActionSheet::Style::kBlackOpaque);
  sheet->showInView(view());
}

void ImageView::sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) {
  const auto navigator = navigator_.lock();
  // The sheet itself tells which index is "Delete"; "Cancel" does nothing.
  if (navigator && eventData_ && index == sheet.destructiveButtonIndex()) navigator->removeEvent(eventData_);
}

// If another event was removed, it may have been a neighbour, so the two are looked up again.
void ImageView::removedEvent(const platform::Notification& note) {
  if (!eventData_) return;
  if (note.sender != eventData_.get()) {
    findNeighbours();
    return;
  }
  // Uses the neighbours found before the removal, because the removed event's position can no
  // longer be relied on in the store. With A, B, C, removing B shows C and removing C shows B. A
  // single view has no neighbours and so goes back at once.
  if (const auto next = nextEventData_ ? nextEventData_ : prevEventData_) {
    showEvent(next, singleView_);
    return;
  }
  eventData_.reset();
  if (const auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ImageView::playCurrent() {
  if (!eventData_ || !eventData_->isVideo()) return;
  // The unchecked cast relies on isVideo() being true only for VideoEventData; a new kind of event
  // must keep to that.
  const auto& video = static_cast<const VideoEventData&>(*eventData_);
  if (video.isComplete()) return loadMoviePlayerForURL(video.getMovieURL());
  platform::AlertView::create("", cameraText("Video_unavailable"), {}, cameraText("OK"), {})->show();
}

// A second call while a player is open is ignored, so one player at most is presented. A closed
// one is simply replaced by a new player.
void ImageView::loadMoviePlayerForURL(const std::string& url) {
  if (isPlaying()) return;
  moviePlayer_ = CustomMoviePlayerViewController::create(url);
  presentViewController(moviePlayer_, true);
  moviePlayer_->readyPlayer();
}

void ImageView::hide() {
  if (isPlaying()) moviePlayer_->close(false);
}

void ImageView::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  orientationDidChange(orientation);
}

// Without a window the viewer is off screen and nothing is done; viewDidAppear makes up for it.
void ImageView::orientationDidChange(platform::InterfaceOrientation orientation) {
  if (!isViewLoaded()) return;
  const auto window = view()->window();
  if (!window) return;
  if (platform::isLandscape(orientation)) {
    // The landscape picture covers the whole turned screen, bars included,
    // without the status bar.
    if (const auto app = platform::Application::current()) app->setStatusBarHidden(true);
    portraitView_->setHidden(true);
    // Set at every landscape turn, so going straight from one landscape side to the other only
    // changes the transform; the picture is already in the window and is not added twice.
    landscapeView_->setTransform(quarterturn::turnFor(orientation));
    if (landscapeView_->superview() != window) window->addSubview(landscapeView_);
  } else if (!leaveLandscape()) {
    return;
  }
  // Reached only if something changed: a turn between two upright orientations finds no landscape
  // picture to remove and returns without a fade.
  window->addAnimation("transitionViewAnimation", platform::LayerAnimation::fade(kTransitionSeconds));
}

// Whether the device counts as turned is read from the landscape picture's superview. Calling this
// when it is not turned, or before the view is loaded, changes nothing.
bool ImageView::leaveLandscape() {
  if (!landscapeView_ || !landscapeView_->superview()) return false;
  portraitView_->setHidden(false);
  landscapeView_->removeFromSuperview();
  if (const auto app = platform::Application::current()) app->setStatusBarHidden(false);
  return true;
}

// viewWillDisappear took the landscape picture out of the window, and no rotation need follow on
// return, so the window's orientation is checked here.
void ImageView::viewDidAppear(bool) {
  // Shown on a turned screen (back from the player, say): turned at once.
  if (const auto window = view()->window(); window && platform::isLandscape(window->orientation()))
    orientationDidChange(window->orientation());
}

void ImageView::viewWillDisappear(bool) {
  // The landscape picture lies in the window, over whatever shows next.
  leaveLandscape();
}
