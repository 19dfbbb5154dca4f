// Push notifications of alarm events: the device's push token, and the
// notifications that name an event.
//
// The token is kept under kDevTokenKey and given to the service in hex
// (tokenAsString) with every camera's settings; a token different from the
// one kept is stored and every camera is told (tokenChanged), so those
// that send alarms to the phone save their settings with it.
//
// A notification's payload holds, as texts: "eventid" and "cameraid", and
// "aps", the JSON text of the alert dictionary's parent
// ({"alert":{"loc-key":...,"loc-args":[...]}}). While the application is
// active it shows an alert ("Cancel", "View"); "View", or a notification
// the user opened from outside, opens the event (openEvent).
//
// Invariants (main thread only):
// - The payload comes from the network: its loc-key is used as a format
//   only through platform::format, so a missing argument gives "" and an
//   unknown directive stays text; an "eventid" that is not a decimal
//   integer is logged and nothing is opened.
// - Tokens of any length convert in full.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertView.h"

class PushNotifications : public platform::AlertViewDelegate,
                          public std::enable_shared_from_this<PushNotifications> {
 public:
  static constexpr const char* kDevTokenKey = "devtoken";
  // The platform's code for a device without a push service.
  static constexpr int kNoPushService = 3010;
  // The token used where there is no push service; never stored.
  static constexpr const char* kPlaceholderToken = "simulator-without-push-0000";

  struct Environment {
    std::shared_ptr<platform::UserDefaults> defaults;
    // The texts a loc-key names.
    std::shared_ptr<const platform::Localization> strings;
    // Every camera's updateAlarmiPhoneToken.
    std::function<void()> tokenChanged;
    // GET /kv/event/<id> and the viewer on that event alone.
    std::function<void(int64_t eventId)> openEvent;
  };

  // Reads the kept token.
  static std::shared_ptr<PushNotifications> create(Environment environment);

  // The platform's registration answers.
  void didRegisterForRemoteNotifications(const std::string& token);
  void didFailToRegisterForRemoteNotifications(int code, const std::string& text);
  // A notification; `active`: the application was in the foreground.
  void didReceiveRemoteNotification(const platform::UserInfo& payload, bool active);
  // Opens the payload's event.
  void handleRemoteNotification(const platform::UserInfo& payload);

  const std::optional<std::string>& currentDevToken() const { return currentDevToken_; }
  // Lower-case hex, two digits a byte; "" without a token.
  std::string tokenAsString() const;

  // The alert text of a payload; "" without one.
  static std::string alertText(const platform::UserInfo& payload, const platform::Localization& strings);
  // The payload's "eventid" when it is a decimal integer.
  static std::optional<int64_t> eventIdOf(const platform::UserInfo& payload);

  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;
  void alertDidDismissWithButtonIndex(platform::AlertView& alert, int index) override;

 private:
  explicit PushNotifications(Environment environment);

  const Environment env_;
  std::optional<std::string> currentDevToken_;
  // The payload of each alert on screen.
  std::map<const platform::AlertView*, platform::UserInfo> alerts_;
};
