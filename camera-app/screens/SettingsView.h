// The settings list: an "Account" row that pushes the login screen (to log
// in again, with this or another account) and, under "Cameras", one row per
// camera of the account that opens that camera's settings. Under the list
// the version and the maker's notice, whose link opens in the system's
// browser. Showing the list stops every camera's video.
//
// Invariants (main thread): the camera rows are made again at each showing
// from the navigator's current cameras, so a new camera list shows at the
// next showing; a row names its camera by id, and a camera no longer listed
// opens nothing. The camera settings screen and the login screen are made
// on first use and kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "camera-app/cells/CameraCellView.h"
#include "camera-app/screens/AccountView.h"
#include "camera-app/screens/SetView.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

class SettingsView : public platform::ViewController,
                     public platform::TableViewDataSource,
                     public platform::TableViewDelegate,
                     public platform::WebViewDelegate {
 public:
  enum Section { kAccountSection, kCamerasSection };
  static constexpr const char* kAccountCellId = "SetCell";
  static constexpr double kInfoFontSize = 12;
  static constexpr double kFooterWidth = 320;
  static constexpr double kFooterHeight = 100;
  static constexpr const char* kSiteUrl = "https://www.korvista.example/";

  static std::shared_ptr<SettingsView> create(std::weak_ptr<SettingsNavigator> navigator,
                                              std::shared_ptr<platform::NotificationCenter> notifications);

  std::string kind() const override { return "SettingsView"; }

  std::shared_ptr<platform::TableView> tableView();
  const std::vector<std::shared_ptr<CameraCellView>>& cameraTableViewCells() const { return cameraTableViewCells_; }
  // Made on first use.
  using platform::ViewController::setView;
  const std::shared_ptr<SetView>& setView() const { return setView_; }
  const std::shared_ptr<AccountView>& accountView() const { return accountView_; }
  // The about footer, made with the view.
  const std::shared_ptr<platform::WebView>& footer() const { return footer_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The screens it made go with its view.
  void viewDidUnload() override;

  int numberOfSections(platform::TableView&) override { return 2; }
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
  std::shared_ptr<platform::View> viewForFooter(platform::TableView&, int section) override;
  double heightForFooter(platform::TableView&, int section) override;

  // A clicked link opens in the browser, not in the footer.
  bool shouldStartLoad(platform::WebView&, const platform::Url& url, platform::WebNavigationType type) override;

 private:
  SettingsView(std::weak_ptr<SettingsNavigator> navigator, std::shared_ptr<platform::NotificationCenter> notifications)
      : navigator_(std::move(navigator)), notifications_(std::move(notifications)) {}
  void openCamera(unsigned cameraId);

  const std::weak_ptr<SettingsNavigator> navigator_;
  const std::shared_ptr<platform::NotificationCenter> notifications_;
  std::shared_ptr<uicommon::LocalTableViewCell> accountCell_;
  std::vector<std::shared_ptr<CameraCellView>> cameraTableViewCells_;
  std::shared_ptr<SetView> setView_;
  std::shared_ptr<AccountView> accountView_;
  std::shared_ptr<platform::WebView> footer_;
};
