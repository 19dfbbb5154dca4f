// The storage client's C callbacks as the application receives them. Each
// callback runs on the client's event-loop thread, copies its arguments (a
// text lives only during the call) and posts one message to the main loop;
// the receiver is looked up there, when the message runs.
//
// Receivers are registered weakly: the application delegate and the last
// registration and device-list screens created; a login screen is reached
// through its pending login (below). A message whose
// receiver is gone (or was never registered) is dropped; a device record
// it carried is freed all the same.
//
// A password login's result counts only while the screen that sent it
// still waits: the screen takes a PendingLogin before calling stelLogin and
// keeps it while it waits. A result goes to the receiver of the latest
// ticket of its callback while that ticket lives, and uses the ticket up; a
// result with no live ticket (the screen left, or stopped waiting) is
// dropped. Only the latest ticket counts, since a stopped client never
// answers the logins it had: an older ticket cannot hold up a newer one.
//
// Registration and delivery run on the main thread; the callbacks on any.
#pragma once

#include <memory>
#include <string>

#include "nas/client/stel.h"

// The application delegate's side: the client's state callbacks.
class StelDelegateReceiver {
 public:
  virtual ~StelDelegateReceiver() = default;
  // Only for a configuration-ready status of 1.
  virtual void configurationReady() = 0;
  // The record is freed after the call.
  virtual void activeResult(int state, const LanDeviceInfo& device) = 0;
  virtual void localDeviceAvailableResult() = 0;
  virtual void authenticateWithRememberMeResult(int status, const std::string& rememberMe) = 0;
};

// A screen that sends a password login.
class StelLoginReceiver {
 public:
  virtual ~StelLoginReceiver() = default;
  virtual void authenticateResult(int status, const std::string& rememberMe) = 0;
};

// The registration screen: its registration, then its login.
class StelRegistrationReceiver : public StelLoginReceiver {
 public:
  virtual void registerResult(int status, const std::string& username) = 0;
};

// The device list's operations.
class StelDeviceListReceiver {
 public:
  virtual ~StelDeviceListReceiver() = default;
  virtual void addDeviceResult(int status) = 0;
  virtual void deleteDeviceResult(int status) = 0;
  virtual void unshareDeviceResult(int status) = 0;
};

namespace StelCallbackBridge {

// Held by a screen while its login waits; dropping it stops the wait.
class PendingLogin {
 public:
  virtual ~PendingLogin() = default;
};

// Registrations (main thread). A later one replaces the earlier.
void setDelegate(std::weak_ptr<StelDelegateReceiver> receiver);
void setRegistrationView(std::weak_ptr<StelRegistrationReceiver> receiver);
void setDeviceListView(std::weak_ptr<StelDeviceListReceiver> receiver);

// Taken right before stelLogin with authenticateResultCallback (the login
// screen) or registerLoginResultCallback (the registration screen); the
// result goes to `receiver` while the ticket lives.
std::shared_ptr<PendingLogin> expectLogin(std::weak_ptr<StelLoginReceiver> receiver);
std::shared_ptr<PendingLogin> expectRegisterLogin(std::weak_ptr<StelRegistrationReceiver> receiver);

// Forgets every registration and pending login (a new application).
void reset();

// The callbacks handed to the client.
void configurationReadyCallback(int status);
void lanDeviceActiveCallback(int state, LanDeviceInfo* device);
void localDeviceAvailableCallback(void);
void rememberMeLoginCallback(int status, const char* text);
void authenticateResultCallback(int status, const char* text);
void registerResultCallback(int status, const char* text);
void registerLoginResultCallback(int status, const char* text);
void addDeviceResultCallback(int status);
void deleteDeviceResultCallback(int status);
void unshareDeviceResultCallback(int status);

}  // namespace StelCallbackBridge
