// CameraInformationContainer: collects the cameras that discoverers report
// (one record per MAC address, the first report kept) and the discoverers
// themselves, and tells its owner when no discoverer is running any more.
//
// Invariants:
// - The container owns its camera records and its discoverers: each
//   discoverer it was given is released exactly once, a finished one by
//   clear, a running one by the destructor.
// - The callback runs when a discoverer finishes or stops and none is left
//   running, never from the destructor.
// Used on one thread (the camera client's event-loop side); no lock.
#ifndef CAMERA_CAMERAINFORMATIONCONTAINER_H_
#define CAMERA_CAMERAINFORMATIONCONTAINER_H_

#include <map>
#include <memory>
#include <set>

#include "camera/CameraDiscoverer.h"

class CameraInformationContainer : public CameraDiscoverer::Manager {
 public:
  class Callback {
   public:
    virtual void informationChanged(CameraInformationContainer* container) = 0;

   protected:
    ~Callback() = default;  // not deleted through this interface
  };

  // callback outlives the container.
  explicit CameraInformationContainer(Callback* callback);
  ~CameraInformationContainer() override;
  CameraInformationContainer(const CameraInformationContainer&) = delete;
  CameraInformationContainer& operator=(const CameraInformationContainer&) = delete;

  // A discoverer begins its search and reports to this container.
  void discovererStarted(CameraDiscoverer* discoverer);

  // Keeps the record unless one with the same MAC is already held.
  void addCamera(std::unique_ptr<CameraDiscoverer::Camera> camera) override;
  void discovererStopped(CameraDiscoverer* discoverer) override;
  void discovererFinished(CameraDiscoverer* discoverer) override;

  // The record held for camera's MAC, or null.
  const CameraDiscoverer::Camera* findCamera(const CameraDiscoverer::Camera& camera) const;
  std::size_t cameraCount() const { return cameras_.size(); }

  // Drops every camera record and releases the finished discoverers; the
  // running ones stay.
  void clear();

 private:
  std::map<CameraDiscoverer::Mac, std::unique_ptr<CameraDiscoverer::Camera>> cameras_;
  std::set<CameraDiscoverer*> running_;
  std::set<CameraDiscoverer*> finished_;
  Callback* const callback_;
};

#endif  // CAMERA_CAMERAINFORMATIONCONTAINER_H_
