// A network camera on loopback: one plain HTTP port serving
//   "path" / "pathLow"                  the motion-JPEG stream (normal / low)
//   "snapshotPath" / "snapshotPathLow"  one JPEG picture
//   the seven "controlParams" paths and "connCheckUrl"
//                                       200 "OK" with a Content-Length
//   a GET or POST with "x-sessioncookie"
//                                       RTSP over HTTP to the RTSP server at
//                                       127.0.0.1:"rtspPort" (rtsp_http_tunnel.h),
//                                       at any path; when the record has
//                                       no "rtspPort" it is routed as any other
//   anything else                       404 with a body
// (paths as in the camera's record; a leading "/" is optional; a target
// equal to a path takes it, else a path without a query takes the targets
// whose part before "?" equals it). With "auth" other than "none" every one of them first
// needs the viewer account (camera_auth.h), else 401 with a challenge and a
// body. Knobs (camera_knobs.h) apply to requests read after they were set.
//
// Stream part k of a reply is picture k (frame_store.h); the n-th JPEG
// snapshot of a resolution since start or the last stats reset is picture n.
// Every byte goes through one queue per connection, written writeSize bytes
// at a time (each write only once the previous one left the socket;
// TCP_NODELAY), so a reader sees the pieces the knobs ask for.
// Log: each request when its head was read, with its status and when its
// answer left whole (a stream's never does); a request passed to the RTSP
// server is logged without a status.
#ifndef TESTBED_CAMERA_CAMERA_SERVER_H_
#define TESTBED_CAMERA_CAMERA_SERVER_H_

#include <event2/event.h>
#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_auth.h"
#include "camera_knobs.h"
#include "frame_store.h"
#include "listener.h"
#include "request_log.h"
#include "rtsp_http_tunnel.h"

namespace camera {

struct CameraPaths {
  std::string path, pathLow, snapshotPath, snapshotPathLow;
  std::vector<std::string> controls;  // the non-empty control paths and connCheckUrl
  int rtspPort = 0;                    // "rtspPort"; 0: none
  // From a camera record: "videoStreamParams" (with "controlParams") and
  // "connCheckUrl" at the top level.
  static CameraPaths fromRecord(const Json::Value& record);
};

class CameraServer {
 public:
  CameraServer(event_base* base, CameraPaths paths, const FrameStore& frames, CameraAuth auth);
  ~CameraServer();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Listens on 127.0.0.1:port (0: picked); the bound port, 0 on failure.
  int listen(int port, std::string* error);
  testbed::RequestLog& log() { return log_; }
  void setKnobs(const CameraKnobs& knobs) { knobs_ = knobs; }
  Json::Value stats() const;
  void resetStats();

 private:
  struct Connection;
  enum class Route { kStream, kStreamLow, kSnapshot, kSnapshotLow, kControl, kUnknown };

  void accept(bufferevent* bev);
  static void onRead(bufferevent* bev, void* connection);
  static void onWritten(bufferevent* bev, void* connection);
  static void onEvent(bufferevent* bev, short what, void* connection);
  static void onTick(evutil_socket_t, short, void* connection);
  static void onSnapshotDue(evutil_socket_t, short, void* connection);
  void readRequests(Connection* c);
  void logRequest(Connection* c);
  bool authorized(Connection* c);
  void passToRtsp(Connection* c);
  void handle(Connection* c);
  Route routeOf(const std::string& target) const;
  void startStream(Connection* c, bool low);
  void produce(Connection* c);
  void answerSnapshot(Connection* c);
  void answer(Connection* c, int status, const std::string& contentType, const std::string& body,
              const std::string& extraHeaders = "");
  void send(Connection* c, const std::string& bytes);
  // Moves queued bytes to the socket; false when the connection was closed.
  bool pump(Connection* c);
  void close(Connection* c);

  event_base* base_;
  CameraPaths paths_;
  const FrameStore& frames_;
  CameraAuth auth_;
  CameraKnobs knobs_;
  testbed::RequestLog log_;
  testbed::Listener listener_;
  testbed::RtspHttpTunnel tunnel_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  uint64_t nextConnection_ = 1;
  uint64_t snapshots_[2] = {0, 0};  // normal, low
};

}  // namespace camera

#endif  // TESTBED_CAMERA_CAMERA_SERVER_H_
