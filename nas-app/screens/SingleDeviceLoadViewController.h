#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nas-app/screens/ScreenObservations.h"
#include "ui-common/WaitingModalView.h"

class Common;
class Navigator;

// The waiting screen shown when the account may have exactly one device:
// once that device is active it asks for the device's root listing, and
// when the listing arrives it goes away and opens the device (as an upload
// target with the selection flag). Any other device count, the device
// turning inactive, or a report on a device while its id is still unknown
// (nothing would ever open then) just takes it away.
//
// Invariants (main thread): it observes the device notifications only
// between will-appear and will-disappear; it opens the device at most once.
class SingleDeviceLoadViewController : public uicommon::WaitingModalView {
 public:
  explicit SingleDeviceLoadViewController(std::weak_ptr<Navigator> navigator, Common& common);
  ~SingleDeviceLoadViewController() override;

  std::string kind() const override { return "SingleDeviceLoadViewController"; }

  bool selectionOn() const { return selectionOn_; }
  void setSelectionOn(bool on) { selectionOn_ = on; }
  const std::optional<int>& lanDeviceId() const { return lanDeviceId_; }
  void setLanDeviceId(std::optional<int> id) { lanDeviceId_ = id; }

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void onLanDeviceStateChanged();
  void onLanDeviceActiveStateChanged();
  void onLanDeviceRootInfoChanged();
  // Takes the screen away; `then` runs once it is gone.
  void hideView(std::function<void()> then = nullptr);

 private:
  void observe(const std::string& name, void (SingleDeviceLoadViewController::*action)());
  bool deviceActive() const;

  std::weak_ptr<Navigator> navigator_;

  Common& common() const { return *common_; }

  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  bool selectionOn_ = false;
  std::optional<int> lanDeviceId_;
  bool opened_ = false;
  ScreenObservations observations_;
};
