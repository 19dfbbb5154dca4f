// MJPEGClient: the video decoder of a camera's motion-JPEG stream. It sends
// one GET for the camera's stream path through the camera's tunnel, cuts
// the endless multipart reply into pictures (MultipartCutter) and hands
// each one unchanged to its callback as a JPEG. Registered as "MJPEGClient"
// and "MJPEG" (registerMJPEGClient, declared with the registry).
//
// Errors (VideoDecoderCallback::onError): "HTTP(<status>)" for an answer
// other than 200, "TRANSPORT(<reason>)" when the reply ends ("End of file"
// when it ended as a whole), "STREAM(<reason>)" when the stream cannot be
// cut, "timeout" after LongIntervals' scale times 30 s without headers or
// body data. The first error ends the stream: the exchange is aborted and
// nothing more is reported.
//
// Threads: the reply's events and the watchdog run on the event-loop
// thread; start and stop may be called from any thread. The callback is
// called with mutex_ held, so once stop has returned no callback runs (and
// a callback must not wait for a thread that is calling stop).
#ifndef CAMERA_MJPEGCLIENT_H_
#define CAMERA_MJPEGCLIENT_H_

#include <memory>
#include <mutex>
#include <string>

#include "camera/MultipartCutter.h"
#include "camera/VideoDecoder.h"
#include "core/http/HTTPCallback.h"
#include "core/timer/WatchdogTimer.h"

class LanDeviceCamera;
class Tunnel;

class MJPEGClient : public HTTPCallback,
                    public VideoDecoder,
                    public WatchdogTimer,
                    public std::enable_shared_from_this<MJPEGClient> {
 public:
  static constexpr float kWatchdogSeconds = 30.0f;

  MJPEGClient(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
              std::shared_ptr<VideoDecoderCallback> callback);
  ~MJPEGClient() override;

  // Sends the stream's request; false (nothing sent) when the camera's
  // address and path make no URL.
  bool start(bool low) override;
  // Ends the exchange (if the tunnel took it), the watchdog and the
  // callback; nothing when the stream never started or has already ended.
  void stop() override;
  unsigned getDeviceId() override;
  bool isLowResolution() override;
  std::string name() const override { return "MJPEGVideoDecoder"; }

  void headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) override;
  void dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) override;
  void dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) override;
  void finished(std::shared_ptr<HTTPSession> session, std::string reason) override;

 protected:
  void onTimeout() override;

 private:
  // Reports the error unless the stream has ended, then ends it.
  void fail(const std::string& message);
  // Takes the exchange and the watchdog down; called without mutex_.
  void end(const std::shared_ptr<HTTPSession>& session);

  const std::shared_ptr<LanDeviceCamera> camera_;
  const std::shared_ptr<Tunnel> tunnel_;

  std::recursive_mutex mutex_;
  std::shared_ptr<VideoDecoderCallback> callback_;
  std::shared_ptr<HTTPSession> session_;
  std::unique_ptr<MultipartCutter> cutter_;  // set by a 200 answer
  bool low_ = false;
  bool started_ = false;  // start sent (or tried to send) the request
  bool ended_ = false;    // an error was reported or stop ran
};

#endif  // CAMERA_MJPEGCLIENT_H_
