// LanDeviceCamera: the record of one camera (device class "camera"), made by
// the configuration through LanDeviceRecordRegistry from the service's
// record of the device. Beyond LanDevice it holds the stream, snapshot and
// RTSP-over-HTTP paths for both resolutions, the RTSP ports, the seven
// control paths, the video encoding that names the camera's decoder, the
// mute switch, and the camera's video-failure count with its retry timer.
//
// The record's JSON: "videoStreamParams" is an object at the top level with
// the paths, resolutions, ports and the native-RTSP-over-HTTP flag, and
// "controlParams" is an object inside it; "videoEncoding" stands at the top
// level. A "videoStreamParams" or "controlParams" that is not an object reads
// as absent: every field it would give keeps its default.
//
// Construction fails (throws) on a resolution text that is not "WxH" or a
// single number (boost::bad_lexical_cast), on a port that is not an integer
// in 0..65535 and on a value the JSON library cannot convert to the
// expected kind (Json::LogicError).
//
// Threads: the fields are fixed after construction. The failure count and
// the retry timer may be used from any thread; the record holds at most one
// timer, and a new start replaces a pending one, whose function then never
// runs (unless it is already running).
#ifndef CAMERA_LANDEVICECAMERA_H_
#define CAMERA_LANDEVICECAMERA_H_

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/config/LanDevice.h"

class Timer;

class LanDeviceCamera : public LanDevice {
 public:
  struct Resolution {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Resolution& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Resolution& o) const { return !(*this == o); }
  };

  LanDeviceCamera(const std::string& deviceClass, std::shared_ptr<GatewayClient> gatewayClient,
                  const Json::Value& record);
  ~LanDeviceCamera() override;

  std::string getDeviceClass() const override;
  // The base comparison, then every path, both resolutions, the encoding,
  // both ports and the native-RTSP-over-HTTP flag.
  bool differsFrom(const LanDevice& other) const override;

  // httpUrl of the (low) stream or snapshot path.
  std::string streamUrl(bool low) const;
  std::string snapshotUrl(bool low) const;
  // httpUrl of the control path a command word selects ("left"/"panLeft",
  // "right"/"panRight", "up"/"panUp", "down"/"panDown", "center"/"panCenter",
  // "zoomIn", "zoomOut"; exact case), or "" for another word or an empty
  // path.
  std::string commandUrl(const std::string& word) const;

  std::string getStreamPath(bool low) const { return low ? streamPathLow : streamPath; }
  std::string getRtspOverHttpPath(bool low) const { return low ? rtspOverHttpGetPathLow : rtspOverHttpGetPath; }
  std::string getVideoEncoding() const { return videoEncoding; }
  bool hasNativeRtspOverHttp() const { return nativeRtspOverHttp; }
  // The runtime object's setting "mute" read "true" at construction (false
  // when there was no runtime object).
  bool isMuted() const { return muted; }

  int getFailureCount() const { return failureCount_.load(); }
  void incrementFailureCount() { ++failureCount_; }
  void resetFailureCount() { failureCount_.store(0); }

  // Runs fn once on the event loop after seconds, in place of a pending one.
  void startRetryTimer(std::function<void()> fn, float seconds);
  // Drops a pending timer; its function does not run.
  void stopRetryTimer();

  // Parses "WxH", or "N" as N by N; each part a whole decimal int. Throws
  // boost::bad_lexical_cast otherwise.
  static Resolution parseResolution(const std::string& text);

  std::string streamPath;
  std::string snapshotPath;
  std::string streamPathLow;
  std::string rtspOverHttpGetPath;
  std::string rtspOverHttpPostPath;
  std::string rtspOverHttpGetPathLow;
  std::string rtspOverHttpPostPathLow;
  Resolution resolution;
  Resolution resolutionLow;
  std::string snapshotPathLow;
  std::string panLeftPath;
  std::string panRightPath;
  std::string panUpPath;
  std::string panDownPath;
  std::string panCenterPath;
  std::string zoomInPath;
  std::string zoomOutPath;
  std::string videoEncoding;
  uint16_t rtspPort = 554;
  uint16_t rtspOverHttpPort = 80;
  bool nativeRtspOverHttp = true;
  bool muted = false;

 private:
  std::atomic<int> failureCount_{0};
  std::mutex timerMutex_;  // guards timer_; never held while a timer stops
  std::shared_ptr<Timer> timer_;
};

// Registers LanDeviceCamera under "camera" in LanDeviceRecordRegistry (once
// per process; an earlier registration of "camera" stays).
void registerLanDeviceCamera();

#endif  // CAMERA_LANDEVICECAMERA_H_
