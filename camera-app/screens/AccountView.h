// The login screen: user name, password and "Remember_me". Standalone it is
// the window's root with its own bar and a "Login" button; pushed from the
// settings it has "Save" in the navigation bar and returns to the camera
// screen once the new account's cameras came.
//
// Invariants (main thread): at most one login runs at a time, and the
// waiting view is on the window exactly while it does; a reply counts only
// for the login that is running (a showing of the screen, or a navigator
// that is gone, ends it). The password is never stored; the remember-me
// cookie is kept only when the switch was on and the service gave one,
// otherwise any earlier cookie is forgotten.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "camera-app/screens/AccountNavigator.h"
#include "ui-common/WaitingModalView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class AccountView : public platform::ViewController,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate {
 public:
  enum Row { kUsernameRow, kPasswordRow, kRememberMeRow, kRowCount };
  static constexpr const char* kTextFieldCellId = "CellTextField_ID";
  static constexpr const char* kDisplayCellId = "DisplayCell_ID";
  static constexpr double kFieldFontSize = 20;
  static constexpr double kBarWidth = 320;

  static std::shared_ptr<AccountView> create(std::weak_ptr<AccountNavigator> navigator, bool standalone);
  AccountView(std::weak_ptr<AccountNavigator> navigator, bool standalone);

  std::string kind() const override { return "AccountView"; }
  bool isStandalone() const { return standalone_; }

  // "Login" and "Save": starts a login unless one runs.
  void saveButtonPressed() { authenticate(); }
  void authenticate();
  bool isWaiting() const;

  const std::shared_ptr<platform::TextField>& usernameTextField() const { return usernameTextField_; }
  const std::shared_ptr<platform::TextField>& passwordTextField() const { return passwordTextField_; }
  const std::shared_ptr<platform::Switch>& savePasswordSwitch() const { return savePasswordSwitch_; }
  const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
  // The own bar of the standalone form (null when pushed).
  const std::shared_ptr<platform::NavigationBar>& navigationBar() const { return navigationBar_; }
  // Made on the first login.
  const std::shared_ptr<uicommon::WaitingModalView>& waitingModalView() const { return waitingModalView_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  int numberOfRows(platform::TableView&, int) override { return kRowCount; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath&) override { return false; }

 private:
  // What a login sent, for its replies.
  struct Attempt {
    unsigned number = 0;
    std::string username;
    bool rememberMe = false;
  };

  std::shared_ptr<platform::TextField> makeTextField(const std::string& placeholderKey) const;
  void authenticateResult(const Attempt& attempt, const std::optional<platform::Value>& reply);
  void getCamerasResult(const Attempt& attempt, const std::optional<platform::Value>& reply);
  bool isCurrent(const Attempt& attempt) const { return pending_ && attempt.number == attemptNumber_; }
  // Ends the running login: its waiting view leaves the window and its
  // replies are dropped.
  void endAttempt();
  void showWaiting(const std::shared_ptr<platform::Window>& window);

  const std::weak_ptr<AccountNavigator> navigator_;
  const bool standalone_;
  std::shared_ptr<platform::TableView> tableView_;
  std::shared_ptr<platform::NavigationBar> navigationBar_;
  std::shared_ptr<platform::TextField> usernameTextField_;
  std::shared_ptr<platform::TextField> passwordTextField_;
  std::shared_ptr<platform::Switch> savePasswordSwitch_;
  std::vector<std::shared_ptr<platform::TableViewCell>> cells_;
  std::shared_ptr<uicommon::WaitingModalView> waitingModalView_;
  unsigned attemptNumber_ = 0;
  bool pending_ = false;
};
