/*
 * Fetches the account's messages and picks one to show. The callback of getAccountMessages hands
 * the reply to getAccountMessagesResult, which keeps it and asks getNewMessage for the first entry
 * whose id is not in messageids_. That id list is read from the defaults at construction and
 * written back whenever a message is shown.
 */
#include "camera-app/state/AccountMessages.h"

#include <utility>

#include "camera-app/state/CameraAppStrings.h"
#include "platform/ui/AlertView.h"

std::shared_ptr<AccountMessages> AccountMessages::create(korvista::REST* rest,
                                                         std::shared_ptr<platform::UserDefaults> defaults) {
  return std::shared_ptr<AccountMessages>(new AccountMessages(rest, std::move(defaults)));
}

AccountMessages::AccountMessages(korvista::REST* rest, std::shared_ptr<platform::UserDefaults> defaults)
    : rest_(rest), defaults_(std::move(defaults)) {
  if (defaults_) {
    if (auto stored = defaults_->getArray(kMessageIdsKey)) messageids_ = std::move(*stored);
  }
}

void AccountMessages::getAccountMessages(const std::string& language, const std::string& version) {
  std::weak_ptr<AccountMessages> weak = weak_from_this();
  // Target and callback both hold the object weakly, so a pending request does not keep it alive.
  rest_->getAccountMessages(language, version, weak, [weak](const korvista::REST::Reply& reply, const std::any&) {
    if (const auto self = weak.lock()) self->getAccountMessagesResult(reply);
  });
}

bool AccountMessages::wasShown(const platform::Value& id) const {
  for (std::size_t i = 0; i < messageids_.size(); ++i)
    if (*messageids_.at(i) == id) return true;
  return false;
}

std::optional<platform::Value> AccountMessages::getNewMessage() const {
  for (std::size_t i = 0; i < accountMessages_.size(); ++i) {
    platform::Value message = *accountMessages_.at(i);
    const auto id = message.get("id");
    if (id && !id->isNull() && !wasShown(*id)) return message;
  }
  return std::nullopt;
}

void AccountMessages::getAccountMessagesResult(const korvista::REST::Reply& reply) {
  if (!reply || !reply->isArray()) return;
  accountMessages_ = *reply;
  const auto message = getNewMessage();
  if (!message) return;
  // The id is present here, since getNewMessage returns only messages with a non-null id.
  messageids_.append(*message->get("id"));
  // Written before the alert goes up, so remembering the message does not wait for "Dismiss".
  // Without defaults the ids last only as long as this object.
  if (defaults_) defaults_->setArray(kMessageIdsKey, messageids_);
  platform::AlertView::create(message->getString("title").value_or(""), message->getString("text").value_or(""), {},
                              cameraText("Dismiss"), {})
      ->show();
}
