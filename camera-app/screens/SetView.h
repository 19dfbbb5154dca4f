// One camera's settings. For the user's own camera three sections:
//   Camera_Control: "Still_pictures", "Status_light", "Privacy_button"
//   Alarms:         "Alarm_motion", "Alarm_voice", "Alarm_limit", "Schedule",
//                   "Record_video", "Recording_length", "Record_video_clip",
//                   "Video_clip_length"
//   Camera_status:  "Available", "Product", "Valid_to"
// A camera shared with the user has "Still_pictures" and the status rows
// only. Choices go into the camera object at once; it sends them to the
// service 3 s after the last, or 0.5 s after the user leaves this screen.
//
// Invariants (main thread): the controls are made once and serve every
// camera, so each showing and each settings reply sets them all again for
// the camera shown. The alarm rows (limit, schedule, lengths) and the
// record and clip switches take touches only while an alarm (motion or
// sound) is on for a camera of the user's own that has the alarm feature;
// the clip controls also need the camera's clip recording. A camera without
// the alarm feature shows its alarm switches off and its values empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "camera-app/screens/PickerViewController.h"
#include "camera-app/screens/ScheduleList.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "camera-app/state/CameraObject.h"
#include "ui-common/DisplayCell.h"
#include "ui-common/GenericSelection.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class SetView : public platform::ViewController,
                public platform::TableViewDataSource,
                public platform::TableViewDelegate,
                public uicommon::GenericSelectionDelegate,
                public PickerViewControllerDelegate {
 public:
  enum Section { kControlSection, kAlarmSection, kStatusSection };
  enum AlarmRow {
    kMotionRow, kVoiceRow, kLimitRow, kScheduleRow, kRecordRow, kRecordingLengthRow, kClipRow, kClipLengthRow
  };
  static constexpr const char* kDisplayCellId = "DisplayCell_ID";
  static constexpr const char* kAlarmLimitTag = "alarmLimit";
  static constexpr const char* kRecordingLengthTag = "recordingLength";
  static constexpr int kClipStartValue = 5;
  static constexpr const char* kNoConnectionImage = "no_connectivity.png";
  static constexpr const char* kConnectedImage = "connectivity_est2.png";

  static std::shared_ptr<SetView> create(std::weak_ptr<SettingsNavigator> navigator,
                                         std::shared_ptr<platform::NotificationCenter> notifications);
  ~SetView() override;

  std::string kind() const override { return "SetView"; }

  // Shows the camera and asks the service for its settings again.
  void setCameraObject(std::shared_ptr<CameraObject> camera);
  const std::shared_ptr<CameraObject>& cameraObject() const { return camera_; }
  bool ownCamera() const { return !camera_ || camera_->isBelongsToCurrentUser(); }

  void refreshValues();
  void updateAlarmControlsAvailability();

  // Controls, for the renderer and tests.
  std::shared_ptr<platform::TableView> tableView();
  const std::shared_ptr<platform::Switch>& stillPicturesSwitch() const { return stillPicturesSwitch_; }
  const std::shared_ptr<platform::Switch>& cameraLEDIndicatorSwitch() const { return cameraLEDIndicatorSwitch_; }
  const std::shared_ptr<platform::Switch>& cameraPrivacySwitch() const { return cameraPrivacySwitch_; }
  const std::shared_ptr<platform::Switch>& pirSwitch() const { return pirSwitch_; }
  const std::shared_ptr<platform::Switch>& voiceAlarmSwitch() const { return voiceAlarmSwitch_; }
  const std::shared_ptr<platform::Switch>& alarmRecordVideoSwitch() const { return alarmRecordVideoSwitch_; }
  const std::shared_ptr<platform::Switch>& alarmVideoClipSwitch() const { return alarmVideoClipSwitch_; }
  const std::shared_ptr<platform::Label>& limitLabel() const { return limitLabel_; }
  const std::shared_ptr<platform::Label>& scheduleLabel() const { return scheduleLabel_; }
  const std::shared_ptr<platform::Label>& alarmVideoDurationLabel() const { return alarmVideoDurationLabel_; }
  const std::shared_ptr<platform::Label>& alarmVideoClipDurationLabel() const { return alarmVideoClipDurationLabel_; }
  const std::shared_ptr<platform::Label>& productLabel() const { return productLabel_; }
  const std::shared_ptr<platform::Label>& validToLabel() const { return validToLabel_; }
  // What the "Available" row shows now.
  std::shared_ptr<platform::View> availableView() const;
  const std::shared_ptr<platform::ImageView>& noConnectionImageView() const { return noConnectionImageView_; }
  const std::shared_ptr<platform::ActivityIndicator>& connectingImageView() const { return connectingImageView_; }
  const std::shared_ptr<platform::ImageView>& connectedImageView() const { return connectedImageView_; }
  // Made on first use.
  const std::shared_ptr<uicommon::GenericSelection>& genericSelection() const { return genericSelection_; }
  const std::shared_ptr<ScheduleList>& scheduleList() const { return scheduleList_; }
  const std::shared_ptr<PickerViewController>& videoClipDurationViewController() const {
    return videoClipDurationViewController_;
  }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  int numberOfSections(platform::TableView&) override;
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

  void selectionIndexChanged(uicommon::GenericSelection& selection, int index) override;
  void pick(PickerViewController& picker, int value) override;

 private:
  SetView(std::weak_ptr<SettingsNavigator> navigator, std::shared_ptr<platform::NotificationCenter> notifications);
  std::shared_ptr<uicommon::DisplayCell> makeCell(const char* nameKey, const std::shared_ptr<platform::View>& view);
  std::shared_ptr<platform::Switch> makeSwitch(void (SetView::*action)(bool));
  std::shared_ptr<platform::Label> makeValueLabel() const;
  std::vector<std::shared_ptr<uicommon::DisplayCell>> rowsOf(int section) const;
  void gotCameraSettingsDetails(const platform::Notification& notification);
  // The alarm switches and values of the camera shown (a camera without
  // alarms: all off and empty).
  void showAlarmValues();
  void showSelection(const char* tag, const char* titleKey, int selected, std::vector<std::string> labels);
  void showClipPicker();
  void push(const std::shared_ptr<platform::ViewController>& screen);
  // The switch actions.
  void stillPicturesChanged(bool on);
  void ledChanged(bool on);
  void privacyChanged(bool on);
  void pirChanged(bool on);
  void voiceChanged(bool on);
  void recordVideoChanged(bool on);
  void videoClipChanged(bool on);

  const std::weak_ptr<SettingsNavigator> navigator_;
  const std::shared_ptr<platform::NotificationCenter> notifications_;
  platform::NotificationCenter::Token detailsToken_ = 0;
  std::shared_ptr<CameraObject> camera_;

  std::shared_ptr<platform::Switch> stillPicturesSwitch_, cameraLEDIndicatorSwitch_, cameraPrivacySwitch_, pirSwitch_,
      voiceAlarmSwitch_, alarmRecordVideoSwitch_, alarmVideoClipSwitch_;
  std::shared_ptr<platform::Label> limitLabel_, scheduleLabel_, alarmVideoDurationLabel_, alarmVideoClipDurationLabel_,
      productLabel_, validToLabel_;
  std::shared_ptr<platform::ImageView> noConnectionImageView_, connectedImageView_;
  std::shared_ptr<platform::ActivityIndicator> connectingImageView_;
  std::shared_ptr<uicommon::DisplayCell> stillCell_, ledCell_, privacyCell_, pirCell_, voiceCell_, alarmLimitCell_,
      scheduleCell_, recordCell_, alarmVideoDurationCell_, clipCell_, alarmVideoClipDurationCell_, availableCell_,
      productCell_, validToCell_;
  std::shared_ptr<uicommon::GenericSelection> genericSelection_;
  std::shared_ptr<ScheduleList> scheduleList_;
  std::shared_ptr<PickerViewController> videoClipDurationViewController_;
};
