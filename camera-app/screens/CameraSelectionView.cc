/*
 * Lays out one miniature tile per camera and keeps the selected one in the middle when the strip
 * is long enough to scroll. reload builds the tiles from the navigator's list, and setSelected and
 * tileFor then find them by camera id.
 */
#include "camera-app/screens/CameraSelectionView.h"

#include "camera-app/state/CameraObject.h"

CameraSelectionView::CameraSelectionView(std::weak_ptr<CameraViewNavigator> navigator)
    : ScrollView(platform::Rect()), navigator_(std::move(navigator)) {}

CameraSelectionView::~CameraSelectionView() { stopUpdates(); }

void CameraSelectionView::stopUpdates() {
  for (const auto& tile : tiles_) tile->stopUpdates();
}

void CameraSelectionView::reload() {
  setFrame({0, kTop, kWidth, kThumbSize});
  auto nav = navigator_.lock();
  const std::vector<std::shared_ptr<CameraObject>> cameras =
      nav ? nav->camerasOrdered() : std::vector<std::shared_ptr<CameraObject>>();
  const std::shared_ptr<CameraObject> current = nav ? nav->currentCamera() : nullptr;
  const std::size_t n = cameras.size();
  double d = 0;
  // 320 / 130 is cut to 2, so three cameras scroll. The inset is 160 - 65 = 95 and the content 3 *
  // 130 + 190 = 580 wide.
  if (n > static_cast<std::size_t>(kWidth / kThumbSize)) {
    d = kWidth / 2 - kThumbSize / 2;
    setContentSize({n * kThumbSize + 2 * d, kThumbSize});
  }
  for (const auto& tile : tiles_) {
    // cleanup comes first because someone else may still hold the tile after it leaves the strip.
    tile->cleanup();
    tile->removeFromSuperview();
  }
  tiles_.clear();
  for (std::size_t i = 0; i < n; i++) {
    auto tile = CameraMinatureView::create(navigator_, {d + i * kThumbSize, 0, kThumbSize, kThumbSize});
    // Selected before its camera comes, so the live camera's tile never asks.
    tile->setSelected(current && cameras[i]->cameraId() == current->cameraId());
    tile->setCameraObject(cameras[i]);
    addSubview(tile);
    tiles_.push_back(tile);
  }
}

void CameraSelectionView::setSelected(const std::shared_ptr<CameraObject>& camera) {
  // Must match the test in reload, which decides the inset.
  const bool scrolls = tiles_.size() > static_cast<std::size_t>(kWidth / kThumbSize);
  for (std::size_t i = 0; i < tiles_.size(); i++) {
    const auto& tileCamera = tiles_[i]->cameraObject();
    const bool selected = camera && tileCamera && tileCamera->cameraId() == camera->cameraId();
    tiles_[i]->setSelected(selected);
    // The inset makes i * 130 the centring offset: tile 2 starts at 95 + 260 = 355, and at offset
    // 260 it shows at 95, its middle at 160 of 320.
    if (selected) setContentOffset({scrolls ? i * kThumbSize : 0.0, 0}, true);
  }
}

std::shared_ptr<CameraMinatureView> CameraSelectionView::tileFor(uint32_t cameraId) const {
  for (const auto& tile : tiles_) {
    if (tile->cameraObject() && tile->cameraObject()->cameraId() == cameraId) return tile;
  }
  return nullptr;
}
