/*
 * Keeps three toolbar buttons in step with whichever camera the navigator names as current, asking
 * anew at each press and each refresh. updateBar works out all three enabled states; it runs at
 * the end of init, after a record or stop press, and when a notification comes from the current
 * camera. Bars must be made through create, since init needs shared ownership and makes the items
 * that updateBar uses.
 */
#include "camera-app/screens/CameraControlBarView.h"

#include "platform/Log.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraObject.h"
#include "ui-common/UiStyle.h"

namespace {

// The icon when the assets hold it, else its name as a title.
std::shared_ptr<platform::BarButtonItem> barItem(const char* icon, const char* title,
                                                 platform::BarButtonItem::Action action) {
  std::shared_ptr<platform::BarButtonItem> item;
  if (auto image = platform::Image::named(uicommon::UiStyle::assetsFolder(), icon)) {
    item = platform::BarButtonItem::withImage(*image, platform::BarButtonItemStyle::Plain, std::move(action));
    // A picture has no text of its own, so the title becomes its spoken name.
    item->setAccessibilityLabel(cameraText(title));
  } else {
    item = platform::BarButtonItem::withTitle(cameraText(title), platform::BarButtonItemStyle::Plain, std::move(action));
  }
  item->setWidth(CameraControlBarView::kItemWidth);
  return item;
}

std::shared_ptr<platform::BarButtonItem> spacer() {
  auto item = platform::BarButtonItem::withCustomView(
      std::make_shared<platform::View>(platform::Rect(0, 0, CameraControlBarView::kItemWidth, 1)));
  item->setWidth(CameraControlBarView::kItemWidth);
  return item;
}

}  // namespace

std::shared_ptr<CameraControlBarView> CameraControlBarView::create(std::weak_ptr<CameraViewNavigator> navigator) {
  auto bar = std::make_shared<CameraControlBarView>(std::move(navigator));
  bar->init();
  return bar;
}

CameraControlBarView::CameraControlBarView(std::weak_ptr<CameraViewNavigator> navigator)
    : Toolbar(platform::Rect(0, 372, 320, 43)), navigator_(std::move(navigator)) {}

CameraControlBarView::~CameraControlBarView() { stopUpdates(); }

void CameraControlBarView::init() {
  setBarStyle(platform::BarStyle::Black);
  // The bar owns the items and they own these actions, so the actions hold the bar weakly.
  std::weak_ptr<CameraControlBarView> weak = std::static_pointer_cast<CameraControlBarView>(shared_from_this());
  record_ = barItem("rec_icon.png", "Record", [weak] {
    if (auto self = weak.lock()) self->record();
  });
  stop_ = barItem("stop_icon.png", "Stop", [weak] {
    if (auto self = weak.lock()) self->stop();
  });
  play_ = barItem("play_icon.png", "Events", [weak] {
    if (auto self = weak.lock()) self->play();
  });
  // Five slots of 53 take 265 of the bar's 320 points; the empty ones at the ends keep the buttons
  // towards the middle.
  setItems({spacer(), record_, stop_, play_, spacer()});
  // Kept as a member because stopUpdates needs it to remove the tokens, also from the destructor,
  // when the navigator may be gone.
  if (auto nav = navigator_.lock()) center_ = nav->notifications();
  if (center_) {
    auto current = [weak](const platform::Notification& n) {
      auto self = weak.lock();
      if (!self) return;
      auto nav = self->navigator_.lock();
      auto camera = nav ? nav->currentCamera() : nullptr;
      // The cast requires that these three notifications are sent by a CameraObject. Cameras are
      // matched by id, not by pointer.
      if (camera && n.sender && static_cast<const CameraObject*>(n.sender)->cameraId() == camera->cameraId())
        self->updateBar();
    };
    // Observed for every sender, as the current camera can change while the bar lives; the
    // callback above does the filtering.
    tokens_.push_back(center_->observe(kVideoRecordingStatusChangeNotification, nullptr, weak, current));
    tokens_.push_back(center_->observe(kCameraConnectionStatusChanged, nullptr, weak, current));
    tokens_.push_back(center_->observe(kCameraSettingsGotDetails, nullptr, weak, current));
  }
  updateBar();
}

void CameraControlBarView::stopUpdates() {
  if (center_) {
    for (auto token : tokens_) center_->remove(token);
  }
  // Emptied so that a second call, such as the destructor's after an explicit one, removes nothing
  // twice.
  tokens_.clear();
}

void CameraControlBarView::updateBar() {
  auto nav = navigator_.lock();
  auto camera = nav ? nav->currentCamera() : nullptr;
  if (!camera) {
    platform::Log::write("CameraControlBarView: camera (null) is invalid");
    record_->setEnabled(false);
    stop_->setEnabled(false);
    play_->setEnabled(false);
    return;
  }
  // Looks at all cameras, not just the current one: one camera with playback is enough to open the
  // events.
  bool playback = false;
  for (const auto& c : nav->camerasOrdered()) playback = playback || c->eventPlaybackEnabled();
  // A camera that is not ready goes to the else branch, where canRecord is false, so neither
  // record nor stop can be pressed.
  if (camera->recordingEnabled() && camera->ready() && camera->recordingStatus()) {
    record_->setEnabled(false);
    stop_->setEnabled(true);
    play_->setEnabled(false);
  } else {
    const bool canRecord = camera->recordingEnabled() && camera->ready();
    record_->setEnabled(canRecord);
    stop_->setEnabled(false);
    play_->setEnabled(playback);
  }
}

void CameraControlBarView::record() {
  auto nav = navigator_.lock();
  if (auto camera = nav ? nav->currentCamera() : nullptr) camera->startVideoRecording();
  // Refreshes at once instead of waiting for a notification; with no current camera this turns all
  // three buttons off.
  updateBar();
}

void CameraControlBarView::stop() {
  auto nav = navigator_.lock();
  if (auto camera = nav ? nav->currentCamera() : nullptr) camera->stopVideoRecording();
  updateBar();
}

void CameraControlBarView::play() {
  if (auto nav = navigator_.lock()) nav->openEvents();
}
