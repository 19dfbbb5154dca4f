// SnapshotClient: the video decoder that shows a camera as a series of
// still pictures. It asks the camera for one JPEG snapshot through the
// camera's tunnel at start and again every "snapshotInterval" seconds (the
// runtime setting), and hands each whole picture to its callback as JPEG.
// Registered as "SnapshotVideoDecoder" and "snapshot".
//
// Invariants:
// - At most one request is in flight: a poll that finds one pending only
//   arms the timer for the next poll, so a slow camera never has requests
//   piling up behind it.
// - A reply that is not a whole JPEG (jpegIsComplete) is dropped silently
//   and polling goes on. A failed request (transport error, timeout, a
//   complete answer whose status is not 2xx) is reported once through
//   onError with the HTTP client's text ("timeout", "401", "404 NOT
//   FOUND") and ends the polling. So does an answer whose body is larger
//   than a picture may be (SnapshotRequest): it fails with "body too
//   large" as soon as it says or shows so, its connection closed, and
//   memory holds no more than the bound and a piece meanwhile.
// - After stop returns no event reaches the callback, on any thread: a
//   report under way when stop is called finishes first. A stopped decoder
//   is not started again.
// - The interval is the setting (unless setOwnInterval gave one) read as
//   a decimal number of seconds: empty,
//   not a number or not above 0 gives 1 s, below 0.1 s gives 0.1 s (times
//   LongIntervals' scale, which only tests change). No exception leaves
//   start; it answers false when no request could be made.
//
// Threads: start and stop run on the caller's thread, replies and timer
// expiries on the event-loop thread. mutex_ guards the state; it is never
// held while the timer is started or stopped (a timer's stop waits for its
// running poll, which takes mutex_) nor while the callback runs.
#ifndef CAMERA_SNAPSHOTCLIENT_H_
#define CAMERA_SNAPSHOTCLIENT_H_

#include <memory>
#include <mutex>
#include <string>

#include "camera/VideoDecoder.h"

class SnapshotRequest;
class LanDeviceCamera;
class Timer;
class Tunnel;

class SnapshotClient : public VideoDecoder, public std::enable_shared_from_this<SnapshotClient> {
 public:
  static constexpr float kDefaultIntervalSeconds = 1.0f;
  static constexpr float kShortestIntervalSeconds = 0.1f;

  SnapshotClient(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
                 std::shared_ptr<VideoDecoderCallback> callback);
  ~SnapshotClient() override;
  SnapshotClient(const SnapshotClient&) = delete;
  SnapshotClient& operator=(const SnapshotClient&) = delete;

  bool start(bool low) override;
  void stop() override;
  // Polls every `seconds` in place of the setting (a preview keeps its own
  // pace whatever still pictures of other cameras set); call before start.
  void setOwnInterval(float seconds);
  unsigned getDeviceId() override;
  bool isLowResolution() override;
  std::string name() const override;

  // The seconds between two polls for a "snapshotInterval" text, before
  // any scaling for tests.
  static float intervalFromSetting(const std::string& setting);

 private:
  // Sends one request unless one is pending and arms the next poll; false
  // once stopped or when the request could not be made.
  bool poll();
  void onReply(const std::shared_ptr<SnapshotRequest>& request);
  // Hands one event to the callback unless stopped; stop waits for it.
  template <class Report>
  void report(Report report);

  const std::shared_ptr<LanDeviceCamera> camera_;
  const std::shared_ptr<Tunnel> tunnel_;

  std::mutex mutex_;
  std::shared_ptr<VideoDecoderCallback> callback_;  // emptied by stop
  std::shared_ptr<Timer> timer_;                    // made at the first poll
  std::shared_ptr<SnapshotRequest> inFlight_;       // the pending request
  bool low_ = false;
  bool stopped_ = false;
  float interval_ = kDefaultIntervalSeconds;  // scaled, set by start
  float ownInterval_ = 0.0f;                  // above 0: used in place of the setting

  // Held while the callback runs and by stop, so stop waits for a report
  // under way; recursive, as the callback may call stop.
  std::recursive_mutex reportMutex_;
};

#endif  // CAMERA_SNAPSHOTCLIENT_H_
