// CameraDiscoverer: what finds cameras on the local network and reports them
// to its Manager. The camera client keeps the reports in a
// CameraInformationContainer (the Manager) and tells its user where a camera
// of a known MAC address is.
//
// A Camera record is identified by its MAC address alone: two records with
// the same six bytes are the same camera, and records order by those bytes
// as unsigned values from the first.
#ifndef CAMERA_CAMERADISCOVERER_H_
#define CAMERA_CAMERADISCOVERER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CameraDiscoverer {
 public:
  using Mac = std::array<std::uint8_t, 6>;

  struct Camera {
    Camera() = default;
    // Parses six groups of one or two hexadecimal digits (either case)
    // separated by ":"; after a two-digit sixth group anything is ignored,
    // after a one-digit one only the end or white space may follow. Throws
    // std::runtime_error("cannot convert mac address") otherwise.
    explicit Camera(const std::string& macText);

    std::string name;
    std::uint32_t address = 0;  // IPv4, network byte order
    Mac mac{};
  };

  // Hears a discoverer's reports, on the thread the discoverer reports on.
  class Manager {
   public:
    virtual void addCamera(std::unique_ptr<Camera> camera) = 0;
    // The discoverer was stopped, or finished its search; either way it
    // reports nothing more.
    virtual void discovererStopped(CameraDiscoverer* discoverer) = 0;
    virtual void discovererFinished(CameraDiscoverer* discoverer) = 0;
    virtual ~Manager();
  };

  // Its manager is done with it: a running discoverer stops reporting.
  // Called once; the discoverer may delete itself.
  virtual void release() = 0;

 protected:
  virtual ~CameraDiscoverer();
};

#endif  // CAMERA_CAMERADISCOVERER_H_
