// The login screen's navigator as a test double: it keeps the account
// settings the screen reads, records every call in order as one line each,
// holds the service requests until the test answers them, and moves screens
// the way the application does (the maintenance screen as the window's
// root, alerts as real alerts, the pop back to a camera screen).
#ifndef TESTS_CAMERA_APP_SCREENS_RECORDING_NAVIGATOR_H_
#define TESTS_CAMERA_APP_SCREENS_RECORDING_NAVIGATOR_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"
#include "camera-app/screens/AccountNavigator.h"
#include "camera-app/screens/MaintenanceViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace testsupport {

class RecordingNavigator : public AccountNavigator {
 public:
  struct Login {
    std::string username;
    std::string password;
    bool rememberMe = false;
    Reply reply;
  };

  explicit RecordingNavigator(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}

  std::string username() const override { return username_; }
  bool savePassword() const override { return savePassword_; }
  void setUsername(const std::string& username) override {
    username_ = username;
    calls.push_back("setUsername " + username);
  }
  void setSavePassword(bool save) override {
    savePassword_ = save;
    calls.push_back(std::string("setSavePassword ") + (save ? "on" : "off"));
  }
  void setRememberMeCookie(const std::string& cookie) override {
    cookie_ = cookie;
    calls.push_back("setRememberMeCookie " + cookie);
  }
  void forgetRememberMeCookie() override {
    cookie_.clear();
    calls.push_back("forgetRememberMeCookie");
  }
  void saveSettings() override { calls.push_back("saveSettings"); }
  void setSubscriptionValidToFromString(const std::string& text) override {
    calls.push_back("setSubscriptionValidToFromString " + text);
  }
  void setSessionId(const std::string& sessionId) override { calls.push_back("setSessionId " + sessionId); }

  void authenticate(const std::string& username, const std::string& password, bool rememberMe,
                    Reply reply) override {
    logins.push_back({username, password, rememberMe, std::move(reply)});
  }
  void getCameras(Reply reply) override {
    calls.push_back("getCameras");
    cameraLists.push_back(std::move(reply));
  }

  // A reply announcing maintenance in English puts the maintenance screen
  // up, made with the first such text.
  bool handleMaintenance(const std::optional<platform::Value>& reply) override {
    const auto text = MaintenanceViewController::messageFrom(reply, "en");
    if (!text) return false;
    calls.push_back("handleMaintenance shown");
    if (!maintenance) maintenance = MaintenanceViewController::create(*text);
    platform::RootViewController::set(window_, maintenance);
    return true;
  }
  void hideAccountView() override { calls.push_back("hideAccountView"); }
  void getCamerasResult(const std::optional<platform::Value>& reply) override {
    calls.push_back(std::string("getCamerasResult ") + (reply ? reply->toJson() : "none"));
  }
  void reloadWithConfiguration(const platform::Value& reply) override {
    calls.push_back("reloadWithConfiguration " + reply.toJson());
  }
  void communicationProblem() override { calls.push_back("communicationProblem"); }
  void popToCameraView(bool animated) override {
    calls.push_back("popToCameraView");
    if (auto nav = navigation.lock()) nav->popToViewController(cameraScreen.get(), animated);
  }
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override {
    calls.push_back("showAlert " + title);
    platform::AlertView::create(title, message, {}, button, {})->show();
  }
  std::shared_ptr<platform::Window> window() const override { return window_; }

  // The calls since the last take, and none after.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::string username_;
  bool savePassword_ = false;
  std::string cookie_;
  std::vector<std::string> calls;
  std::vector<Login> logins;
  std::vector<Reply> cameraLists;
  std::shared_ptr<MaintenanceViewController> maintenance;
  // The pushed form's navigation and the screen it returns to.
  std::weak_ptr<platform::NavigationController> navigation;
  std::shared_ptr<platform::ViewController> cameraScreen;

 private:
  std::shared_ptr<platform::Window> window_;
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_SCREENS_RECORDING_NAVIGATOR_H_
