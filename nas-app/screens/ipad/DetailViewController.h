// The right-hand pane of the tablet's split view, where previews show:
// 703 x 748 points in landscape, 768 x 1004 in portrait. In portrait the
// master list hides behind the "DirectoryList" button and its popover.
//
// Invariants (main thread only):
// - At most one preview is shown; a new one takes the old one down first.
// - resetView takes the preview down (a download preview cancels its
//   download and removes its temporary folder) and leaves only the
//   background picture.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "nas-app/screens/ipad/DetailSettingsPanels.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/ViewController.h"

class DetailViewController : public platform::ViewController, public platform::SplitViewControllerDelegate {
 public:
  static constexpr double kLandscapeWidth = 703, kLandscapeHeight = 748;
  static constexpr double kPortraitWidth = 768, kPortraitHeight = 1004;

  // localize: the app's strings ("DirectoryList"); `panels` the settings
  // panels the pane shows.
  static std::shared_ptr<DetailViewController> create(std::function<std::string(const std::string&)> localize,
                                                      DetailSettingsPanels panels);

  std::string kind() const override { return "DetailViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;

  // SplitViewControllerDelegate.
  void splitWillHideViewController(platform::SplitViewController& split, platform::ViewController& master,
                                   const std::shared_ptr<platform::BarButtonItem>& item,
                                   platform::PopoverController& popover) override;
  void splitWillShowViewController(platform::SplitViewController& split, platform::ViewController& master,
                                   const std::shared_ptr<platform::BarButtonItem>& item) override;

  // Shows a download, audio or video preview titled with the URL's last
  // component.
  void setPreviewController(const std::shared_ptr<platform::ViewController>& controller, const std::string& url);
  // Shows the picture viewer (it titles itself).
  void setImagePreviewController(const std::shared_ptr<platform::ViewController>& controller);
  void resetView();
  // The settings panels, one at a time; hideSettingsViews takes them and
  // the Logout button away (resetView does too).
  void showAccountView() { settingsPanels_.show(DetailSettingsPanels::Panel::kAccount, *this); }
  void showCacheView() { settingsPanels_.show(DetailSettingsPanels::Panel::kCache, *this); }
  void showAboutView() { settingsPanels_.show(DetailSettingsPanels::Panel::kAbout, *this); }
  void hideSettingsViews() { settingsPanels_.hide(*this); }
  const DetailSettingsPanels& settingsPanels() const { return settingsPanels_; }
  void handleOrientationChange(platform::InterfaceOrientation orientation);

  const std::string& detailItem() const { return detailItem_; }
  // The pane's title (the picture viewer's current picture).
  void setDetailItem(const std::string& title);
  const std::shared_ptr<platform::ViewController>& previewController() const { return previewController_; }
  const std::shared_ptr<platform::BarButtonItem>& directoryListButton() const { return barButtonItem_; }
  const std::shared_ptr<platform::PopoverController>& popover() const { return popover_; }
  const std::shared_ptr<platform::ImageView>& backgroundView() const { return background_; }

 protected:
  DetailViewController(std::function<std::string(const std::string&)> localize, DetailSettingsPanels panels);

 private:
  void takeDownPreview();
  void show(const std::shared_ptr<platform::ViewController>& controller);
  void layoutPreview();

  const std::function<std::string(const std::string&)> localize_;
  std::shared_ptr<platform::BarButtonItem> barButtonItem_;
  std::shared_ptr<platform::PopoverController> popover_;
  std::shared_ptr<platform::ViewController> previewController_;
  std::shared_ptr<platform::View> contentView_;
  std::shared_ptr<platform::ImageView> background_;
  std::string detailItem_;
  DetailSettingsPanels settingsPanels_;
  platform::InterfaceOrientation orientation_ = platform::InterfaceOrientation::LandscapeLeft;
};
