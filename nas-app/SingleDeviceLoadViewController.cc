/*
 * Waits for the single local device to become active and deliver its root information, then opens
 * its folder screen. A device report records the id, an active report requests the root listing,
 * and the root information closes this view and opens the folder. Observers are added when the
 * view appears and removed when it hides or disappears.
 */
#include "nas-app/SingleDeviceLoadViewController.h"

#include <utility>

#include "client/stel.h"
#include "nas-app/Common.h"
#include "nas-app/CommonDelegate.h"
#include "ui/NavigationController.h"

namespace {

using DeviceRecord = std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)>;

}  // namespace

SingleDeviceLoadViewController::SingleDeviceLoadViewController(std::weak_ptr<CommonDelegate> appDelegate)
    : appDelegate_(std::move(appDelegate)) {}

SingleDeviceLoadViewController::~SingleDeviceLoadViewController() = default;

bool SingleDeviceLoadViewController::deviceActive() const {
  return lanDeviceId_ && Common::sharedSingleton()->isDeviceActive(*lanDeviceId_);
}

void SingleDeviceLoadViewController::askRootListing() {
  if (lanDeviceId_) Common::sharedSingleton()->getRootDirectoryListForDeviceId(*lanDeviceId_);
}

void SingleDeviceLoadViewController::viewWillAppear(bool animated) {
  WaitingModalView::viewWillAppear(animated);
  // A device already active gets its listing request at once, with no active report to wait for.
  if (deviceActive()) {
    askRootListing();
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
  // Zero devices or two both close the view, since it can open just one.
  if (stelGetLanDeviceCount() != 1) {
    hideView();
    return;
  }
  // The record is freed on leaving the scope, so only its id is kept.
  DeviceRecord device(stelGetLanDeviceAtIndex(0), stelFreeLanDevice);
  if (!device) {
    hideView();
    return;
  }
  lanDeviceId_ = device->id;
}

void SingleDeviceLoadViewController::onLanDeviceActiveStateChanged() {
  // Until the device is known, a state report belongs to no device here.
  if (!lanDeviceId_) return;
  if (deviceActive()) {
    askRootListing();
  } else {
    hideView();
  }
}

void SingleDeviceLoadViewController::onLanDeviceRootInfoChanged() {
  // Root information may be reported again; the flag, set just before opening, keeps a second
  // folder screen from opening.
  if (opened_) return;
  hideView();
  if (!lanDeviceId_) return;
  DeviceRecord device(stelGetLanDeviceById(*lanDeviceId_), stelFreeLanDevice);
  if (!device) return;
  opened_ = true;
  Common::sharedSingleton()->showDirListViewForLanDevice(*device, selectionOn_);
}

void SingleDeviceLoadViewController::hideView() {
  // Observers go first, so later reports can't act on a closed view. Without selection the view is
  // dismissed through the delegate's navigation controller; with it, popped from its own.
  observations_.removeAll();
  if (!selectionOn_) {
    auto delegate = appDelegate_.lock();
    if (auto nav = delegate ? delegate->getNavigationController() : nullptr) nav->dismissViewControllerAnimated(true);
    return;
  }
  if (auto nav = navigationController()) nav->popViewControllerAnimated(false);
}

void SingleDeviceLoadViewController::observe(const std::string& name,
                                             void (SingleDeviceLoadViewController::*action)()) {
  // The weak pointer keeps the observer from owning the screen, while the lock holds it alive
  // until the action returns, even if that closes it.
  std::weak_ptr<SingleDeviceLoadViewController> weak =
      std::static_pointer_cast<SingleDeviceLoadViewController>(shared_from_this());
  observations_.observe(name, weak, [weak, action] {
    if (auto screen = weak.lock()) ((*screen).*action)();
  });
}
