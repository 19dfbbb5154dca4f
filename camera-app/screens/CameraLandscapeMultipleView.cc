/*
 * Lays out one live tile per camera in a sideways paging scroll view and limits streaming to the
 * page in view. prepareCameraImageViews builds the tiles from the navigator's ordered camera list.
 * Scrolling then moves startIndex_, the list index of the page's first camera, and setActive and
 * requestImage both work from it. Tiles are keyed by camera id but placed by list position, so the
 * order is read afresh from the navigator on each call.
 */
#include "camera-app/screens/CameraLandscapeMultipleView.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "camera-app/screens/LiveBridge.h"
#include "camera-app/screens/NoCamerasView.h"
#include "camera-app/state/CameraObject.h"

std::shared_ptr<CameraLandscapeMultipleView> CameraLandscapeMultipleView::create(
    std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame) {
  auto grid = std::make_shared<CameraLandscapeMultipleView>(std::move(navigator), frame);
  // init runs after make_shared because shared_from_this needs an owning shared_ptr, which does
  // not exist yet inside the constructor.
  grid->init();
  return grid;
}

CameraLandscapeMultipleView::CameraLandscapeMultipleView(std::weak_ptr<CameraViewNavigator> navigator,
                                                         const platform::Rect& frame)
    : View(frame), navigator_(std::move(navigator)) {}

CameraLandscapeMultipleView::~CameraLandscapeMultipleView() { stopUpdates(); }

void CameraLandscapeMultipleView::init() {
  const platform::Rect whole(0, 0, bounds().size.width, bounds().size.height);
  camerasView_ = std::make_shared<platform::ScrollView>(whole);
  camerasView_->setPagingEnabled(true);
  camerasView_->setShowsHorizontalScrollIndicator(false);
  camerasView_->setShowsVerticalScrollIndicator(false);
  camerasView_->setScrollsToTop(false);
  camerasView_->setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(
      std::static_pointer_cast<CameraLandscapeMultipleView>(shared_from_this())));
  camerasView_->setBackgroundColor(platform::Color::black());
  addSubview(camerasView_);
  setBackgroundColor(platform::Color::black());

  noCamerasView_ = makeNoCamerasView(whole);
  setUserInteractionEnabled(true);
  setMultipleTouchEnabled(true);
}

void CameraLandscapeMultipleView::stopUpdates() {
  for (const auto& kv : tiles_) kv.second->stopUpdates();
}

// Rebuilds every tile from scratch. New tiles start inactive, so setActive has to follow before
// they take pictures.
void CameraLandscapeMultipleView::prepareCameraImageViews() {
  for (const auto& kv : tiles_) {
    // Timers and observers are stopped before the map lets go of the tile, in case something else
    // still holds it.
    kv.second->stopUpdates();
    kv.second->removeFromSuperview();
  }
  tiles_.clear();
  noCamerasView_->removeFromSuperview();
  auto nav = navigator_.lock();
  const auto cameras = nav ? nav->camerasOrdered() : std::vector<std::shared_ptr<CameraObject>>();
  const double w = bounds().size.width, h = bounds().size.height;
  if (cameras.empty()) {
    addSubview(noCamerasView_);
    return;
  }
  // Rounds up, so a partly filled last page still gets a full page width.
  const std::size_t pages = (cameras.size() + kPerPage - 1) / kPerPage;
  camerasView_->setContentSize({w * pages, h});
  for (std::size_t i = 0; i < cameras.size(); i++) {
    // Even indexes go in the left column and odd ones in the right. Tiles span 0.49 of the width
    // and start at 0 or 0.51, leaving a 2% gap; at width 1000 the right tile covers 510 to 1000.
    const double x = w * (i / kPerPage) + 0.51 * w * (i % 2);
    const double y = i % 4 < 2 ? 0 : 0.51 * h;
    auto tile = CameraImageView::create(navigator_, {x, y, 0.49 * w, 0.49 * h}, true, true, true);
    tile->setCameraObject(cameras[i]);
    tiles_[cameras[i]->cameraId()] = tile;
    camerasView_->addSubview(tile);
  }
}

void CameraLandscapeMultipleView::didScroll(platform::ScrollView& scroll) {
  const double w = bounds().size.width;
  if (!(w > 0)) return;
  // Rounds to the nearest page: at width 1000, offset 499 gives page 0 and 500 gives page 1.
  // Pulling far past the left edge can give -1, which is clamped to 0 below.
  const int page = static_cast<int>(std::floor((scroll.contentOffset().x - w / 2) / w)) + 1;
  const int start = kPerPage * std::max(page, 0);
  // Scrolling within the same page stops here, so pictures are requested only when the page
  // changes.
  if (start == startIndex_) return;
  startIndex_ = start;
  // Activation comes before the refresh because only active tiles take new pictures.
  setActive(true);
  setToLast();
  requestImage();
}

void CameraLandscapeMultipleView::setActive(bool active) {
  active_ = active;
  auto nav = navigator_.lock();
  const auto cameras = nav ? nav->camerasOrdered() : std::vector<std::shared_ptr<CameraObject>>();
  const int n = static_cast<int>(cameras.size());
  for (int i = 0; i < n; i++) {
    auto it = tiles_.find(cameras[i]->cameraId());
    if (it == tiles_.end()) continue;
    // Passing false switches off every tile; true switches on just the current page, cut short at
    // the end of the list.
    it->second->setActive(active && i >= startIndex_ && i < std::min(startIndex_ + kPerPage, n));
  }
}

void CameraLandscapeMultipleView::requestImage() {
  auto nav = navigator_.lock();
  if (!nav) return;
  LiveBridge* bridge = nav->bridge();
  if (!bridge) return;
  const auto cameras = nav->camerasOrdered();
  const int n = static_cast<int>(cameras.size());
  // Stops first, so the client never streams more than a page at once.
  for (int i = 0; i < n; i++) {
    if (i < startIndex_ || i >= std::min(startIndex_ + kPerPage, n)) bridge->stopVideo(cameras[i]);
  }
  for (int i = startIndex_; i < std::min(startIndex_ + kPerPage, n); i++) bridge->requestImage(cameras[i], false);
}

void CameraLandscapeMultipleView::stopVideo() {
  auto nav = navigator_.lock();
  if (!nav || !nav->bridge()) return;
  for (const auto& camera : nav->camerasOrdered()) nav->bridge()->stopVideo(camera);
}

void CameraLandscapeMultipleView::setToLast() {
  for (const auto& kv : tiles_) kv.second->setToLast();
}

// Every tile is told, and each ignores pictures from cameras other than its own.
void CameraLandscapeMultipleView::pictureArrived(uint32_t cameraId) {
  for (const auto& kv : tiles_) kv.second->pictureArrived(cameraId);
}

void CameraLandscapeMultipleView::touchesEnded(const platform::TouchSet&) {
  platform::Log::write("touchesEnded");
  for (const auto& kv : tiles_) kv.second->showCameraLabelAndDisplayModeButton();
}
