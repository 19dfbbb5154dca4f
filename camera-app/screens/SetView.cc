/*
 * Shows the settings of one camera in a grouped table and changes them. Controls and cells are
 * made in viewDidLoad(), and rowsOf() picks which of them form each section. Values flow from the
 * camera to the controls through refreshValues() and showAlarmValues(), and back through the
 * switch actions, pick() and selectionIndexChanged(). updateAlarmControlsAvailability() decides
 * apart from that which alarm rows are enabled. Camera and view may come in either order, since
 * refreshValues() waits until both exist.
 */
#include "camera-app/screens/SetView.h"

#include <any>
#include <utility>

#include "platform/DateFormat.h"
#include "platform/Image.h"
#include "camera-app/cells/ValueLabel.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr double kValueWidth = 120;
constexpr double kStatusImageSize = 24;

std::shared_ptr<platform::ImageView> statusImage(const char* name) {
  auto view = std::make_shared<platform::ImageView>(platform::Rect(0, 0, kStatusImageSize, kStatusImageSize));
  view->setImage(platform::Image::named(uicommon::UiStyle::assetsFolder(), name));
  return view;
}

}  // namespace

std::shared_ptr<SetView> SetView::create(std::weak_ptr<SettingsNavigator> navigator,
                                         std::shared_ptr<platform::NotificationCenter> notifications) {
  std::shared_ptr<SetView> screen(new SetView(std::move(navigator), std::move(notifications)));
  if (screen->notifications_) {
    // The observation is set up here and not in the constructor, because a weak pointer to the
    // screen exists only once a shared_ptr owns it.
    std::weak_ptr<SetView> weak = screen;
    screen->detailsToken_ = screen->notifications_->observe(
        kCameraSettingsGotDetails, nullptr, weak, [weak](const platform::Notification& n) {
          if (const auto self = weak.lock()) self->gotCameraSettingsDetails(n);
        });
  }
  return screen;
}

SetView::SetView(std::weak_ptr<SettingsNavigator> navigator, std::shared_ptr<platform::NotificationCenter> notifications)
    : navigator_(std::move(navigator)), notifications_(std::move(notifications)) {}

SetView::~SetView() {
  if (notifications_ && detailsToken_) notifications_->remove(detailsToken_);
}

std::shared_ptr<platform::TableView> SetView::tableView() {
  return std::static_pointer_cast<platform::TableView>(view());
}

void SetView::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

// Ties a switch to a member function that takes the new state, so one action body serves every
// setting.
std::shared_ptr<platform::Switch> SetView::makeSwitch(void (SetView::*action)(bool)) {
  auto control = std::make_shared<platform::Switch>();
  std::weak_ptr<SetView> weak = std::static_pointer_cast<SetView>(shared_from_this());
  // The switch holds this action; capturing itself strongly would keep it alive for good.
  std::weak_ptr<platform::Switch> weakSwitch = control;
  control->addAction(platform::ControlEventValueChanged, [weak, weakSwitch, action] {
    const auto self = weak.lock();
    const auto sender = weakSwitch.lock();
    if (self && sender) ((*self).*action)(sender->isOn());
  });
  return control;
}

std::shared_ptr<platform::Label> SetView::makeValueLabel() const {
  return valuelabel::make(kValueWidth, CameraLook::shared().boldFont());
}

std::shared_ptr<uicommon::DisplayCell> SetView::makeCell(const char* nameKey, const std::shared_ptr<platform::View>& view) {
  auto cell = std::make_shared<uicommon::DisplayCell>(kDisplayCellId);
  cell->nameLabel()->setText(cameraText(nameKey));
  cell->setView(view);
  cell->setEnabled(true);
  return cell;
}

void SetView::viewDidLoad() {
  // The controls have to exist before the cells, because makeCell() places each one in its row.
  stillPicturesSwitch_ = makeSwitch(&SetView::stillPicturesChanged);
  cameraLEDIndicatorSwitch_ = makeSwitch(&SetView::ledChanged);
  cameraPrivacySwitch_ = makeSwitch(&SetView::privacyChanged);
  pirSwitch_ = makeSwitch(&SetView::pirChanged);
  voiceAlarmSwitch_ = makeSwitch(&SetView::voiceChanged);
  alarmRecordVideoSwitch_ = makeSwitch(&SetView::recordVideoChanged);
  alarmVideoClipSwitch_ = makeSwitch(&SetView::videoClipChanged);
  limitLabel_ = makeValueLabel();
  scheduleLabel_ = makeValueLabel();
  alarmVideoDurationLabel_ = makeValueLabel();
  alarmVideoClipDurationLabel_ = makeValueLabel();
  productLabel_ = makeValueLabel();
  validToLabel_ = makeValueLabel();
  noConnectionImageView_ = statusImage(kNoConnectionImage);
  connectedImageView_ = statusImage(kConnectedImage);
  connectingImageView_ = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::Gray);

  stillCell_ = makeCell("Still_pictures", stillPicturesSwitch_);
  ledCell_ = makeCell("Status_light", cameraLEDIndicatorSwitch_);
  privacyCell_ = makeCell("Privacy_button", cameraPrivacySwitch_);
  pirCell_ = makeCell("Alarm_motion", pirSwitch_);
  voiceCell_ = makeCell("Alarm_voice", voiceAlarmSwitch_);
  alarmLimitCell_ = makeCell("Alarm_limit", limitLabel_);
  scheduleCell_ = makeCell("Schedule", scheduleLabel_);
  recordCell_ = makeCell("Record_video", alarmRecordVideoSwitch_);
  alarmVideoDurationCell_ = makeCell("Recording_length", alarmVideoDurationLabel_);
  clipCell_ = makeCell("Record_video_clip", alarmVideoClipSwitch_);
  alarmVideoClipDurationCell_ = makeCell("Video_clip_length", alarmVideoClipDurationLabel_);
  // The picture is only a start value; refreshValues() swaps it by the connection's state.
  availableCell_ = makeCell("Available", noConnectionImageView_);
  productCell_ = makeCell("Product", productLabel_);
  validToCell_ = makeCell("Valid_to", validToLabel_);
  // These are the rows shouldSelectRow() accepts, so they alone get a highlight.
  for (const auto& cell : {alarmLimitCell_, scheduleCell_, alarmVideoDurationCell_, alarmVideoClipDurationCell_})
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  // The clip length row is left out because showAlarmValues() gives or takes its chevron to suit
  // the camera.
  for (const auto& cell : {alarmLimitCell_, scheduleCell_, alarmVideoDurationCell_}) cell->setAccessoryBlueChevron();

  const auto self = std::static_pointer_cast<SetView>(shared_from_this());
  tableView()->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView()->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  // A camera set before the view was loaded could not be shown then, so its values are filled in
  // now.
  refreshValues();
}

void SetView::setCameraObject(std::shared_ptr<CameraObject> camera) {
  camera_ = std::move(camera);
  if (camera_) camera_->getDetails();
  // What the camera already knows is shown at once; the details asked for above bring a second
  // refresh when their notification comes.
  refreshValues();
}

void SetView::gotCameraSettingsDetails(const platform::Notification& notification) {
  // The observation made in create() names no camera, so details of another one are dropped here.
  if (camera_ && notification.sender == camera_.get()) {
    refreshValues();
    // refreshValues() sets values but does not enable or disable the alarm rows, and the new
    // details may change both.
    updateAlarmControlsAvailability();
  }
}

// The one mapping from section and row to a cell; the counts and cellForRow() both use it. The
// order of the alarm rows has to agree with the row constants that shouldSelectRow() and
// didSelectRow() test.
std::vector<std::shared_ptr<uicommon::DisplayCell>> SetView::rowsOf(int section) const {
  // Here section 1 holds the status rows, while for an own camera the sections go by their
  // constants and include the alarms.
  if (!ownCamera()) {
    if (section == 0) return {stillCell_};
    if (section == 1) return {availableCell_, productCell_, validToCell_};
    return {};
  }
  switch (section) {
    case kControlSection:
      return {stillCell_, ledCell_, privacyCell_};
    case kAlarmSection:
      return {pirCell_,     voiceCell_, alarmLimitCell_, scheduleCell_, recordCell_, alarmVideoDurationCell_,
              clipCell_, alarmVideoClipDurationCell_};
    case kStatusSection:
      return {availableCell_, productCell_, validToCell_};
    default:
      return {};
  }
}

// Has to agree with rowsOf() and titleForHeader(), which tell the same two layouts apart.
int SetView::numberOfSections(platform::TableView&) { return ownCamera() ? 3 : 2; }

int SetView::numberOfRows(platform::TableView&, int section) { return static_cast<int>(rowsOf(section).size()); }

std::shared_ptr<platform::TableViewCell> SetView::cellForRow(platform::TableView&, const platform::IndexPath& row) {
  const auto rows = rowsOf(row.section);
  return row.row >= 0 && row.row < static_cast<int>(rows.size()) ? rows[row.row] : nullptr;
}

std::string SetView::titleForHeader(platform::TableView&, int section) {
  if (!ownCamera()) return cameraText(section == 0 ? "Camera_Control" : "Camera_status");
  static const char* const kHeaders[] = {"Camera_Control", "Alarms", "Camera_status"};
  return section >= 0 && section < 3 ? cameraText(kHeaders[section]) : std::string();
}

// Gives whichever connection view the cell holds at the moment, or null before the cells are made.
std::shared_ptr<platform::View> SetView::availableView() const { return availableCell_ ? availableCell_->view() : nullptr; }

// Needs the camera and the controls: refreshValues() tests for both, and viewWillAppear() tests
// for the camera and runs with the view loaded.
void SetView::showAlarmValues() {
  const CameraObject& c = *camera_;
  const platform::Localization& strings = *cameraAppStrings();
  // A camera without alarms shows none, whatever the camera before showed.
  const bool alarms = c.alarmEnabled();
  // These two build on the alarm feature. With alarms and motion detection but no recording, the
  // limit and the schedule count are shown while both length labels stay blank.
  const bool motion = alarms && c.motionDetectionEnabled();
  const bool recordings = alarms && c.alarmRecordingEnabled();
  pirSwitch_->setOn(alarms && c.pirAlarm());
  voiceAlarmSwitch_->setOn(alarms && c.voiceAlarm());
  limitLabel_->setText(motion ? CameraObject::alarmHourlyLimitDesc(c.alarmHourlyLimit(), strings) : std::string());
  alarmRecordVideoSwitch_->setOn(recordings && c.alarmRecordVideo());
  alarmVideoDurationLabel_->setText(recordings && motion ? c.alarmVideoDurationAsText() : std::string());
  alarmVideoClipSwitch_->setOn(recordings && c.alarmVideoClip());
  // The cell is kept when the camera changes, so the chevron has to be taken away as well as
  // given.
  if (recordings && c.videoClipEnabled())
    alarmVideoClipDurationCell_->setAccessoryBlueChevron();
  else
    alarmVideoClipDurationCell_->clearAccessoryBlueChevron();
  // The clip length also needs the clip setting itself to be on; otherwise the label is blank.
  alarmVideoClipDurationLabel_->setText(recordings && motion && c.videoClipEnabled() && c.alarmVideoClip()
                                            ? c.alarmVideoClipDurationAsText()
                                            : std::string());
  scheduleLabel_->setText(motion ? c.scheduleCountAsText() : std::string());
}

void SetView::refreshValues() {
  // viewDidLoad() makes this switch first and calls here last, so its presence stands for all the
  // controls.
  if (!stillPicturesSwitch_ || !camera_) return;
  const CameraObject& c = *camera_;
  setTitle(c.cameraname());
  stillPicturesSwitch_->setOn(c.stillPictures());
  cameraLEDIndicatorSwitch_->setOn(c.cameraLEDIndicator());
  cameraPrivacySwitch_->setOn(c.cameraButton());
  showAlarmValues();
  // A negative status wins over ready(). What is neither negative nor ready counts as still
  // connecting.
  if (c.connectionStatus() < 0) {
    availableCell_->setView(noConnectionImageView_);
  } else if (c.ready()) {
    availableCell_->setView(connectedImageView_);
  } else {
    availableCell_->setView(connectingImageView_);
    connectingImageView_->startAnimating();
  }
  productLabel_->setText(c.productName());
  const auto format = platform::DateFormat::create("dd.MM.yy", platform::TimeZone::local());
  // A camera without an end date, or a format that could not be made, shows "N_A"; 5 March 2024
  // would read 05.03.24.
  validToLabel_->setText(c.validTo() && format ? format->format(static_cast<int64_t>(*c.validTo())) : cameraText("N_A"));
  // Another camera can mean other sections and rows, so the whole table is asked for again.
  tableView()->reloadData();
}

void SetView::viewWillAppear(bool) {
  if (!camera_) return;
  const CameraObject& c = *camera_;
  const bool own = ownCamera();
  // Choices made on the screens above show on return.
  showAlarmValues();
  // Rows of capabilities the camera lacks take no touches.
  ledCell_->setUserInteractionEnabled(c.ledControlEnabled());
  // The row's touches depend on the camera's ability alone; the switch in it also needs
  // ownCamera().
  privacyCell_->setUserInteractionEnabled(c.privacyButtonControlEnabled());
  cameraPrivacySwitch_->setEnabled(c.privacyButtonControlEnabled() && own);
  cameraLEDIndicatorSwitch_->setEnabled(c.ledControlEnabled() && own);
  pirSwitch_->setEnabled(c.alarmEnabled() && c.motionDetectionEnabled() && own);
  voiceAlarmSwitch_->setEnabled(c.alarmEnabled() && c.voiceAlarmEnabled() && own);
  updateAlarmControlsAvailability();
}

void SetView::viewDidAppear(bool) { updateAlarmControlsAvailability(); }

void SetView::updateAlarmControlsAvailability() {
  // Details can arrive before the view is loaded, when there are no controls to enable yet.
  if (!camera_ || !pirSwitch_) return;
  const CameraObject& c = *camera_;
  // Without the alarm feature or motion detection the rows never apply.
  const bool alarmOn = ownCamera() && c.alarmEnabled() && (c.pirAlarm() || c.voiceAlarm());
  // One of the two alarm switches is enough for alarmOn. With both off it is false, and with it
  // every condition below, so all these rows are disabled.
  const bool motionRows = alarmOn && c.motionDetectionEnabled();
  const bool clips = motionRows && c.videoClipEnabled();
  alarmRecordVideoSwitch_->setEnabled(motionRows && c.alarmRecordingEnabled());
  recordCell_->setEnabled(motionRows && c.alarmRecordingEnabled());
  alarmLimitCell_->setEnabled(motionRows);
  scheduleCell_->setEnabled(motionRows);
  alarmVideoDurationCell_->setEnabled(motionRows);
  alarmVideoClipSwitch_->setEnabled(clips);
  clipCell_->setEnabled(clips);
  alarmVideoClipDurationCell_->setEnabled(clips);
}

void SetView::viewDidDisappear(bool) {
  // Leaving the settings (not opening a choice on top of them) sends what
  // waits soon.
  const auto* nav = navigationController();
  // A screen pushed on top leaves this one in the stack, so the update can wait; going back takes
  // it out. Without a navigation controller the screen counts as left.
  bool stillStacked = false;
  if (nav)
    for (const auto& screen : nav->viewControllers()) stillStacked = stillStacked || screen.get() == this;
  if (!stillStacked && camera_) camera_->requestImmediateUpdate();
}

bool SetView::shouldSelectRow(platform::TableView&, const platform::IndexPath& row) {
  // Rows with a switch and rows that only inform open nothing, so they refuse the selection.
  if (!ownCamera() || row.section != kAlarmSection) return false;
  return row.row == kLimitRow || row.row == kScheduleRow || row.row == kRecordingLengthRow || row.row == kClipLengthRow;
}

void SetView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  table.deselectRow(row, true);
  // The test also settles the section, so the row constants below are unambiguous even when this
  // is called directly.
  if (!camera_ || !shouldSelectRow(table, row)) return;
  switch (row.row) {
    case kLimitRow: {
      std::vector<std::string> labels;
      // The position in the list is the limit's own index, so the choice goes to
      // setAlarmHourlyLimit() unconverted.
      for (int i = 0; i < 6; i++) labels.push_back(CameraObject::alarmHourlyLimitDesc(i, *cameraAppStrings()));
      return showSelection(kAlarmLimitTag, "Alarm_limit", camera_->alarmHourlyLimit(), std::move(labels));
    }
    case kScheduleRow:
      if (!scheduleList_) scheduleList_ = ScheduleList::create(navigator_);
      // The list screen is reused, so it gets the present camera on each opening.
      scheduleList_->setCameraObject(camera_);
      return push(scheduleList_);
    case kRecordingLengthRow:
      // The list works with positions, not lengths; setAlarmVideoDurationAsIndex() takes the
      // chosen position back.
      return showSelection(kRecordingLengthTag, "Recording_length", camera_->alarmVideoDurationAsIndex(),
                           CameraObject::alarmVideoDurationLabels());
    case kClipLengthRow:
      return showClipPicker();
    default:
      return;
  }
}

// One list screen serves both choices. Tag, title, selection and labels are therefore all set on
// each opening, and the tag later tells which setting the choice belongs to.
void SetView::showSelection(const char* tag, const char* titleKey, int selected, std::vector<std::string> labels) {
  if (!genericSelection_) {
    genericSelection_ = std::make_shared<uicommon::GenericSelection>();
    genericSelection_->setDelegate(
        std::static_pointer_cast<uicommon::GenericSelectionDelegate>(std::static_pointer_cast<SetView>(shared_from_this())));
  }
  // The std::string matters: a bare const char* would be stored as that type, and the any_cast in
  // selectionIndexChanged() would give null and lose the choice.
  genericSelection_->tag = std::string(tag);
  genericSelection_->setTitle(cameraText(titleKey));
  genericSelection_->setSelectedIndex(selected);
  genericSelection_->setLabels(std::move(labels));
  push(genericSelection_);
}

void SetView::showClipPicker() {
  if (!videoClipDurationViewController_) {
    videoClipDurationViewController_ = PickerViewController::create();
    videoClipDurationViewController_->setDelegate(
        std::static_pointer_cast<PickerViewControllerDelegate>(std::static_pointer_cast<SetView>(shared_from_this())));
    // The start is the same for every camera and is set once; the end and the current length
    // follow the camera and are set on each opening.
    videoClipDurationViewController_->setStartValue(kClipStartValue);
  }
  videoClipDurationViewController_->setEndValue(camera_->alarmMaxVideoClipDuration());
  videoClipDurationViewController_->setCurrentValue(camera_->alarmVideoClipDuration());
  // The setters only store numbers, so a picker already loaded would otherwise keep the rows of
  // its last showing.
  videoClipDurationViewController_->refreshPicker();
  push(videoClipDurationViewController_);
}

void SetView::push(const std::shared_ptr<platform::ViewController>& screen) {
  if (auto* nav = navigationController()) nav->pushViewController(screen, true);
}

void SetView::selectionIndexChanged(uicommon::GenericSelection& selection, int) {
  // The pointer form of any_cast gives null for an empty tag or another type instead of throwing.
  const auto* tag = std::any_cast<std::string>(&selection.tag);
  if (!tag || !camera_) return;
  if (*tag == kRecordingLengthTag)
    camera_->setAlarmVideoDurationAsIndex(selection.selectedIndex());
  else if (*tag == kAlarmLimitTag)
    camera_->setAlarmHourlyLimit(selection.selectedIndex());
}

void SetView::pick(PickerViewController&, int value) {
  // Only the camera changes here; the label is filled by viewWillAppear() when the picker is left.
  if (camera_) camera_->setAlarmVideoClipDuration(value);
}

void SetView::stillPicturesChanged(bool on) {
  if (camera_) camera_->setStillPictures(on);
}
void SetView::ledChanged(bool on) {
  if (camera_) camera_->setCameraLEDIndicator(on);
}
void SetView::privacyChanged(bool on) {
  if (camera_) camera_->setCameraButton(on);
}
void SetView::pirChanged(bool on) {
  if (camera_) camera_->setPirAlarm(on);
  // The dependent alarm rows hang on this setting and the voice alarm, so they are worked out
  // again after the camera has the new value.
  updateAlarmControlsAvailability();
}
void SetView::voiceChanged(bool on) {
  if (camera_) camera_->setVoiceAlarm(on);
  // With motion alarm off, switching voice off disables the dependent rows; switching it on
  // enables those the camera supports.
  updateAlarmControlsAvailability();
}
void SetView::recordVideoChanged(bool on) {
  if (camera_) camera_->setAlarmRecordVideo(on);
}
void SetView::videoClipChanged(bool on) {
  // updateAlarmControlsAvailability() does not read this setting, so no row has to be enabled or
  // disabled after it.
  if (camera_) camera_->setAlarmVideoClip(on);
}
