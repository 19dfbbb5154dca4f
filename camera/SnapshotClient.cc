/*
 * Polls a camera for JPEG stills and forwards them to a callback. start fixes the interval and
 * makes the first poll; until stopped, a poll sends a request unless one is pending and arms the
 * timer for the next, and replies pass through onReply to report. Timer and request closures hold
 * weak pointers, so neither keeps the client alive. Where both locks are held, reportMutex_ is
 * taken before mutex_, and the callback runs under reportMutex_ alone.
 */
#include "camera/SnapshotClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "camera/JpegIsComplete.h"
#include "camera/LanDeviceCamera.h"
#include "camera/SnapshotRequest.h"
#include "core/http/HTTPRequest.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "core/timer/LongIntervals.h"
#include "core/timer/Timer.h"
#include "core/tunnel/Tunnel.h"

namespace {

const char kIntervalSetting[] = "snapshotInterval";

}  // namespace

SnapshotClient::SnapshotClient(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
                               std::shared_ptr<VideoDecoderCallback> callback)
    : camera_(std::move(camera)), tunnel_(std::move(tunnel)), callback_(std::move(callback)) {}

SnapshotClient::~SnapshotClient() {
  if (timer_) timer_->stop();
}

float SnapshotClient::intervalFromSetting(const std::string& setting) {
  float seconds = 0.0f;
  const char* const first = setting.data();
  const char* const last = first + setting.size();
  const std::from_chars_result read = std::from_chars(first, last, seconds);
  // The whole text must be a number: 2.5 is taken, while 2s and an empty text give the default.
  // from_chars also accepts inf and nan, hence the finite test.
  if (read.ec != std::errc() || read.ptr != last || !std::isfinite(seconds) || seconds <= 0.0f) {
    return kDefaultIntervalSeconds;
  }
  return std::max(seconds, kShortestIntervalSeconds);
}

void SnapshotClient::setOwnInterval(float seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 stands for no own interval, so an unusable value falls back to the setting in start.
  ownInterval_ = std::isfinite(seconds) && seconds > 0.0f ? std::max(seconds, kShortestIntervalSeconds) : 0.0f;
}

bool SnapshotClient::start(bool low) {
  try {
    const std::string setting = GlobalEnv::getInstance()->getSetting(kIntervalSetting);
    std::lock_guard<std::mutex> lock(mutex_);
    low_ = low;
    // Tests run the interval scaled like the tunnels' own.
    interval_ = (ownInterval_ > 0.0f ? ownInterval_ : intervalFromSetting(setting)) * LongIntervals::scale();
  } catch (const std::exception&) {
    return false;
  }
  return poll();
}

bool SnapshotClient::poll() {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<SnapshotRequest> client;
  std::shared_ptr<HTTPRequest> request;
  float interval = 0.0f;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    if (!timer_) timer_ = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
    timer = timer_;
    interval = interval_;
    if (!inFlight_) {
      request = std::make_shared<HTTPRequest>(camera_->snapshotUrl(low_), camera_->id);
      request->setUser(camera_->viewerUser);
      request->setPassword(camera_->viewerPass);
      std::weak_ptr<SnapshotClient> weak = weak_from_this();
      client = std::make_shared<SnapshotRequest>([weak](std::shared_ptr<SnapshotRequest> done) {
        if (std::shared_ptr<SnapshotClient> self = weak.lock()) self->onReply(done);
      });
      // Claimed under the lock before sending, so a second poll cannot send alongside it and an
      // early reply finds it to clear.
      inFlight_ = client;
    }
  } catch (const std::exception&) {
    return false;
  }
  // Sent after mutex_ is released, since a reply takes that lock in onReply.
  if (client) client->sendViaTunnel(std::move(request), tunnel_);
  std::weak_ptr<SnapshotClient> weak = weak_from_this();
  timer->start(
      [weak] {
        if (std::shared_ptr<SnapshotClient> self = weak.lock()) self->poll();
      },
      interval, false);
  return true;
}

void SnapshotClient::onReply(const std::shared_ptr<SnapshotRequest>& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the failure and JPEG checks, so a dropped picture still lets the next poll
    // send.
    if (inFlight_ == request) inFlight_.reset();
  }
  std::shared_ptr<VideoDecoder> self = shared_from_this();
  if (!request->failure().empty()) {
    const std::string text = request->failure();
    // Reported before stop, which takes the callback away.
    report([&](VideoDecoderCallback& callback) { callback.onError(self, text); });
    stop();
    return;
  }
  std::string picture = request->takeBody();
  if (!jpegIsComplete(picture, kImageJPEG)) return;
  // Moved on: a copy would hold the picture twice.
  report([&](VideoDecoderCallback& callback) { callback.onFrame(self, std::move(picture), kImageJPEG); });
}

template <class Report>
void SnapshotClient::report(Report report) {
  // Locked before callback_ is read: otherwise stop could return between the read and the call,
  // and an event would follow it.
  std::lock_guard<std::recursive_mutex> reporting(reportMutex_);
  std::shared_ptr<VideoDecoderCallback> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (callback) report(*callback);
}

void SnapshotClient::stop() {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<VideoDecoderCallback> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    timer.swap(timer_);
    // Swapped out so that the callback's last release, if this is it, runs after both locks are
    // let go.
    callback.swap(callback_);
  }
  // stopped_ is already set, so a poll that begins from now on returns before arming the timer.
  if (timer) timer->stop();
  // Waits for a report under way; later ones find no callback.
  std::lock_guard<std::recursive_mutex> reporting(reportMutex_);
}

unsigned SnapshotClient::getDeviceId() { return camera_->id; }

bool SnapshotClient::isLowResolution() {
  std::lock_guard<std::mutex> lock(mutex_);
  return low_;
}

std::string SnapshotClient::name() const { return "SnapshotVideoDecoder"; }

void registerSnapshotClient() {
  static const VideoDecoderRegistra<SnapshotClient> byClass("SnapshotVideoDecoder");
  static const VideoDecoderRegistra<SnapshotClient> byKind("snapshot");
}
