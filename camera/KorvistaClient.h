// KorvistaClient: the camera application's client. On top of the
// communication client (one working tunnel per gateway client) it runs at
// most one video decoder per camera, fetches single snapshots, miniatures
// from the service and pan/tilt/zoom commands, checks a camera's connection,
// counts a camera's video failures with timed retries, and reports through
// eight signals.
//
// Failure machine, per camera (count and timer on the camera record): a
// failure below the fourth retries the video after
// CameraTiming::retrySeconds(), with the decoder the camera was last
// started with (still pictures stay still pictures); the fourth and every later one raises the
// error signal (always an empty text) and schedules a connection check after
// CameraTiming::checkSeconds(). Every failure reports "EOF" to the service,
// which the configuration limits to one report per device in 30 seconds. A
// non-empty picture resets the count, drops the pending timer and cancels a
// pending check. A camera that a reload removed while its timer or reply was
// pending is left alone.
//
// Replies are judged by status: a miniature needs 2xx and a JPEG start, a
// single snapshot 2xx and a complete JPEG within the bound of a picture
// (SnapshotRequest: a larger answer fails at once), a command 2xx; a
// connection check is ok with 2xx or 3xx. A failed check through a gateway
// older than 3.0 fails that gateway's tunnel (reason 8) and raises no
// status.
//
// Threads: client state lives on the event-loop thread. A public operation
// called there runs inline; called on another thread it is posted to the
// loop and the caller waits for its result (without a runtime object it
// returns false or does nothing). Signals are raised on the loop thread, so
// a slot must not wait for the thread that called an operation. Decoder
// events of a decoder that is no longer the camera's current one, and
// everything after stop, do nothing. No exception leaves an operation.
//
// Make it with std::make_shared: timers, replies and decoders refer back to
// it.
#ifndef CAMERA_KORVISTACLIENT_H_
#define CAMERA_KORVISTACLIENT_H_

#include <boost/signals2/signal.hpp>

#include <map>
#include <memory>
#include <string>

#include "camera/VideoDecoder.h"
#include "core/comm/CommClient.h"

class Configuration;
class HTTPClient;
class LanDeviceCamera;
class Tunnel;

class KorvistaClient : public CommClient, public VideoDecoderCallback {
 public:
  using NextVideoFrameSignal = boost::signals2::signal<void(std::string, unsigned, ImageType)>;
  using MiniatureSignal = boost::signals2::signal<void(std::string, unsigned)>;
  using SendCommandResultSignal = boost::signals2::signal<void(std::string, bool)>;
  using VoiceLevelStatusSignal = boost::signals2::signal<void(unsigned, unsigned)>;
  using ErrorSignal = boost::signals2::signal<void(std::string, unsigned)>;
  using CameraDiscoverySignal = boost::signals2::signal<void(std::string)>;
  using CameraSetupSignal = boost::signals2::signal<void(bool)>;
  using ConnCheckStatusSignal = boost::signals2::signal<void(unsigned, bool)>;

  // No I/O.
  explicit KorvistaClient(std::shared_ptr<Configuration> configuration);
  ~KorvistaClient() override;

  // Connects to the device-tunnel, gateway-client and device-added signals
  // (once), then starts the communication client.
  void start() override;
  // Disconnects those, stops every decoder, every camera's retry timer and
  // every pending check, then stops the communication client.
  void stop() override;

  // Starts pictures of camera id with the decoder registered under
  // decoderName, or under the camera's video encoding when it is empty; low
  // selects the low-resolution paths. A running decoder of the camera is
  // stopped first. False (and a connection check of an existing camera)
  // when there is no camera, no tunnel, no such decoder or its start fails.
  bool startVideo(unsigned id, bool low, const std::string& decoderName);
  void stopVideo(unsigned id);
  // interval > 0: stores it as the setting "snapshotInterval" and starts the
  // snapshot decoder. Otherwise one GET of the (low) snapshot path; the
  // picture comes through the next-video-frame signal.
  bool getSingleImage(unsigned id, bool low, float interval);
  // GET "/camera/snapshot?lanDeviceId=<id>&resolution=320x240" from the
  // service; always true.
  bool getMiniature(unsigned id);
  // GET the control path of word; false with nothing sent when the word has
  // no path or the camera has no tunnel. The result signal carries tag.
  bool sendCommand(unsigned id, const std::string& word, const std::string& tag);

  NextVideoFrameSignal& getNextVideoFrameSignal() { return nextVideoFrame_; }
  MiniatureSignal& getMiniatureSignal() { return miniature_; }
  SendCommandResultSignal& getSendCommandResultSignal() { return sendCommandResult_; }
  VoiceLevelStatusSignal& getVoiceLevelStatusSignal() { return voiceLevelStatus_; }
  ErrorSignal& getErrorSignal() { return error_; }
  CameraDiscoverySignal& getCameraDiscoverySignal() { return cameraDiscovery_; }
  CameraSetupSignal& getCameraSetupSignal() { return cameraSetup_; }
  ConnCheckStatusSignal& getConnCheckStatusSignal() { return connCheckStatus_; }

  // Decoder events (event-loop thread).
  void onFrame(std::shared_ptr<VideoDecoder> decoder, std::string picture, ImageType type) override;
  void onError(std::shared_ptr<VideoDecoder> decoder, std::string message) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

  NextVideoFrameSignal nextVideoFrame_;
  MiniatureSignal miniature_;
  SendCommandResultSignal sendCommandResult_;
  VoiceLevelStatusSignal voiceLevelStatus_;
  ErrorSignal error_;
  CameraDiscoverySignal cameraDiscovery_;
  CameraSetupSignal cameraSetup_;
  ConnCheckStatusSignal connCheckStatus_;
};

#endif  // CAMERA_KORVISTACLIENT_H_
