// What the login screen may ask of the application: the account settings
// it shows and stores, the session it starts, the two service requests it
// sends, and the moves between screens once they answered. The delegate
// implements it; a screen never sees more of the delegate than this.
//
// Replies are the parsed JSON value of the service's answer, or nothing for
// every failure (transport, empty body, not JSON). Every call, and every
// reply, runs on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/ui/Window.h"

class AccountNavigator {
 public:
  using Reply = std::function<void(std::optional<platform::Value>)>;

  virtual ~AccountNavigator() = default;

  // The account settings, as the defaults held them at launch or as the
  // last login set them.
  virtual std::string username() const = 0;
  virtual bool savePassword() const = 0;
  virtual void setUsername(const std::string& username) = 0;
  virtual void setSavePassword(bool save) = 0;
  // Keeps the service's remember-me cookie (in memory until saveSettings).
  virtual void setRememberMeCookie(const std::string& cookie) = 0;
  // Drops the cookie from memory and "rememberMe" from the defaults at
  // once, so no later resume logs in with it.
  virtual void forgetRememberMeCookie() = 0;
  // Writes "username", "savePassword" and, when a cookie is kept,
  // "rememberMe".
  virtual void saveSettings() = 0;
  virtual void setSubscriptionValidToFromString(const std::string& text) = 0;
  virtual void setSessionId(const std::string& sessionId) = 0;

  // POST /kv/user/authenticate with the three values.
  virtual void authenticate(const std::string& username, const std::string& password, bool rememberMe,
                            Reply reply) = 0;
  // GET /kv/ld.
  virtual void getCameras(Reply reply) = 0;

  // True when the reply announces maintenance: the maintenance screen is
  // then the window's root and the caller stops.
  virtual bool handleMaintenance(const std::optional<platform::Value>& reply) = 0;
  // The standalone login screen leaves the window; the navigation
  // controller is its root again.
  virtual void hideAccountView() = 0;
  // The camera list of a standalone login: the cameras, the bridge and the
  // camera screen, or the communication-problem alert for a failed list.
  virtual void getCamerasResult(const std::optional<platform::Value>& reply) = 0;
  // The camera list of a login from the settings: the camera screen shows
  // the new account's cameras.
  virtual void reloadWithConfiguration(const platform::Value& reply) = 0;
  // The communication-problem alert, the session's cameras kept.
  virtual void communicationProblem() = 0;
  // Pops the navigation controller back to the camera screen.
  virtual void popToCameraView(bool animated) = 0;
  // A modal alert with one button.
  virtual void showAlert(const std::string& title, const std::string& message, const std::string& button) = 0;
  // The window the waiting view goes over.
  virtual std::shared_ptr<platform::Window> window() const = 0;
};
