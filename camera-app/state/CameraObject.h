// One camera of the account as the camera application models it: what the
// camera list says of it (name, product, features, sharing), its alarm and
// light settings as the service stores them (loaded with getDetails, sent
// back by save, changes within 3 s going out as one delayed save), the live
// state the bridge reports, the view preferences kept on the phone, and the
// commands. Screens hear of changes through notifications with the camera
// as sender.
//
// Every value read from the service is type-checked: a member of the wrong
// type counts as absent. A list entry without a numeric "lanDeviceId" makes
// no camera.
//
// Invariants:
// - No save is built on settings never loaded: a save asked for before a
//   settings load succeeded sends nothing and asks for the details again.
// - A settings reply arriving while a save is outstanding keeps the fields
//   the user changed since; the save then sends them on top of the reply.
// - An "alarm_limit" or recording length the lists do not hold is written
//   back as it came until the user picks one.
// - Schedule blocks are read at every number 0..99 present and written back
//   numbered from 0 without gaps; there are never more than 100.
// - Zoom scales stay within [kMinZoomScale, kMaxZoomScale].
// - Main thread only, except scheduleConnectionStatus and the bridge's
//   reads of cameraId and connectionStatus.
// - A pending save timer keeps the camera alive until the save was sent.
#ifndef CAMERA_APP_STATE_CAMERAOBJECT_H_
#define CAMERA_APP_STATE_CAMERAOBJECT_H_

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/bridge/BridgeCamera.h"
#include "camera-app/service/REST.h"
#include "camera-app/state/ScheduleBlockData.h"

namespace platform {
class Timer;
}

// Notification names (sender: the camera).
extern const char* const kCameraSettingsGotDetails;
extern const char* const kCameraConnectionStatusChanged;
extern const char* const kCameraIlluminationSwitched;
extern const char* const kVideoRecordingStatusChangeNotification;

class CameraObject : public BridgeCamera, public std::enable_shared_from_this<CameraObject> {
 public:
  // What a camera uses of the application; everything outlives the camera.
  struct Environment {
    korvista::REST* rest = nullptr;
    platform::UserDefaults* defaults = nullptr;
    std::shared_ptr<platform::NotificationCenter> notifications;
    const platform::Localization* strings = nullptr;
    // The delegate's commands: a word to the camera through the bridge, and
    // "start" / "stop" of recording.
    std::function<void(const std::string& word, uint32_t cameraId)> sendCommand;
    std::function<void(const std::string& action, uint32_t cameraId)> ctrlVideoRecording;
  };

  struct Point {
    double x = 0, y = 0;
  };

  static constexpr double kSaveDelaySeconds = 3.0;
  static constexpr double kImmediateSaveDelaySeconds = 0.5;
  static constexpr double kMinZoomScale = 1.0;
  static constexpr double kMaxZoomScale = 4.0;
  static constexpr std::size_t kMaxScheduleBlocks = 100;

  // The camera of one "devices" entry; null without a numeric "lanDeviceId".
  static std::shared_ptr<CameraObject> fromDictionary(const platform::Value& entry, Environment environment);
  ~CameraObject() override;
  CameraObject(const CameraObject&) = delete;
  CameraObject& operator=(const CameraObject&) = delete;

  // Identity and description.
  unsigned cameraId() const override { return cameraId_; }
  const std::string& cameraname() const { return cameraname_; }
  const std::string& cameraLocation() const { return cameraLocation_; }
  const std::string& cameraDesc() const { return cameraDesc_; }
  const std::string& productName() const { return productName_; }
  // Seconds since 1970; none when the entry had no number.
  std::optional<double> validTo() const { return validTo_; }
  bool shared() const { return shared_; }
  bool isBelongsToCurrentUser() const { return !shared_ || belongsToCurrentUser_; }
  const std::optional<std::string>& ownerEmail() const { return ownerEmail_; }

  // Capabilities.
  bool homeEnabled() const { return homeEnabled_; }
  bool panEnabled() const { return panEnabled_; }
  bool tiltEnabled() const { return tiltEnabled_; }
  bool illuminationEnabled() const { return illuminationEnabled_; }
  bool motionDetectionEnabled() const { return motionDetectionEnabled_; }
  bool ledControlEnabled() const { return ledControlEnabled_; }
  bool privacyButtonControlEnabled() const { return privacyButtonControlEnabled_; }
  bool voiceAlarmEnabled() const { return voiceAlarmEnabled_; }
  bool recordingEnabled() const { return recordingEnabled_; }
  bool alarmEnabled() const { return alarmEnabled_; }
  bool alarmRecordingEnabled() const { return alarmRecordingEnabled_; }
  bool eventPlaybackEnabled() const { return eventPlaybackEnabled_; }

  // Settings.
  const platform::Value& lanDeviceParams() const { return lanDeviceParams_; }
  bool settingsLoaded() const { return settingsLoaded_; }
  bool cameraButton() const { return s_.cameraButton; }
  bool cameraLEDIndicator() const { return s_.cameraLEDIndicator; }
  bool pirAlarm() const { return s_.pirAlarm; }
  bool voiceAlarm() const { return s_.voiceAlarm; }
  bool alarmRecordVideo() const { return s_.alarmRecordVideo; }
  bool alarmVideoClip() const { return s_.alarmVideoClip; }
  bool videoClipEnabled() const { return videoClipEnabled_; }
  bool alarmiPhoneNotification() const { return alarmiPhoneNotification_; }
  bool illuminationOn() const { return illuminationOn_; }
  int alarmHourlyLimit() const { return s_.alarmHourlyLimit; }
  int alarmVideoDuration() const { return s_.alarmVideoDuration; }
  int alarmVideoClipDuration() const { return s_.alarmVideoClipDuration; }
  int alarmMaxVideoClipDuration() const { return alarmMaxVideoClipDuration_; }
  // telno1..telno4 as 0..3; "" when none.
  const std::string& telno(int index) const;
  std::vector<ScheduleBlockData>& scheduleBlocks() { return s_.scheduleBlocks; }
  const std::vector<ScheduleBlockData>& scheduleBlocks() const { return s_.scheduleBlocks; }
  // Appends a block unless there are kMaxScheduleBlocks already.
  bool addScheduleBlock(const ScheduleBlockData& block);

  // Setters that schedule a delayed save on a change (pir and voice on
  // every call).
  void setCameraButton(bool on);
  void setCameraLEDIndicator(bool on);
  void setPirAlarm(bool on);
  void setVoiceAlarm(bool on);
  void setAlarmRecordVideo(bool on);
  void setAlarmVideoClip(bool on);
  void setAlarmHourlyLimit(int index);
  void setAlarmVideoDuration(int seconds);
  void setAlarmVideoClipDuration(int seconds);
  void setAlarmVideoDurationAsIndex(int index);
  int alarmVideoDurationAsIndex() const;
  // The list's label, or the real length ("%d:%02d") when the list lacks it.
  std::string alarmVideoDurationAsText() const;
  std::string alarmVideoClipDurationAsText() const { return formatDurationFromValue(s_.alarmVideoClipDuration); }
  std::string scheduleCountAsText() const { return std::to_string(s_.scheduleBlocks.size()); }
  static const std::vector<std::string>& alarmVideoDurationLabels();
  static const std::vector<int>& alarmVideoDurationValues();
  static std::string formatDurationFromValue(int seconds);

  // Alarm limit: index 0..5 <-> hourly value.
  static int alarmHourlyLimitValue(int index);
  static int alarmHourlyLimitValueReversed(int value);
  static std::string alarmHourlyLimitDesc(int index, const platform::Localization& strings);

  // The service's settings.
  bool getDetails();
  void getDetailsResult(const korvista::REST::Reply& reply);
  // ending: the application is ending (only decides what is logged).
  bool save(bool ending);
  // Named parameters of lanDeviceParams.
  void updateLanDeviceParam(const std::string& name, const std::string& value);
  static platform::Value buildParamValue(const std::string& value, const std::string& name);
  static std::optional<std::string> getLanDeviceParam(const std::string& name, const platform::Value& params,
                                                      const std::optional<std::string>& fallback);

  // Delayed save.
  bool saveOutstanding() const { return saveOutstanding_; }
  // The schedule screens' edits: save in kSaveDelaySeconds.
  void requestUpdate();
  void requestUpdateIn(double seconds);
  // Leaving the settings screen: an outstanding save goes in 0.5 s.
  void requestImmediateUpdate();
  void performImmediateUpdate();
  void applicationWillTerminate();
  // The push token changed: save when the phone gets alarms.
  void updateAlarmiPhoneToken();

  // Live state (BridgeCamera).
  bool ready() const override { return ready_; }
  bool stillPictures() const override { return stillPictures_; }
  int connectionStatus() const override { return connectionStatus_.load(); }
  void setConnectionStatus(int status) override;
  void scheduleConnectionStatus(int status) override;
  void setReadySynch(bool ready) override { setReady(ready); }
  void setLastImage(std::optional<platform::Image> image) override;
  void setReady(bool ready);
  const std::optional<platform::Image>& lastImage() const { return lastImage_; }
  // Told of each new last picture (the miniature tile).
  std::function<void(const platform::Image&)> miniatureView;
  bool recordingStatus() const { return recordingStatus_; }
  void updateRecordingStatus(bool recording);
  void updateIlluminationStatus(bool on);

  // Commands.
  void ptMoveUp() { sendCtrlCommand("up"); }
  void ptMoveDown() { sendCtrlCommand("down"); }
  void ptMoveLeft() { sendCtrlCommand("left"); }
  void ptMoveRight() { sendCtrlCommand("right"); }
  void ptCenter() { sendCtrlCommand("center"); }
  void sendCtrlCommand(const std::string& word);
  void sendCommand(const std::string& word);
  void startVideoRecording();
  void stopVideoRecording();
  void switchIllumination();

  // View preferences (the getters are spelled "Lansdscape", as the screens call them).
  void setStillPictures(bool still);
  double getZoomScaleInLansdscape(bool landscape) const { return landscape ? landscapeZoom_ : portraitZoom_; }
  void setZoomScale(double scale, bool landscape);
  Point getContentOffsetInLansdscape(bool landscape);
  void setContentOffset(Point offset, bool landscape);

 private:
  // What the user changes and a save writes.
  struct UserSettings {
    bool cameraButton = false, cameraLEDIndicator = false, pirAlarm = false, voiceAlarm = false;
    bool alarmRecordVideo = false, alarmVideoClip = false;
    int alarmHourlyLimit = 3, alarmVideoDuration = 180, alarmVideoClipDuration = 5;
    std::optional<std::string> alarmLimitRaw;  // an unlisted limit, written back as it came
    std::vector<ScheduleBlockData> scheduleBlocks;
  };
  enum Field { kButton, kLed, kPir, kVoice, kRecordVideo, kClip, kLimit, kDuration, kClipDuration, kBlocks, kFields };

  CameraObject(uint32_t id, Environment environment);
  void readEntry(const platform::Value& entry);
  void readViewPreferences();
  void writeViewPreferences();
  void readSettings(const platform::Value& params);
  void changed(Field field, bool scheduleSave = true);
  // Stops the timer of an outstanding save; false when none was outstanding.
  bool takeOutstandingSave();
  void post(const char* name);

  const uint32_t cameraId_;
  Environment env_;
  std::string cameraname_, cameraLocation_, cameraDesc_, productName_;
  std::optional<double> validTo_;
  std::optional<std::string> ownerEmail_;
  bool shared_ = false, belongsToCurrentUser_ = false;
  bool homeEnabled_ = false, panEnabled_ = false, tiltEnabled_ = false, illuminationEnabled_ = false;
  bool motionDetectionEnabled_ = false, ledControlEnabled_ = false, privacyButtonControlEnabled_ = false;
  bool voiceAlarmEnabled_ = false, recordingEnabled_ = false, alarmEnabled_ = false;
  bool alarmRecordingEnabled_ = false, eventPlaybackEnabled_ = false;

  platform::Value lanDeviceParams_;  // null until a load brought an array
  bool settingsLoaded_ = false;
  UserSettings s_;
  std::bitset<kFields> dirty_;  // changed since the last save
  bool videoClipEnabled_ = false, alarmiPhoneNotification_ = false, illuminationOn_ = false;
  int alarmMaxVideoClipDuration_ = 5;
  std::string telno_[4];

  std::weak_ptr<platform::Timer> saveTimer_;  // the main loop holds it while it runs
  bool saveOutstanding_ = false;
  platform::NotificationCenter::Token terminateToken_ = 0;

  bool ready_ = false;
  std::atomic<int> connectionStatus_{0};
  std::optional<platform::Image> lastImage_;
  bool recordingStatus_ = false;

  bool stillPictures_ = true;
  double landscapeZoom_ = 1, portraitZoom_ = 1;
  Point landscapeOffset_, portraitOffset_;
};

#endif  // CAMERA_APP_STATE_CAMERAOBJECT_H_
