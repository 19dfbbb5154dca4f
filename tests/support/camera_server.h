// The simulated network camera (testbed-camera) as a peer for tests: started
// on 127.0.0.1 at a port it picks, stopped when the object goes; or a view
// of a camera a HomeNet started (attach).
//
// Pictures. Made by ffmpeg (through testbed-camera --make-frames) once per
// build into the build tree (frame(): 100 of testsrc2 at 640x480 and at
// 320x240, JPEG quality 5) and
// served in order, the index wrapping: part k of any stream reply is
// frame(low, k); the n-th JPEG snapshot of a resolution since start or
// resetStats() is frame(low, n) (with the "thumbnail" knob
// thumbnailSnapshot(n)).
//
// Record. The camera serves the paths of a camera record (kRecord by
// default; the members "videoStreamParams" with "controlParams",
// "connCheckUrl", "viewerUser", "viewerPass"), as the service lists it.
// With "videoStreamParams"."rtspPort" (an RtspCamera's port) it serves RTSP
// over HTTP itself: a GET and a POST with one "x-sessioncookie", at any
// path, make one RTSP connection to that port.
//
// Log. Every request in arrival order, when its head was read (atMs, on the
// test's steady_clock in milliseconds), with its headers as sent (so
// whether Authorization was there, and the cookies through a gateway), its
// status and when its answer left whole (doneMs; never for a stream).
#ifndef TESTS_SUPPORT_CAMERA_SERVER_H_
#define TESTS_SUPPORT_CAMERA_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/homenet.h"
#include "support/peer_process.h"

namespace testsupport {

// What the camera does, one set replacing the previous (see
// testbed/camera/camera_knobs.h for each member's meaning).
struct CameraKnobs {
  std::string auth = "none";  // "basic", "digest"
  // Stream.
  std::string boundary = "frame";
  bool boundaryDashes = false;  // the Content-Type parameter carries "--"
  bool boundaryQuoted = false;
  std::string boundaryParams;   // e.g. ";x=y"
  std::string preamble;
  bool crlfBeforeBoundary = true;
  std::string headerCase = "canonical";  // "lower", "upper"
  std::string contentLength = "exact";   // "none", "noBlank", "short", "long", "negative", "max"
  std::string partContentType = "image/jpeg";
  bool chunked = false;
  int writeSize = 0;      // bytes per write; 0: each produced piece whole
  int partsPerWrite = 1;
  double rate = 0;        // parts per second; 0: as fast as the reader drains
  int stallAfter = 0;     // parts, then silence with the connection open
  int closeAfter = 0;     // parts, then the connection closes
  int streamStatus = 0;   // 401, 404, 503...: that status with an HTML body
  bool stampSent = false; // each part's picture carries when it left (sentStamp)
  // Snapshot.
  std::string snapshot = "jpeg";  // "trailingCrlf", "html", "thumbnail", "notFound"
  int snapshotDelayMs = 0;
  bool snapshotCloseDelimited = false;
  // RTSP over HTTP.
  std::string tunnelContentType = "application/x-rtsp-tunnelled";
};

class CameraServer {
 public:
  // The default camera record: paths, controls, connection check, viewer.
  static const char kRecord[];
  static const char kViewerUser[];
  static const char kViewerPass[];

  // The pictures; empty when ffmpeg could not make them.
  static size_t frameCount();
  static std::string frame(bool low, uint64_t index);
  // Snapshot n under the "thumbnail" knob: frame(false, n) embedding frame(true, n).
  static std::string thumbnailSnapshot(uint64_t index);
  // Microseconds since 1970 at which a picture of a stream under the
  // "stampSent" knob left the camera; none for a picture without it.
  static std::optional<int64_t> sentStamp(const std::string& picture);
  // The folder holding "high" and "low"; made on first use when the build
  // has not. Tests only read it. A HomeNet
  // scenario's camera serves these with "_frames" set to it.
  static std::string framesFolder();
  // The home network's camera scenario as text, its camera `camera`
  // serving framesFolder() and folders given relative to the scenario made
  // absolute; that camera's device entry in *cameraDevice when given. Empty
  // when the scenario could not be read.
  // A camera record as the service lists it to the client: `record` at
  // 127.0.0.1:port, with the viewer account among the device's parameters.
  static Json::Value clientRecord(Json::Value record, int port, const std::string& viewerUser,
                                  const std::string& viewerPass);
  // clientRecord with the viewer account whose low-resolution RTSP over
  // HTTP path is the mount ("/h264-amr") of the RtspCamera the record
  // names.
  static Json::Value rtspOverHttpRecord(Json::Value record, int port, const std::string& mount);
  static std::string homenetScenario(uint32_t camera, Json::Value* cameraDevice = nullptr);
  // That scenario with the camera's entry replaced by the entries `copies`
  // appends for it to the devices; the other devices stay only with
  // keepOthers. `adjust`, when given, changes the rest of the scenario.
  // Empty when the scenario could not be read.
  static std::string homenetScenarioWithCopies(
      uint32_t camera, const std::function<void(const Json::Value& cameraDevice, Json::Value* devices)>& copies,
      bool keepOthers, const std::function<void(Json::Value* scenario)>& adjust = nullptr);

  CameraServer() = default;
  ~CameraServer() = default;
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Starts the program with that record and first knobs; false (the
  // program's output in *error) when it did not come up.
  bool start(const std::string& recordJson = kRecord, const CameraKnobs& knobs = CameraKnobs(),
             std::string* error = nullptr);
  // A camera some other launcher runs (HomeNet: its DevicePorts).
  void attach(int port, int control);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by target.
  std::string url(const std::string& target) const;
  bool setKnobs(const CameraKnobs& knobs) const;

  std::vector<HomeNetRequest> requests() const;
  // The logged requests whose target (path and query as sent) is target.
  std::vector<HomeNetRequest> requestsFor(const std::string& target) const;
  bool clearLog() const;
  // Polls until the log holds at least count requests (generous bound).
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Snapshots served since start or the reset; -1 when the camera could not be asked.
  int snapshots(bool low) const;
  // Connections open now; -1 when the camera could not be asked.
  int openConnections() const;
  // RTSP over HTTP sessions open now; -1 when the camera could not be asked.
  int rtspSessions() const;
  // Restarts the snapshot pictures at index 0.
  bool resetStats() const;

 private:
  int stat(const char* name) const;

  std::unique_ptr<TempDir> dir_;
  PeerProcess process_;
  int port_ = -1;
  int control_ = -1;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CAMERA_SERVER_H_
