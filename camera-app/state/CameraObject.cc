/*
 * Keeps one camera's features, live state, view preferences and editable settings. fromDictionary
 * builds it from a camera list entry; getDetails loads the parameter array, which readSettings
 * turns into s_. A setting's setter changes s_, marks a bit in dirty_ and restarts the one save
 * timer; when that fires, save writes s_ back into the parameters and sends the whole array. The
 * dirty bits keep unsent edits from being overwritten by a reply, and settingsLoaded_ holds back
 * any save until the parameters have arrived once. Observers learn of changes through
 * notifications posted with the camera as sender.
 */
#include "camera-app/state/CameraObject.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Timer.h"

const char* const kCameraSettingsGotDetails = "kCameraSettingsGotDetails";
const char* const kCameraConnectionStatusChanged = "kCameraConnectionStatusChanged";
const char* const kCameraIlluminationSwitched = "kCameraIlluminationSwitched";
const char* const kVideoRecordingStatusChangeNotification = "kVideoRecordingStatusChangeNotification";

namespace {

const char* const kEmailPrefix = "email_notification_";
// Name prefixes of the numbered parameters. save drops every parameter that starts with one of
// them and writes the current ones anew, so a deleted schedule block or an emptied address does
// not linger in the array.
const char* const kRemovedOnSave[] = {"no_alarm_start_time_", "no_alarm_end_time_", "no_alarm_weekdays_", kEmailPrefix};
// Alarms per hour by list index; index 0, value 0, means unlimited. The index checks below use the
// literal 6, so they must change together with this table.
const int kLimitValues[] = {0, 60, 30, 15, 10, 5};

// The leading integer of a text, as the service's numbers are read ("180",
// " 42s" -> 42); 0 when there is none.
int leadingInt(const std::string& text) {
  // strtol skips leading blanks and stops at the first character that is not a digit. Where long
  // is wider than int, a text such as "99999999999" is cut to 2147483647 by the checks below
  // instead of wrapping.
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

double clampZoom(double scale) {
  // An infinite scale gives the smallest zoom, not the largest, as does one that is not a number.
  if (!std::isfinite(scale)) return CameraObject::kMinZoomScale;
  return std::min(CameraObject::kMaxZoomScale, std::max(CameraObject::kMinZoomScale, scale));
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

void log(const std::string& line) { platform::Log::write(line); }

}  // namespace

std::shared_ptr<CameraObject> CameraObject::fromDictionary(const platform::Value& entry, Environment environment) {
  const std::optional<int64_t> id = entry.getInt("lanDeviceId");
  // The id must fit uint32_t, because it names the camera in requests and is the key of its view
  // preferences: 0 to 4294967295 pass, -1 is refused.
  if (!id || *id < 0 || *id > std::numeric_limits<uint32_t>::max()) {
    log("Camera list entry without a numeric lanDeviceId skipped");
    return nullptr;
  }
  std::shared_ptr<CameraObject> camera(new CameraObject(static_cast<uint32_t>(*id), std::move(environment)));
  camera->readViewPreferences();
  camera->readEntry(entry);
  // The observer is added here and not in the constructor, because a weak pointer to the camera
  // exists only once a shared_ptr owns it. The capture is weak so that the notification centre
  // does not keep the camera alive.
  if (camera->env_.notifications) {
    std::weak_ptr<CameraObject> weak = camera;
    camera->terminateToken_ = camera->env_.notifications->observe(
        platform::kApplicationWillTerminate, nullptr, weak, [weak](const platform::Notification&) {
          if (auto self = weak.lock()) self->applicationWillTerminate();
        });
  }
  const std::optional<platform::Value> gateway = entry.get("gatewayClient");
  // A missing gateway, a missing status and any status other than "CONNECTED" all count as not
  // connected.
  if (!gateway || gateway->getString("status") != std::optional<std::string>("CONNECTED"))
    camera->setConnectionStatus(-1);
  return camera;
}

CameraObject::CameraObject(uint32_t id, Environment environment) : cameraId_(id), env_(std::move(environment)) {}

CameraObject::~CameraObject() {
  if (auto timer = saveTimer_.lock()) timer->invalidate();
  if (env_.notifications && terminateToken_) env_.notifications->remove(terminateToken_);
}

void CameraObject::readEntry(const platform::Value& e) {
  cameraname_ = e.getString("name").value_or("");
  cameraLocation_ = e.getString("location").value_or("");
  cameraDesc_ = e.getString("description").value_or("");
  recordingStatus_ = e.getBool("recording").value_or(false);
  homeEnabled_ = e.getBool("home").value_or(false);
  panEnabled_ = e.getBool("pan").value_or(false);
  tiltEnabled_ = e.getBool("tilt").value_or(false);
  illuminationEnabled_ = e.getBool("illumination").value_or(false);
  motionDetectionEnabled_ = e.getBool("motionDetection").value_or(false);
  ledControlEnabled_ = e.getBool("ledcontrol").value_or(false);
  privacyButtonControlEnabled_ = e.getBool("privacyButtonControl").value_or(false);
  voiceAlarmEnabled_ = e.getBool("audioDetection").value_or(false);
  if (const std::optional<double> ms = e.getDouble("validTo")) {
    // The service gives milliseconds and validTo_ holds seconds: 1700000000000 becomes 1700000000.
    // Without the entry validTo_ is left unset.
    validTo_ = *ms / 1000;
    log("ValidTo: " + std::to_string(static_cast<long long>(*validTo_)));
  } else {
    log("Validity is not specified");
  }
  const platform::Value product = e.get("product").value_or(platform::Value());
  productName_ = product.getString("name").value_or("");
  log("Product name is: " + productName_);
  const platform::Value features = product.get("features").value_or(platform::Value());
  // A feature counts as present only when its text is exactly "ON"; a missing product or feature
  // list therefore turns all of them off.
  auto on = [&features](const char* name) { return features.getString(name) == std::optional<std::string>("ON"); };
  recordingEnabled_ = on("VIDEORECORDING");
  alarmEnabled_ = on("ALARM");
  alarmRecordingEnabled_ = on("ALARM_VIDEORECORDING");
  // Privacy button, light, pan and tilt need both the entry's own flag, read above, and the
  // product's feature. This must stay after the flags are read, or they would overwrite the
  // result.
  privacyButtonControlEnabled_ = privacyButtonControlEnabled_ && on("PRIVACYBUTTON");
  illuminationEnabled_ = illuminationEnabled_ && on("CAMERALED");
  if (!on("PANTILT")) panEnabled_ = tiltEnabled_ = false;
  eventPlaybackEnabled_ = on("PLAYBACK");
  shared_ = e.getBool("shared").value_or(false);
  if (shared_) {
    belongsToCurrentUser_ = e.getBool("belongsToCurrentUser").value_or(false);
    ownerEmail_ = e.getString("ownerEmail");
  }
}

// ---- view preferences ----

void CameraObject::readViewPreferences() {
  std::optional<platform::Value> prefs;
  if (env_.defaults) prefs = env_.defaults->getDict(std::to_string(cameraId_));
  if (!prefs || prefs->size() == 0) return;  // a camera never seen here: still pictures, zoom 1
  // What the dictionary lacks takes the defaults.
  landscapeZoom_ = clampZoom(prefs->getDouble("landscapeZoomScale").value_or(1));
  portraitZoom_ = clampZoom(prefs->getDouble("portraitZoomScale").value_or(1));
  landscapeOffset_ = {prefs->getDouble("landscapeContentOffsetX").value_or(0),
                      prefs->getDouble("landscapeContentOffsetY").value_or(0)};
  portraitOffset_ = {prefs->getDouble("portraitContentOffsetX").value_or(0),
                     prefs->getDouble("portraitContentOffsetY").value_or(0)};
  // The defaults store the opposite flag, "liveview", so a dictionary without it gives still
  // pictures.
  stillPictures_ = !prefs->getBool("liveview").value_or(false);
}

void CameraObject::writeViewPreferences() {
  if (!env_.defaults) return;
  // Replaces an infinite or not-a-number offset with 0 in the stored dictionary only; the member
  // itself is not changed. The zooms need no such step, since they pass through clampZoom before
  // they are set.
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  platform::Value prefs = platform::Value::object();
  prefs.set("liveview", !stillPictures_);
  prefs.set("landscapeZoomScale", landscapeZoom_);
  prefs.set("portraitZoomScale", portraitZoom_);
  prefs.set("landscapeContentOffsetX", finite(landscapeOffset_.x));
  prefs.set("landscapeContentOffsetY", finite(landscapeOffset_.y));
  prefs.set("portraitContentOffsetX", finite(portraitOffset_.x));
  prefs.set("portraitContentOffsetY", finite(portraitOffset_.y));
  env_.defaults->setDict(std::to_string(cameraId_), prefs);
}

void CameraObject::setStillPictures(bool still) {
  // An unchanged value returns early and spares a write of the defaults.
  if (still == stillPictures_) return;
  stillPictures_ = still;
  writeViewPreferences();
}

void CameraObject::setZoomScale(double scale, bool landscape) {
  (landscape ? landscapeZoom_ : portraitZoom_) = clampZoom(scale);
  writeViewPreferences();
}

CameraObject::Point CameraObject::getContentOffsetInLansdscape(bool landscape) {
  Point& offset = landscape ? landscapeOffset_ : portraitOffset_;
  // A coordinate that is not a number marks an offset as not set. It is replaced in the member
  // itself, so later calls return the same point; landscape starts 20 down, portrait at the
  // origin.
  if (std::isnan(offset.x) || std::isnan(offset.y)) offset = landscape ? Point{0, 20} : Point{0, 0};
  return offset;
}

void CameraObject::setContentOffset(Point offset, bool landscape) {
  (landscape ? landscapeOffset_ : portraitOffset_) = offset;
  writeViewPreferences();
}

// ---- alarm limit and durations ----

int CameraObject::alarmHourlyLimitValue(int index) { return index >= 0 && index < 6 ? kLimitValues[index] : 0; }

int CameraObject::alarmHourlyLimitValueReversed(int value) {
  // The search starts at 1 because 0 doubles as the answer for values not in the table: 30 gives
  // 2, while both 0 and 20 give 0. readSettings tells those two apart by comparing the texts.
  for (int i = 1; i < 6; i++)
    if (kLimitValues[i] == value) return i;
  return 0;
}

std::string CameraObject::alarmHourlyLimitDesc(int index, const platform::Localization& strings) {
  if (index == 0) return strings.text("Unlimited");
  if (index < 0 || index >= 6) return "";
  return std::to_string(kLimitValues[index]) + " " + strings.text("per_hour");
}

// Labels and values are parallel lists: index 4 is "1:30" here and 90 seconds in
// alarmVideoDurationValues. An entry added to one must be added to the other at the same place, as
// alarmVideoDurationAsText uses an index from one in the other.
const std::vector<std::string>& CameraObject::alarmVideoDurationLabels() {
  static const std::vector<std::string> labels = {"0:15", "0:30", "0:45", "1:00", "1:30",
                                                  "2:00", "3:00", "5:00", "10:00"};
  return labels;
}

const std::vector<int>& CameraObject::alarmVideoDurationValues() {
  static const std::vector<int> values = {15, 30, 45, 60, 90, 120, 180, 300, 600};
  return values;
}

std::string CameraObject::formatDurationFromValue(int seconds) {
  char text[32];
  // Minutes are not padded and seconds have two digits: 95 gives "1:35" and 600 gives "10:00".
  snprintf(text, sizeof text, "%d:%02d", seconds / 60, std::abs(seconds % 60));
  return text;
}

// Picks the first listed length that is not shorter than the setting, so an unlisted 100 seconds
// selects index 5, which is 120. The setting itself is not changed.
int CameraObject::alarmVideoDurationAsIndex() const {
  const std::vector<int>& values = alarmVideoDurationValues();
  for (size_t i = 0; i < values.size(); i++)
    if (values[i] >= s_.alarmVideoDuration) return static_cast<int>(i);
  return 0;
}

std::string CameraObject::alarmVideoDurationAsText() const {
  const std::vector<int>& values = alarmVideoDurationValues();
  for (size_t i = 0; i < values.size(); i++)
    if (values[i] == s_.alarmVideoDuration) return alarmVideoDurationLabels()[i];
  return formatDurationFromValue(s_.alarmVideoDuration);
}

const std::string& CameraObject::telno(int index) const {
  static const std::string none;
  return index >= 0 && index < 4 ? telno_[index] : none;
}

// ---- setters ----

void CameraObject::changed(Field field, bool scheduleSave) {
  // The bit protects the new value in readSettings until save has sent it. Each further change
  // restarts the delay, so a run of quick edits goes out as one save.
  dirty_.set(field);
  if (scheduleSave) requestUpdateIn(kSaveDelaySeconds);
}

void CameraObject::setCameraButton(bool on) {
  if (on != s_.cameraButton) {
    s_.cameraButton = on;
    changed(kButton);
  }
}
void CameraObject::setCameraLEDIndicator(bool on) {
  if (on != s_.cameraLEDIndicator) {
    s_.cameraLEDIndicator = on;
    changed(kLed);
  }
}
// Unlike the setters that compare first, this one and setVoiceAlarm mark the field and schedule a
// save even when the value stays the same.
void CameraObject::setPirAlarm(bool on) {
  s_.pirAlarm = on;
  changed(kPir);
}
void CameraObject::setVoiceAlarm(bool on) {
  s_.voiceAlarm = on;
  changed(kVoice);
}
void CameraObject::setAlarmRecordVideo(bool on) {
  if (on != s_.alarmRecordVideo) {
    s_.alarmRecordVideo = on;
    changed(kRecordVideo);
  }
}
void CameraObject::setAlarmVideoClip(bool on) {
  if (on != s_.alarmVideoClip) {
    s_.alarmVideoClip = on;
    changed(kClip);
  }
}
void CameraObject::setAlarmHourlyLimit(int index) {
  if (index < 0 || index >= 6) return;
  // Picking a limit replaces an unlisted one even at the same index.
  if (index == s_.alarmHourlyLimit && !s_.alarmLimitRaw) return;
  s_.alarmHourlyLimit = index;
  s_.alarmLimitRaw.reset();
  changed(kLimit);
}
void CameraObject::setAlarmVideoDuration(int seconds) {
  if (seconds != s_.alarmVideoDuration) {
    s_.alarmVideoDuration = seconds;
    changed(kDuration);
  }
}
void CameraObject::setAlarmVideoClipDuration(int seconds) {
  if (seconds != s_.alarmVideoClipDuration) {
    s_.alarmVideoClipDuration = seconds;
    changed(kClipDuration);
  }
}
void CameraObject::setAlarmVideoDurationAsIndex(int index) {
  const std::vector<int>& values = alarmVideoDurationValues();
  if (index >= 0 && static_cast<size_t>(index) < values.size()) setAlarmVideoDuration(values[index]);
}

// Changes only the list in memory. The caller has to call requestUpdate afterwards, which marks
// the blocks as changed and schedules the save; until then a settings reply replaces the list.
bool CameraObject::addScheduleBlock(const ScheduleBlockData& block) {
  if (s_.scheduleBlocks.size() >= kMaxScheduleBlocks) return false;
  s_.scheduleBlocks.push_back(block);
  return true;
}

// ---- settings ----

std::optional<std::string> CameraObject::getLanDeviceParam(const std::string& name, const platform::Value& params,
                                                           const std::optional<std::string>& fallback) {
  for (size_t i = 0; i < params.size() && params.isArray(); i++) {
    const platform::Value p = params.at(i).value_or(platform::Value());
    // The first parameter with the name decides. If its value is not a text, the fallback is
    // returned and later entries of the same name are not looked at.
    if (p.getString("name") != name) continue;
    // A value that is not a text counts as absent.
    const std::optional<std::string> value = p.getString("value");
    return value ? value : fallback;
  }
  return fallback;
}

platform::Value CameraObject::buildParamValue(const std::string& value, const std::string& name) {
  platform::Value p = platform::Value::object();
  p.set("name", name);
  p.set("value", value);
  return p;
}

// Rebuilds the array with the first parameter of that name changed and everything else kept in
// order, including the other fields of the changed entry. A name not found is appended with
// "remoteValue" set to the same text.
void CameraObject::updateLanDeviceParam(const std::string& name, const std::string& value) {
  platform::Value updated = platform::Value::array();
  bool found = false;
  for (size_t i = 0; i < lanDeviceParams_.size() && lanDeviceParams_.isArray(); i++) {
    platform::Value p = lanDeviceParams_.at(i).value_or(platform::Value());
    if (!found && p.getString("name") == name) {
      p.set("value", value);
      found = true;
    }
    updated.append(p);
  }
  if (!found) {
    platform::Value p = buildParamValue(value, name);
    p.set("remoteValue", value);
    updated.append(p);
  }
  lanDeviceParams_ = updated;
}

bool CameraObject::getDetails() {
  if (!env_.rest) return false;
  std::weak_ptr<CameraObject> weak = weak_from_this();
  // Only a weak pointer goes into the request, so a camera dropped from the list can be freed
  // while the reply is outstanding. The return value tells whether a request was started, not
  // whether it succeeded.
  env_.rest->getCameraDetails(cameraId_, weak, [weak](const korvista::REST::Reply& reply, const std::any&) {
    if (auto self = weak.lock()) self->getDetailsResult(reply);
  });
  return true;
}

void CameraObject::readSettings(const platform::Value& params) {
  auto text = [&params](const std::string& name, const char* fallback) {
    // The dereference relies on the fallback: with one given, getLanDeviceParam always returns a
    // text.
    return *getLanDeviceParam(name, params, std::string(fallback));
  };
  auto on = [&](const char* name) { return text(name, "") == "ON"; };
  UserSettings fresh;
  fresh.cameraButton = on("privacy_button");
  // The parameter is inverted: "OFF" for system_ledoff means the indicator is on. save writes it
  // back with the same inversion, and a missing parameter reads as indicator off.
  fresh.cameraLEDIndicator = text("system_ledoff", "") == "OFF";
  fresh.pirAlarm = on("motion_detection");
  const std::string limit = text("alarm_limit", "15");
  fresh.alarmHourlyLimit = alarmHourlyLimitValueReversed(leadingInt(limit));
  // A limit the table cannot express is kept as its original text. "20" maps to index 0, whose
  // value is 0; "0" differs from "20", so "20" is kept and save sends it back unchanged. "15" maps
  // to index 3 and back to "15", so nothing is kept.
  if (limit != std::to_string(alarmHourlyLimitValue(fresh.alarmHourlyLimit))) fresh.alarmLimitRaw = limit;
  fresh.alarmRecordVideo = on("record_video");
  fresh.alarmVideoDuration = leadingInt(text("video_recording_duration", "180"));
  fresh.alarmVideoClip = on("alarm_video_clip");
  fresh.alarmVideoClipDuration = leadingInt(text("videoclip_duration", "5"));
  fresh.voiceAlarm = on("audio_detection");
  // Blocks are read at every number present, so one missing number does
  // not hide the blocks after it.
  for (int n = 0; n < static_cast<int>(kMaxScheduleBlocks); n++) {
    const std::string k = std::to_string(n);
    const std::optional<std::string> start = getLanDeviceParam("no_alarm_start_time_" + k, params, std::nullopt);
    if (!start) continue;
    fresh.scheduleBlocks.emplace_back(start, getLanDeviceParam("no_alarm_end_time_" + k, params, std::nullopt),
                                      getLanDeviceParam("no_alarm_weekdays_" + k, params, std::nullopt));
  }
  // The user's changes not yet sent stay.
  if (dirty_[kButton]) fresh.cameraButton = s_.cameraButton;
  if (dirty_[kLed]) fresh.cameraLEDIndicator = s_.cameraLEDIndicator;
  if (dirty_[kPir]) fresh.pirAlarm = s_.pirAlarm;
  if (dirty_[kVoice]) fresh.voiceAlarm = s_.voiceAlarm;
  if (dirty_[kRecordVideo]) fresh.alarmRecordVideo = s_.alarmRecordVideo;
  if (dirty_[kClip]) fresh.alarmVideoClip = s_.alarmVideoClip;
  if (dirty_[kLimit]) {
    fresh.alarmHourlyLimit = s_.alarmHourlyLimit;
    fresh.alarmLimitRaw = s_.alarmLimitRaw;
  }
  if (dirty_[kDuration]) fresh.alarmVideoDuration = s_.alarmVideoDuration;
  if (dirty_[kClipDuration]) fresh.alarmVideoClipDuration = s_.alarmVideoClipDuration;
  if (dirty_[kBlocks]) fresh.scheduleBlocks = s_.scheduleBlocks;
  // Replaces the settings in one step, after the unsent edits were copied from the old s_ into
  // fresh; assigning earlier would lose those edits.
  s_ = std::move(fresh);

  alarmMaxVideoClipDuration_ = leadingInt(text("max_videoclip_duration", "5"));
  videoClipEnabled_ = on("has_videoclip_recording");
  illuminationOn_ = on("illumination");
  alarmiPhoneNotification_ = on("iphone_notification");
  for (int i = 0; i < 4; i++) telno_[i] = text(kEmailPrefix + std::to_string(i), "");
}

void CameraObject::getDetailsResult(const korvista::REST::Reply& reply) {
  const platform::Value settings = reply ? reply->get("settings").value_or(platform::Value()) : platform::Value();
  const std::optional<platform::Value> params = settings.get("lanDeviceParams");
  if (params && params->isArray()) {
    lanDeviceParams_ = *params;
    // Set before anything else uses the parameters; from here on save may send. It is never
    // cleared again, so a later failed reply leaves the loaded settings editable.
    settingsLoaded_ = true;
    readSettings(lanDeviceParams_);
    // A change held back because the settings were missing goes out now.
    if (dirty_.any() && !saveOutstanding_) requestUpdateIn(kSaveDelaySeconds);
  } else {
    log("Camera " + std::to_string(cameraId_) + " settings could not be loaded");
    // Settings loaded before stay; never loaded ones show the defaults.
    if (!settingsLoaded_) readSettings(platform::Value::array());
  }
  // Posted for failed replies too, so an observer waiting for the details hears about either
  // outcome.
  post(kCameraSettingsGotDetails);
}

bool CameraObject::save(bool ending) {
  // Without the loaded array the request would carry only the parameters written below. The dirty
  // bits are left set, so getDetailsResult schedules the save again once the settings arrive.
  if (!settingsLoaded_) {
    log("Camera " + std::to_string(cameraId_) + " settings never loaded: not saved, asking for them again");
    getDetails();
    return false;
  }
  log("Camera " + std::to_string(cameraId_) + " save");
  auto flag = [](bool on) { return std::string(on ? "ON" : "OFF"); };
  // Parameters of functions the camera does not have are left as the service sent them; each group
  // below is written only under its feature flag.
  if (privacyButtonControlEnabled_) updateLanDeviceParam("privacy_button", flag(s_.cameraButton));
  if (ledControlEnabled_) updateLanDeviceParam("system_ledoff", s_.cameraLEDIndicator ? "OFF" : "ON");
  if (motionDetectionEnabled_) {
    updateLanDeviceParam("motion_detection", flag(s_.pirAlarm));
    updateLanDeviceParam("alarm_limit",
                         s_.alarmLimitRaw ? *s_.alarmLimitRaw : std::to_string(alarmHourlyLimitValue(s_.alarmHourlyLimit)));
    updateLanDeviceParam("record_video", flag(s_.alarmRecordVideo));
    updateLanDeviceParam("video_recording_duration", std::to_string(s_.alarmVideoDuration));
    if (videoClipEnabled_) {
      updateLanDeviceParam("alarm_video_clip", flag(s_.alarmVideoClip));
      updateLanDeviceParam("videoclip_duration", std::to_string(s_.alarmVideoClipDuration));
    }
  }
  if (voiceAlarmEnabled_) updateLanDeviceParam("audio_detection", flag(s_.voiceAlarm));
  updateLanDeviceParam("iphone_notification", flag(alarmiPhoneNotification_));

  // Builds a new array without the numbered parameters. This has to come before the addresses and
  // blocks are written, or the fresh entries would be removed as well.
  platform::Value kept = platform::Value::array();
  for (size_t i = 0; i < lanDeviceParams_.size(); i++) {
    const platform::Value p = lanDeviceParams_.at(i).value_or(platform::Value());
    const std::string name = p.getString("name").value_or("");
    bool removed = false;
    for (const char* prefix : kRemovedOnSave) removed = removed || startsWith(name, prefix);
    if (!removed) kept.append(p);
  }
  for (int i = 0; i < 4; i++)
    if (!telno_[i].empty()) kept.append(buildParamValue(telno_[i], kEmailPrefix + std::to_string(i)));
  lanDeviceParams_ = kept;
  for (size_t k = 0; k < s_.scheduleBlocks.size(); k++) {
    // Each block is given its place in the list as its number, so blocks read at numbers 0 and 2
    // are passed indexes 0 and 1 here.
    const platform::Value block = s_.scheduleBlocks[k].asArrayAtIndex(static_cast<int>(k));
    for (size_t j = 0; j < block.size(); j++) {
      const platform::Value p = *block.at(j);
      updateLanDeviceParam(*p.getString("name"), *p.getString("value"));
    }
  }
  platform::Value body = platform::Value::object();
  body.set("name", cameraname_);
  body.set("location", cameraLocation_);
  body.set("description", cameraDesc_);
  body.set("deleted", "false");
  body.set("configurationStatus", "OK");
  body.set("lanDeviceParams", lanDeviceParams_);
  // Cleared when the request is built, not when the reply comes, so an edit made while the request
  // is under way sets its bit anew and is sent by a later save.
  dirty_.reset();
  if (env_.rest)
    env_.rest->saveCameraDetails(body, cameraId_, weak_from_this(), [](const korvista::REST::Reply&, const std::any&) {});
  if (!ending) log("Update requested");
  return true;
}

// ---- delayed save ----

void CameraObject::requestUpdate() {
  // Covers the schedule blocks, which have no setter that marks them; call it after changing them.
  dirty_.set(kBlocks);
  requestUpdateIn(kSaveDelaySeconds);
}

void CameraObject::requestUpdateIn(double seconds) {
  // Only one save timer runs at a time: the old one is stopped first, so the delay counts from the
  // latest request.
  if (auto timer = saveTimer_.lock()) timer->invalidate();
  // The timer holds the camera, so a save asked for is sent even when a new
  // camera list replaced this one meanwhile.
  std::shared_ptr<CameraObject> self = shared_from_this();
  // The main loop holds the timer: a loop that ends first frees both.
  saveTimer_ = platform::Timer::scheduleUnowned(seconds, false, [self] { self->performImmediateUpdate(); });
  saveOutstanding_ = true;
}

bool CameraObject::takeOutstandingSave() {
  // Claims the pending save. The flag is cleared before the caller saves, so the timer and the
  // termination notice cannot both send the same one.
  if (!saveOutstanding_) return false;
  if (auto timer = saveTimer_.lock()) timer->invalidate();
  saveTimer_.reset();
  saveOutstanding_ = false;
  return true;
}

void CameraObject::performImmediateUpdate() {
  if (takeOutstandingSave()) save(false);
}

void CameraObject::requestImmediateUpdate() {
  // Gives a pending save the other delay, kImmediateSaveDelaySeconds; with nothing pending, no
  // request is made.
  if (saveOutstanding_) requestUpdateIn(kImmediateSaveDelaySeconds);
}

void CameraObject::applicationWillTerminate() {
  // Saves directly, without waiting for the timer, which may not fire any more once the
  // application ends.
  if (takeOutstandingSave()) save(true);
}

void CameraObject::updateAlarmiPhoneToken() {
  // Sends the complete settings at once, whether or not a field was changed, but only for a camera
  // with iphone_notification switched on.
  if (alarmiPhoneNotification_) save(false);
}

// ---- live state ----

void CameraObject::post(const char* name) {
  if (env_.notifications) env_.notifications->post(name, this);
}

void CameraObject::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  // A change of readiness is announced under the same name as loaded settings, so observers of
  // that name must expect it without a new reply.
  post(kCameraSettingsGotDetails);
  log("Camera " + std::to_string(cameraId_) + " state is " + std::to_string(ready ? 1 : 0));
}

void CameraObject::setConnectionStatus(int status) {
  const int current = connectionStatus_.load();
  // A 0 does not lower a status that is already 1 or more; it is turned into 1. With current 3 and
  // status 0, the camera ends at 1.
  if (status == 0 && current >= 1) status = 1;
  // Repeated values are dropped, except 1, which is stored and posted each time it is set.
  if (status == current && status != 1) return;
  log("camera connection status set to: " + std::to_string(status));
  connectionStatus_.store(status);
  post(kCameraConnectionStatusChanged);
}

void CameraObject::scheduleConnectionStatus(int status) {
  std::shared_ptr<platform::MainLoop> loop = platform::MainLoop::current();
  if (!loop) return;
  std::weak_ptr<CameraObject> weak = weak_from_this();
  // The change is applied when the loop runs the task, not during this call, and is dropped if the
  // camera is gone by then. Without a current loop nothing is scheduled.
  loop->post([weak, status] {
    if (auto self = weak.lock()) self->setConnectionStatus(status);
  });
}

void CameraObject::setLastImage(std::optional<platform::Image> image) {
  if (!image) return;  // an unreadable picture leaves the last one shown
  lastImage_ = std::move(image);
  if (miniatureView) miniatureView(*lastImage_);
}

void CameraObject::updateRecordingStatus(bool recording) {
  // Returning early on an equal value keeps repeated status replies from posting notifications.
  if (recording == recordingStatus_) return;
  recordingStatus_ = recording;
  post(kVideoRecordingStatusChangeNotification);
}

void CameraObject::updateIlluminationStatus(bool on) {
  if (on == illuminationOn_) return;
  illuminationOn_ = on;
  post(kCameraIlluminationSwitched);
}

// ---- commands ----

void CameraObject::sendCtrlCommand(const std::string& word) {
  if (!word.empty()) sendCommand(word);
}

void CameraObject::sendCommand(const std::string& word) {
  if (env_.sendCommand) env_.sendCommand(word, cameraId_);
}

void CameraObject::startVideoRecording() {
  // The state changes and observers are told before the command is handed over, without waiting
  // for an answer. A different state passed to updateRecordingStatus later replaces it.
  // stopVideoRecording works the same way.
  recordingStatus_ = true;
  post(kVideoRecordingStatusChangeNotification);
  if (env_.ctrlVideoRecording) env_.ctrlVideoRecording("start", cameraId_);
}

void CameraObject::stopVideoRecording() {
  recordingStatus_ = false;
  post(kVideoRecordingStatusChangeNotification);
  if (env_.ctrlVideoRecording) env_.ctrlVideoRecording("stop", cameraId_);
}

void CameraObject::switchIllumination() {
  if (!env_.rest) return;
  std::weak_ptr<CameraObject> weak = weak_from_this();
  env_.rest->setIllumination(
      cameraId_, illuminationOn_ ? "OFF" : "ON", weak,
      [weak](const korvista::REST::Reply& reply, const std::any&) {
        auto self = weak.lock();
        // Anything but a "SUCCESS" status, including no reply at all, leaves the light state as it
        // was and posts nothing.
        if (!self || !reply || reply->getString("status") != std::optional<std::string>("SUCCESS")) return;
        self->illuminationOn_ = !self->illuminationOn_;
        self->post(kCameraIlluminationSwitched);
      },
      {});
}
