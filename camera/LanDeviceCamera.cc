/*
 * Turns a camera's JSON record into typed fields, builds request URLs from them, compares two
 * records and keeps one retry timer. The constructor does the parsing through small helpers that
 * supply defaults for absent members, so the URL and comparison methods only read finished fields.
 * The timer changes after construction: starting and stopping both take the old one out of its
 * slot under the mutex and stop it after the mutex is released.
 */
#include "camera/LanDeviceCamera.h"

#include <boost/lexical_cast.hpp>

#include <utility>

#include "core/config/JsonRead.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/timer/Timer.h"

namespace {

// The member object, or null (read with every default) when it is absent or
// not an object.
const Json::Value& section(const Json::Value& obj, const char* key) {
  // The shared null value outlives the call, so a reference to it can be returned. Reading a
  // member of null gives the caller's default, which is how a malformed section ends up as an
  // empty one.
  const Json::Value& found = jsonread::member(obj, key);
  return found.isObject() ? found : Json::Value::nullSingleton();
}

std::string text(const Json::Value& obj, const char* key, const char* fallback = "") {
  return obj.get(key, fallback).asString();
}

// A port is an integer in 0..65535; anything else fails, never wraps.
uint16_t readPort(const Json::Value& obj, const char* key, uint16_t fallback) {
  const Json::Value& v = obj.get(key, Json::Value());
  if (v.isNull()) return fallback;
  // The range is checked on the wide integer before the narrowing cast, which would turn 65536
  // into 0 and -1 into 65535. An explicit null has already taken the fallback; the text "554"
  // throws here.
  if (!v.isIntegral() || v.asLargestInt() < 0 || v.asLargestInt() > 65535) {
    Json::throwLogicError(std::string("\"") + key + "\" is not a port number");
  }
  return static_cast<uint16_t>(v.asLargestInt());
}

// Reads a switch that may be asked for before there is a runtime object. Only the exact text
// "true" counts, so "1" or "TRUE" gives false.
bool settingIsTrue(const char* key) {
  try {
    return GlobalEnv::getInstance()->getSetting(key) == "true";
  } catch (const GlobalEnvNotPresentException&) {
    return false;
  }
}

}  // namespace

LanDeviceCamera::LanDeviceCamera(const std::string& deviceClass, std::shared_ptr<GatewayClient> gatewayClient,
                                 const Json::Value& record)
    : LanDevice(deviceClass, std::move(gatewayClient), record) {
  using Path = std::string LanDeviceCamera::*;
  // One loop fills these fields through member pointers. A new path needs a row here and a term in
  // differsFrom, or a change of it between two records goes unnoticed.
  static const std::pair<Path, const char*> kStreamPaths[] = {
      {&LanDeviceCamera::streamPath, "path"},
      {&LanDeviceCamera::snapshotPath, "snapshotPath"},
      {&LanDeviceCamera::streamPathLow, "pathLow"},
      {&LanDeviceCamera::rtspOverHttpGetPath, "pathRTSPOverHTTPGET"},
      {&LanDeviceCamera::rtspOverHttpPostPath, "pathRTSPOverHTTPPOST"},
      {&LanDeviceCamera::rtspOverHttpGetPathLow, "pathLowRTSPOverHTTPGET"},
      {&LanDeviceCamera::rtspOverHttpPostPathLow, "pathLowRTSPOverHTTPPOST"},
      {&LanDeviceCamera::snapshotPathLow, "snapshotPathLow"},
  };
  static const std::pair<Path, const char*> kControlPaths[] = {
      {&LanDeviceCamera::panLeftPath, "panLeft"},     {&LanDeviceCamera::panRightPath, "panRight"},
      {&LanDeviceCamera::panUpPath, "panUp"},         {&LanDeviceCamera::panDownPath, "panDown"},
      {&LanDeviceCamera::panCenterPath, "panCenter"}, {&LanDeviceCamera::zoomInPath, "zoomIn"},
      {&LanDeviceCamera::zoomOutPath, "zoomOut"},
  };

  const Json::Value& stream = section(record, "videoStreamParams");
  for (const auto& path : kStreamPaths) this->*path.first = text(stream, path.second);
  resolution = parseResolution(text(stream, "resolution", "640x480"));
  resolutionLow = parseResolution(text(stream, "resolutionLow", "320x240"));
  rtspPort = readPort(stream, "rtspPort", 554);
  rtspOverHttpPort = readPort(stream, "rtspOverHttpPort", 80);
  nativeRtspOverHttp = stream.get("hasNativeRtspOverHttp", true).asBool();

  // Looked up inside stream, so a missing "videoStreamParams" also leaves the control paths empty,
  // and commandUrl then answers "" for its words.
  const Json::Value& control = section(stream, "controlParams");
  for (const auto& path : kControlPaths) this->*path.first = text(control, path.second);

  videoEncoding = record.isObject() ? text(record, "videoEncoding") : std::string();
  muted = settingIsTrue("mute");
}

LanDeviceCamera::~LanDeviceCamera() { stopRetryTimer(); }

std::string LanDeviceCamera::getDeviceClass() const { return "camera"; }

// The mute switch is left out because it comes from the settings, not from the record. The failure
// count and timer are running state and do not count either.
bool LanDeviceCamera::differsFrom(const LanDevice& other) const {
  if (LanDevice::differsFrom(other)) return true;
  const auto* o = dynamic_cast<const LanDeviceCamera*>(&other);
  if (o == nullptr) return true;
  return streamPath != o->streamPath || snapshotPath != o->snapshotPath || streamPathLow != o->streamPathLow ||
         rtspOverHttpGetPath != o->rtspOverHttpGetPath || rtspOverHttpPostPath != o->rtspOverHttpPostPath ||
         rtspOverHttpGetPathLow != o->rtspOverHttpGetPathLow ||
         rtspOverHttpPostPathLow != o->rtspOverHttpPostPathLow || resolution != o->resolution ||
         resolutionLow != o->resolutionLow || snapshotPathLow != o->snapshotPathLow ||
         panLeftPath != o->panLeftPath || panRightPath != o->panRightPath || panUpPath != o->panUpPath ||
         panDownPath != o->panDownPath || panCenterPath != o->panCenterPath || zoomInPath != o->zoomInPath ||
         zoomOutPath != o->zoomOutPath || videoEncoding != o->videoEncoding || rtspPort != o->rtspPort ||
         rtspOverHttpPort != o->rtspOverHttpPort || nativeRtspOverHttp != o->nativeRtspOverHttp;
}

std::string LanDeviceCamera::streamUrl(bool low) const { return httpUrl(low ? streamPathLow : streamPath); }

std::string LanDeviceCamera::snapshotUrl(bool low) const { return httpUrl(low ? snapshotPathLow : snapshotPath); }

std::string LanDeviceCamera::commandUrl(const std::string& word) const {
  const std::string* path = nullptr;
  if (word == "left" || word == "panLeft") path = &panLeftPath;
  else if (word == "right" || word == "panRight") path = &panRightPath;
  else if (word == "up" || word == "panUp") path = &panUpPath;
  else if (word == "down" || word == "panDown") path = &panDownPath;
  else if (word == "center" || word == "panCenter") path = &panCenterPath;
  else if (word == "zoomIn") path = &zoomInPath;
  else if (word == "zoomOut") path = &zoomOutPath;
  if (path == nullptr || path->empty()) return std::string();
  return httpUrl(*path);
}

void LanDeviceCamera::startRetryTimer(std::function<void()> fn, float seconds) {
  std::shared_ptr<Timer> fresh = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  std::shared_ptr<Timer> pending;
  {
    // Putting the new timer in the slot before arming it lets concurrent starts see each other: if
    // B replaces A's timer, B stops it, and A finds the slot changed at its second look and stops
    // its own again.
    std::lock_guard<std::mutex> lock(timerMutex_);
    pending = std::move(timer_);
    timer_ = fresh;
  }
  // Stopped before the new one is armed, so a shorter new delay cannot let
  // both functions run.
  if (pending) pending->stop();
  fresh->start(std::move(fn), seconds, false);
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (timer_ == fresh) return;
  }
  // A stop or start on another thread took it before it was armed.
  fresh->stop();
}

void LanDeviceCamera::stopRetryTimer() {
  std::shared_ptr<Timer> pending;
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    // The move empties the slot, which also tells a startRetryTimer still arming its timer on
    // another thread that it has been cancelled.
    pending = std::move(timer_);
  }
  if (pending) pending->stop();
}

LanDeviceCamera::Resolution LanDeviceCamera::parseResolution(const std::string& text) {
  Resolution r;
  // Splits at the first 'x': "640x480" gives 640 and 480, "320" gives 320 by 320. "640x480x2"
  // leaves "480x2" for the height, which lexical_cast refuses, as it refuses an empty part.
  std::string::size_type x = text.find('x');
  if (x == std::string::npos) {
    r.width = r.height = boost::lexical_cast<int32_t>(text);
  } else {
    r.width = boost::lexical_cast<int32_t>(text.substr(0, x));
    r.height = boost::lexical_cast<int32_t>(text.substr(x + 1));
  }
  return r;
}

void registerLanDeviceCamera() {
  static papa::registra<LanDevice, LanDeviceCamera, std::string, 3, std::string, std::shared_ptr<GatewayClient>,
                        const Json::Value&>
      registration("camera");
}
