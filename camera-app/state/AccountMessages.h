// The messages the service publishes to the account ("/kv/messages"): each
// reply is kept, and the first message whose id was never shown on this
// device is shown in an alert with one "Dismiss" button. Its id is then
// remembered under kMessageIdsKey, so a message shows once per device; at
// most one shows per reply, the next waits for the next reply (login).
//
// Invariants (main thread only): a failed request, or a reply that is not
// an array, changes nothing; a message without an "id" is never shown
// (it could not be remembered).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/service/REST.h"

class AccountMessages : public std::enable_shared_from_this<AccountMessages> {
 public:
  static constexpr const char* kMessageIdsKey = "messageids";

  // rest outlives the object; the ids shown are read from the defaults.
  static std::shared_ptr<AccountMessages> create(korvista::REST* rest,
                                                 std::shared_ptr<platform::UserDefaults> defaults);

  // The request with the device's language code and the application's
  // version.
  void getAccountMessages(const std::string& language, const std::string& version);
  void getAccountMessagesResult(const korvista::REST::Reply& reply);

  // The last reply (an empty array before one).
  const platform::Value& accountMessages() const { return accountMessages_; }
  const platform::Value& messageids() const { return messageids_; }
  // The first message of the last reply not shown yet.
  std::optional<platform::Value> getNewMessage() const;

 private:
  AccountMessages(korvista::REST* rest, std::shared_ptr<platform::UserDefaults> defaults);
  bool wasShown(const platform::Value& id) const;

  korvista::REST* const rest_;
  const std::shared_ptr<platform::UserDefaults> defaults_;
  platform::Value accountMessages_ = platform::Value::array();
  platform::Value messageids_ = platform::Value::array();
};
