/*
 * Runs the live screen in its three forms: a portrait picture with strip and control bar, a single
 * landscape picture, and a landscape grid. The navigator supplies the cameras and the landscape
 * mode, and the bridge starts and stops their pictures. Changes of camera, mode or orientation
 * stop what was shown, switch the views' active flags or camera, and then request the new
 * pictures. camera_ and orientation_ carry the state between these paths. After unload the views
 * are gone, and unloaded_ turns later calls away.
 */
#include "camera-app/screens/CameraView.h"

#include <algorithm>
#include <cmath>

#include "platform/Application.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "camera-app/screens/LiveBridge.h"
#include "camera-app/screens/QuarterTurn.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraObject.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"

namespace {

int currentDeviceOrientation() {
  const auto app = platform::Application::current();
  return app ? app->orientation() : platform::Application::kPortrait;
}

// Translates to the application's orientation numbers, the form kept in orientation_. Portrait
// leaves the switch and shares the final return with any value outside the enum.
int deviceNumber(platform::InterfaceOrientation orientation) {
  switch (orientation) {
    case platform::InterfaceOrientation::PortraitUpsideDown: return platform::Application::kPortraitUpsideDown;
    case platform::InterfaceOrientation::LandscapeLeft: return platform::Application::kLandscapeLeft;
    case platform::InterfaceOrientation::LandscapeRight: return platform::Application::kLandscapeRight;
    case platform::InterfaceOrientation::Portrait: break;
  }
  return platform::Application::kPortrait;
}

void setStatusBarHidden(bool hidden) {
  if (auto app = platform::Application::current()) app->setStatusBarHidden(hidden);
}

// 1536 kilobytes give 1.5, padded to five characters, in line with the "  0.0 MB" the button
// starts with.
std::string usageTitle(int32_t kilobytes) { return platform::format("%5.1f MB", {kilobytes / 1024.0}); }

}  // namespace

// The usage timer needs shared_from_this, so it is started here and not in the constructor.
std::shared_ptr<CameraView> CameraView::create(std::weak_ptr<CameraViewNavigator> navigator) {
  auto screen = std::make_shared<CameraView>(std::move(navigator));
  screen->startUsageTimer();
  return screen;
}

// Reading the orientation now gives applyRotation a value when the screen opens before any
// rotation event.
CameraView::CameraView(std::weak_ptr<CameraViewNavigator> navigator)
    : navigator_(std::move(navigator)), orientation_(currentDeviceOrientation()) {
  navigationItem().setBackBarButtonItem(
      platform::BarButtonItem::withTitle(cameraText("Main"), platform::BarButtonItemStyle::Bordered));
}

CameraView::~CameraView() { unload(); }

void CameraView::startUsageTimer() {
  std::weak_ptr<CameraView> weak = std::static_pointer_cast<CameraView>(shared_from_this());
  // The callback holds the screen weakly; a strong reference would form a cycle through
  // usageTimer_ and the screen would never be freed.
  usageTimer_ = platform::Timer::schedule(kUsageSeconds, true, weak, [weak] {
    if (auto self = weak.lock()) self->updateUsage();
  });
}

bool CameraView::usageTimerRunning() const { return usageTimer_ && usageTimer_->isValid(); }

// Null when the navigator is gone or has no bridge. Callers fetch the pointer afresh and test it
// each time instead of keeping it.
LiveBridge* CameraView::bridge() const {
  auto nav = navigator();
  return nav ? nav->bridge() : nullptr;
}

bool CameraView::multiple() const {
  auto nav = navigator();
  return nav && nav->isLandscapeDisplayModeMultiple();
}

void CameraView::updateUsage() {
  auto nav = navigator();
  if (!nav) return;
  const std::string title = usageTitle(nav->sessionKBytesCounterAll());
  // The timer starts before the view loads, so a tick can come while there is no button yet.
  if (leftButton_) leftButton_->setTitle(title);
}

// ---- views ----

void CameraView::loadView() {
  auto root = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 480));
  root->setBackgroundColor(platform::Color::black());
  setView(root);
  // The screen owns the buttons, so their actions hold it weakly to avoid a cycle.
  std::weak_ptr<CameraView> weak = std::static_pointer_cast<CameraView>(shared_from_this());
  rightButton_ = platform::BarButtonItem::withTitle(cameraText("Settings"), platform::BarButtonItemStyle::Plain, [weak] {
    if (auto self = weak.lock()) self->editButtonPressed();
  });
  leftButton_ = platform::BarButtonItem::withTitle("  0.0 MB", platform::BarButtonItemStyle::Bordered, [weak] {
    if (auto self = weak.lock()) self->leftButtonPressed();
  });
  navigationItem().setRightBarButtonItem(rightButton_);
  navigationItem().setLeftBarButtonItem(leftButton_);

  auto nav = navigator();
  const std::shared_ptr<CameraObject> current = nav ? nav->currentCamera() : nullptr;
  camera_ = current;
  portraitView_ = CameraImageView::create(navigator_, {0, 0, 320, 240}, false, true, false);
  portraitView_->setCameraObject(current);

  const platform::Rect landscapeFrame = quarterturn::landscapeFrame();
  // Both landscape views are made now but not added to the root. They go straight on the window,
  // in viewWillAppear or showLandscapeView.
  singleLandscapeView_ = CameraImageView::create(navigator_, landscapeFrame, true, true, false);
  multipleLandscapeView_ = CameraLandscapeMultipleView::create(navigator_, landscapeFrame);
  singleLandscapeView_->setCameraObject(current);

  cameraSelectionView_ = std::make_shared<CameraSelectionView>(navigator_);
  cameraSelectionView_->reload();
  cameraControlBarView_ = CameraControlBarView::create(navigator_);
  setTitle(current ? current->cameraname() : "");
  root->addSubview(portraitView_);
  root->addSubview(cameraControlBarView_);
  // Exactly one of the three picture views becomes active. orientationDidChange reads these flags
  // to tell whether a rotation needs a switch.
  if (!landscape()) {
    root->addSubview(cameraSelectionView_);
    portraitView_->setActive(true);
  } else if (multiple()) {
    multipleLandscapeView_->setActive(true);
  } else {
    singleLandscapeView_->setActive(true);
  }
}

// Points the views and the title at a camera without starting or stopping pictures; callers do
// that around it. The null checks let it run before the views exist.
void CameraView::setCamera(const std::shared_ptr<CameraObject>& camera) {
  camera_ = camera;
  if (singleLandscapeView_) singleLandscapeView_->setCameraObject(camera);
  if (portraitView_) portraitView_->setCameraObject(camera);
  if (cameraSelectionView_) cameraSelectionView_->setSelected(camera);
  setTitle(camera ? camera->cameraname() : "");
}

// Runs on each return to the screen, after viewDidDisappear has stopped the pictures, so it asks
// for them again. The current camera is read anew because it may have changed while another page
// was on top.
void CameraView::viewWillAppear(bool) {
  if (unloaded_) return;
  portraitView_->clear();
  singleLandscapeView_->clear();
  multipleLandscapeView_->clear();
  auto nav = navigator();
  const std::shared_ptr<CameraObject> current = nav ? nav->currentCamera() : nullptr;
  if (current) {
    setCamera(current);
    if (LiveBridge* b = bridge()) b->setLandscapeOrientation(landscape() && !multiple());
    if (!(landscape() && multiple())) {
      if (LiveBridge* b = bridge()) b->requestImage(current, landscape() && !multiple());
      if (landscape()) singleLandscapeView_->setToLast();
    } else {
      multipleLandscapeView_->requestImage();
      setTitle("");
    }
  } else {
    setTitle("");
  }
  multipleLandscapeView_->prepareCameraImageViews();
  // The tiles have just been remade, so an active grid is activated again to carry its state over
  // to the new ones.
  if (multipleLandscapeView_->active()) multipleLandscapeView_->setActive(true);
  if (landscape()) {
    if (auto nc = navigationController()) nc->setNavigationBarHidden(true, false);
    auto target = multiple() ? std::static_pointer_cast<platform::View>(multipleLandscapeView_)
                             : std::static_pointer_cast<platform::View>(singleLandscapeView_);
    // The view may still be on the window from an earlier showing, and is then left in place.
    if (auto window = view()->window(); window && !target->superview()) window->addSubview(target);
    applyRotation(orientation_);
  }
  setStatusBarHidden(landscape());
  auto center = platform::NotificationCenter::shared();
  std::weak_ptr<CameraView> weak = std::static_pointer_cast<CameraView>(shared_from_this());
  // Drops tokens of an earlier appearance, so that one application event is not handled twice.
  for (auto token : appTokens_) center->remove(token);
  appTokens_ = {center->observe(platform::kApplicationWillResignActive, nullptr, weak,
                                [weak](const platform::Notification&) {
                                  if (auto self = weak.lock()) self->applicationInactive();
                                }),
                center->observe(platform::kApplicationDidBecomeActive, nullptr, weak,
                                [weak](const platform::Notification&) {
                                  if (auto self = weak.lock()) self->applicationActive();
                                })};
}

void CameraView::viewDidDisappear(bool) {
  stopShown();
  auto center = platform::NotificationCenter::shared();
  // Without the observers, the application becoming active does not request pictures for a hidden
  // screen.
  for (auto token : appTokens_) center->remove(token);
  appTokens_.clear();
}

// Stops what is on show: the grid's cameras, or camera_ alone. The unloaded_ test comes first
// because unload resets the views used here. requestShown is its counterpart.
void CameraView::stopShown() {
  if (unloaded_) return;
  if (gridActive()) {
    multipleLandscapeView_->stopVideo();
  } else if (LiveBridge* b = bridge(); b && camera_) {
    b->stopVideo(camera_);
  }
}

void CameraView::requestShown() {
  if (unloaded_) return;
  if (gridActive()) {
    multipleLandscapeView_->requestImage();
  } else if (LiveBridge* b = bridge(); b && camera_) {
    b->requestImage(camera_, landscape() && !multiple());
  }
}

void CameraView::applicationInactive() { stopShown(); }
void CameraView::applicationActive() { requestShown(); }

// ---- the delegate's calls ----

void CameraView::cameraReady(const std::shared_ptr<CameraObject>& camera) {
  // A camera that has become ready is requested only if it is on show now; others wait until they
  // are shown.
  if (unloaded_ || !camera || !isViewLoaded()) return;
  LiveBridge* b = bridge();
  if (!b) return;
  if (gridActive()) {
    auto nav = navigator();
    const auto cameras = nav ? nav->camerasOrdered() : std::vector<std::shared_ptr<CameraObject>>();
    const int start = multipleLandscapeView_->startIndex();
    // The limit cuts a short last page: with 6 cameras and start 4, min(8, 6) = 6, so only indexes
    // 4 and 5 are compared. An empty list skips the loop.
    for (int i = start; i < std::min<int>(start + CameraLandscapeMultipleView::kPerPage, cameras.size()); i++) {
      if (cameras[i]->cameraId() == camera->cameraId()) b->requestImage(cameras[i], false);
    }
  } else if (camera_ && camera_->cameraId() == camera->cameraId()) {
    b->requestImage(camera_, landscape() && !multiple());
  }
}

// Tells all three picture views, shown or not. They are made in loadView, hence the test for a
// loaded view.
void CameraView::pictureArrived(uint32_t cameraId) {
  if (unloaded_ || !isViewLoaded()) return;
  portraitView_->pictureArrived(cameraId);
  singleLandscapeView_->pictureArrived(cameraId);
  multipleLandscapeView_->pictureArrived(cameraId);
}

void CameraView::pictureArrived(const std::shared_ptr<CameraObject>& camera) {
  if (camera) pictureArrived(camera->cameraId());
}

void CameraView::setMiniature(std::optional<platform::Image> image, uint32_t cameraId) {
  if (unloaded_ || !cameraSelectionView_) return;
  // The strip may have been rebuilt since the miniature was requested; a picture whose camera has
  // no tile is dropped.
  if (auto tile = cameraSelectionView_->tileFor(cameraId)) tile->setImage(std::move(image));
}

void CameraView::changeCameraObject(const std::shared_ptr<CameraObject>& camera) {
  if (unloaded_ || !camera || !isViewLoaded()) return;
  cameraSelectionView_->setSelected(camera);
  // Has to come before setCamera, which overwrites camera_, the only record here of the camera to
  // stop.
  if (LiveBridge* b = bridge(); b && camera_) b->stopVideo(camera_);
  setCamera(camera);
  singleLandscapeView_->setToLast();
  portraitView_->setToLast();
  const std::optional<double> validTo = camera->validTo();
  platform::Log::write("CameraView: cameraObject.validTo=" + (validTo ? std::to_string(*validTo) : std::string("(null)")));
  if (LiveBridge* b = bridge()) b->requestImage(camera, landscape() && !multiple());
}

void CameraView::changeLandscapeMode(bool multipleMode, const std::shared_ptr<CameraObject>& camera) {
  if (unloaded_ || !isViewLoaded()) return;
  // Stops the view being left; showLandscapeView requests the pictures of the one being entered.
  if (multipleMode) {
    singleLandscapeView_->stopVideo();
  } else {
    multipleLandscapeView_->stopVideo();
  }
  // Both are taken off so that only the target, added again by showLandscapeView, is on the
  // window.
  singleLandscapeView_->removeFromSuperview();
  multipleLandscapeView_->removeFromSuperview();
  multipleLandscapeView_->setActive(multipleMode);
  singleLandscapeView_->setActive(!multipleMode);
  // A null camera in single mode keeps the one already set.
  if (!multipleMode && camera) setCamera(camera);
  showLandscapeView(multipleMode, orientation_);
}

void CameraView::reload() {
  if (unloaded_ || !cameraSelectionView_) return;
  cameraSelectionView_->reload();
  // The strip's own reload marks a tile but does not scroll; this call brings the tile of camera_
  // to the middle.
  cameraSelectionView_->setSelected(camera_);
}

// Called at the end of the session and again by the destructor, so a second run must find nothing
// left to do. The root view is not dropped here, so a method that uses the picture views must test
// unloaded_ as well as isViewLoaded.
void CameraView::unload() {
  if (usageTimer_) usageTimer_->invalidate();
  usageTimer_.reset();
  if (unloaded_) return;
  unloaded_ = true;
  auto center = platform::NotificationCenter::shared();
  for (auto token : appTokens_) center->remove(token);
  appTokens_.clear();
  if (cameraSelectionView_) {
    for (const auto& tile : cameraSelectionView_->tiles()) tile->cleanup();
    cameraSelectionView_->removeFromSuperview();
  }
  if (cameraControlBarView_) {
    cameraControlBarView_->stopUpdates();
    cameraControlBarView_->removeFromSuperview();
  }
  for (const auto& picture : {portraitView_, singleLandscapeView_}) {
    if (picture) {
      picture->stopUpdates();
      picture->removeFromSuperview();
    }
  }
  // Removal has to be explicit: a landscape view sits on the window, not under this screen's root,
  // and would stay visible after the screen is gone.
  if (multipleLandscapeView_) {
    multipleLandscapeView_->stopUpdates();
    multipleLandscapeView_->removeFromSuperview();
  }
  cameraSelectionView_.reset();
  cameraControlBarView_.reset();
  portraitView_.reset();
  singleLandscapeView_.reset();
  multipleLandscapeView_.reset();
  leftButton_.reset();
  rightButton_.reset();
}

// ---- rotation ----

void CameraView::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  orientationDidChange(deviceNumber(orientation));
}

// Turns both landscape views, including the one not shown. A number that orientationFromNumber
// does not know counts as portrait.
void CameraView::applyRotation(int orientation) {
  // Turned as the window turns its root, so the pictures stand upright on
  // the device as it is held.
  const platform::AffineTransform turn =
      quarterturn::turnFor(platform::orientationFromNumber(orientation).value_or(platform::InterfaceOrientation::Portrait));
  singleLandscapeView_->setTransform(turn);
  multipleLandscapeView_->setTransform(turn);
}

void CameraView::transition() {
  if (auto window = view()->window())
    window->addAnimation("transitionViewAnimation", platform::LayerAnimation::fade(kTransitionSeconds));
}

void CameraView::orientationDidChange(int orientation) {
  if (unloaded_ || !isViewLoaded()) return;
  // Stored before the early returns, so later requests and rotations use the new value even when
  // no view is switched.
  orientation_ = orientation;
  auto nc = navigationController();
  if (!isLandscape(orientation)) {
    // Turning from upright to upside down ends here, since the portrait picture is already active
    // and needs no new request.
    if (!portraitView_ || portraitView_->active()) return;
    portraitView_->setActive(true);
    singleLandscapeView_->setActive(false);
    multipleLandscapeView_->setActive(false);
    if (nc) nc->setNavigationBarHidden(false, false);
    setStatusBarHidden(false);
    // Both are stopped and removed, which spares asking which of them was on show.
    singleLandscapeView_->stopVideo();
    multipleLandscapeView_->stopVideo();
    singleLandscapeView_->removeFromSuperview();
    multipleLandscapeView_->removeFromSuperview();
    // Puts back the strip that showLandscapeView took away.
    view()->addSubview(cameraSelectionView_);
    portraitView_->setToLast();
    if (LiveBridge* b = bridge()) b->setLandscapeOrientation(false);
    portraitView_->requestImage();
  } else {
    const bool grid = multiple();
    const bool targetActive = grid ? multipleLandscapeView_->active() : singleLandscapeView_->active();
    if (targetActive) return;
    portraitView_->stopVideo();
    setStatusBarHidden(true);
    if (nc) nc->setNavigationBarHidden(true, false);
    portraitView_->setActive(false);
    if (grid) {
      multipleLandscapeView_->setActive(true);
    } else {
      singleLandscapeView_->setActive(true);
    }
    showLandscapeView(grid, orientation);
  }
  // The early returns skip this, so the fade plays only when the view really changes.
  transition();
}

// Shared by rotation and mode change. The caller sets the active flags and takes any other
// landscape view off first; this places the target on the window, above the root, turns it and
// requests its pictures. The bridge counts as landscape only for the single picture, so the grid
// passes false.
void CameraView::showLandscapeView(bool multipleMode, int orientation) {
  if (LiveBridge* b = bridge()) b->setLandscapeOrientation(!multipleMode);
  auto target = multipleMode ? std::static_pointer_cast<platform::View>(multipleLandscapeView_)
                             : std::static_pointer_cast<platform::View>(singleLandscapeView_);
  if (auto window = view()->window()) window->addSubview(target);
  target->setNeedsLayout();
  cameraSelectionView_->removeFromSuperview();
  applyRotation(orientation);
  if (multipleMode) {
    multipleLandscapeView_->setToLast();
    multipleLandscapeView_->requestImage();
  } else {
    singleLandscapeView_->setToLast();
    singleLandscapeView_->requestImage();
  }
}

// ---- buttons ----

void CameraView::leftButtonPressed() {
  // camera_ may be null here, when the screen was opened without a current camera.
  if (auto nav = navigator()) nav->openUsage(camera_);
}

void CameraView::editButtonPressed() {
  if (auto nav = navigator()) nav->openSettings();
}
