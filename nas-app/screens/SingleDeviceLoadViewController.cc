/*
 * Waits for one device to become usable, then swaps itself for that device's folder list.
 * Notifications drive it: a state change settles the device id, an active change requests the root
 * listing, and the root report opens the device. These handlers share lanDeviceId_ and end in
 * hideView when there is nothing to open.
 */
#include "nas-app/screens/SingleDeviceLoadViewController.h"

#include <utility>

#include "nas/client/stel.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "platform/ui/NavigationController.h"

namespace {

using DeviceRecord = std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)>;

}  // namespace

SingleDeviceLoadViewController::SingleDeviceLoadViewController(std::weak_ptr<Navigator> navigator, Common& common)
    : navigator_(std::move(navigator)), common_(common.shared_from_this()) {}

SingleDeviceLoadViewController::~SingleDeviceLoadViewController() = default;

bool SingleDeviceLoadViewController::deviceActive() const {
  // The id is tested first, so the dereference is reached only when an id is set.
  return lanDeviceId_ && common().isDeviceActive(*lanDeviceId_);
}

void SingleDeviceLoadViewController::viewWillAppear(bool animated) {
  WaitingModalView::viewWillAppear(animated);
  // A device already active gets its listing requested at once, and the active-state notification
  // is then not observed during this appearance.
  if (deviceActive()) {
    common().getRootDirectoryListForDeviceId(*lanDeviceId_);
  } else {
    observe(kLanDeviceActiveStateChanged, &SingleDeviceLoadViewController::onLanDeviceActiveStateChanged);
  }
  observe(kLanDeviceStateChanged, &SingleDeviceLoadViewController::onLanDeviceStateChanged);
  observe(kLanDeviceRootInfoChanged, &SingleDeviceLoadViewController::onLanDeviceRootInfoChanged);
}

void SingleDeviceLoadViewController::viewWillDisappear(bool animated) {
  WaitingModalView::viewWillDisappear(animated);
  observations_.removeAll();
}

void SingleDeviceLoadViewController::onLanDeviceStateChanged() {
  if (stelGetLanDeviceCount() != 1) {
    hideView();
    return;
  }
  // The owning pointer hands the record to stelFreeLanDevice on every return, so only the id is
  // copied out of it.
  DeviceRecord device(stelGetLanDeviceAtIndex(0), stelFreeLanDevice);
  if (!device) {
    hideView();
    return;
  }
  lanDeviceId_ = device->id;
}

void SingleDeviceLoadViewController::onLanDeviceActiveStateChanged() {
  // A report while the device's id is unknown (the client's device list was
  // not ready when this screen was made) leaves nothing it could open: the
  // list beneath shows the devices.
  if (deviceActive()) {
    common().getRootDirectoryListForDeviceId(*lanDeviceId_);
  } else {
    hideView();
  }
}

void SingleDeviceLoadViewController::onLanDeviceRootInfoChanged() {
  if (opened_) return;
  // Set before the id check and never cleared, so a repeated report neither hides the screen again
  // nor opens the device twice.
  opened_ = true;
  if (!lanDeviceId_) {
    hideView();
    return;
  }
  // The callback carries copies and a shared Common instead of this, because it may run after the
  // screen is destroyed. The record is fetched anew by id, and a device gone by then opens
  // nothing.
  const int id = *lanDeviceId_;
  const bool selection = selectionOn_;
  // Opened once this screen is gone: a navigation controller takes no push
  // while its modal screen leaves.
  hideView([id, selection, common = common_] {
    DeviceRecord device(stelGetLanDeviceById(id), stelFreeLanDevice);
    if (device) common->showDirListViewForLanDevice(*device, selection);
  });
}

void SingleDeviceLoadViewController::hideView(std::function<void()> then) {
  observations_.removeAll();
  // Without selection the screen is dismissed as a modal and the dismissal receives the callback.
  // With selection it is popped without animation and the callback runs right here, as it does
  // when no navigation controller is found.
  if (!selectionOn_) {
    auto delegate = navigator_.lock();
    if (auto nav = delegate ? delegate->getNavigationController() : nullptr) {
      nav->dismissViewControllerAnimated(true, std::move(then));
      return;
    }
  } else if (auto nav = navigationController()) {
    nav->popViewControllerAnimated(false);
  }
  if (then) then();
}

void SingleDeviceLoadViewController::observe(const std::string& name,
                                             void (SingleDeviceLoadViewController::*action)()) {
  // A weak pointer keeps the observation from holding the screen alive. Since shared_from_this is
  // needed, the screen must already be owned by a shared_ptr.
  std::weak_ptr<SingleDeviceLoadViewController> weak =
      std::static_pointer_cast<SingleDeviceLoadViewController>(shared_from_this());
  observations_.observe(common().center(), name, weak, [weak, action] {
    if (auto screen = weak.lock()) ((*screen).*action)();
  });
}
