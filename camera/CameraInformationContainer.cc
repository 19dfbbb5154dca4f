/*
 * Keeps camera records by MAC and tracks discoverers in two sets. A discoverer enters the running
 * set when started and moves to the finished one when it reports its end; clear then releases it.
 */
#include "camera/CameraInformationContainer.h"

#include <utility>

CameraInformationContainer::CameraInformationContainer(Callback* callback) : callback_(callback) {}

CameraInformationContainer::~CameraInformationContainer() {
  clear();
  for (CameraDiscoverer* discoverer : running_) discoverer->release();
}

void CameraInformationContainer::discovererStarted(CameraDiscoverer* discoverer) {
  // A discoverer started again must leave finished_, or clear would release it in mid-search.
  finished_.erase(discoverer);
  running_.insert(discoverer);
}

void CameraInformationContainer::addCamera(std::unique_ptr<CameraDiscoverer::Camera> camera) {
  if (!camera) return;
  const CameraDiscoverer::Mac mac = camera->mac;
  cameras_.emplace(mac, std::move(camera));
}

void CameraInformationContainer::discovererStopped(CameraDiscoverer* discoverer) { discovererFinished(discoverer); }

void CameraInformationContainer::discovererFinished(CameraDiscoverer* discoverer) {
  finished_.insert(discoverer);
  running_.erase(discoverer);
  // Both sets are up to date by now, so a callback that calls clear releases this discoverer too.
  if (running_.empty() && callback_ != nullptr) callback_->informationChanged(this);
}

const CameraDiscoverer::Camera* CameraInformationContainer::findCamera(const CameraDiscoverer::Camera& camera) const {
  auto it = cameras_.find(camera.mac);
  return it == cameras_.end() ? nullptr : it->second.get();
}

void CameraInformationContainer::clear() {
  cameras_.clear();
  std::set<CameraDiscoverer*> finished;
  // Emptied before the loop, so a release that calls back into clear finds nothing to release
  // twice.
  finished.swap(finished_);
  for (CameraDiscoverer* discoverer : finished) discoverer->release();
}
