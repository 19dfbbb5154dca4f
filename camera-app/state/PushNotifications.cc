/*
 * Keeps the device's push token in step with the defaults and turns a notification's payload into
 * an opened event. With the application inactive, a payload goes straight to
 * handleRemoteNotification; otherwise it waits in alerts_ under its alert's address, and the
 * "View" button sends it the same way. The id has to pass eventIdOf before openEvent is called.
 */
#include "camera-app/state/PushNotifications.h"

#include <utility>
#include <vector>

#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Value.h"
#include "camera-app/service/REST.h"
#include "camera-app/state/CameraAppStrings.h"

namespace {

// The cancel button takes index 0, so the first of the other buttons is 1.
constexpr int kViewButton = 1;

std::string valueText(const platform::UserInfo& payload, const char* key) {
  const auto it = payload.find(key);
  return it == payload.end() ? std::string() : it->second;
}

}  // namespace

// The delegate cast in didReceiveRemoteNotification uses shared_from_this, which needs a shared
// owner; the private constructor makes this the way to get one.
std::shared_ptr<PushNotifications> PushNotifications::create(Environment environment) {
  return std::shared_ptr<PushNotifications>(new PushNotifications(std::move(environment)));
}

PushNotifications::PushNotifications(Environment environment) : env_(std::move(environment)) {
  if (env_.defaults) currentDevToken_ = env_.defaults->getBytes(kDevTokenKey);
}

void PushNotifications::didRegisterForRemoteNotifications(const std::string& token) {
  // An unset token equals no text, so the first registration is stored even if its token is empty.
  if (currentDevToken_ == token) return;
  platform::Log::write("Saving new token");
  // Set before tokenChanged runs, so that a callback reading tokenAsString gets the new token.
  currentDevToken_ = token;
  if (env_.defaults) env_.defaults->setBytes(kDevTokenKey, token);
  if (env_.tokenChanged) env_.tokenChanged();
}

void PushNotifications::didFailToRegisterForRemoteNotifications(int code, const std::string& text) {
  if (code == kNoPushService) {
    currentDevToken_ = std::string(kPlaceholderToken);
    return;
  }
  platform::Log::write("Error in registration. Error: " + text);
}

std::string PushNotifications::tokenAsString() const {
  return currentDevToken_ ? korvista::REST::hexToken(*currentDevToken_) : std::string();
}

std::string PushNotifications::alertText(const platform::UserInfo& payload, const platform::Localization& strings) {
  const auto aps = platform::Value::parse(valueText(payload, "aps"));
  const auto alert = aps ? aps->get("alert") : std::nullopt;
  if (!alert) return "";
  // A plain alert text is returned as it is, without formatting, so a percent sign in it stays
  // literal.
  if (const auto plain = alert->asString()) return *plain;
  const auto key = alert->getString("loc-key");
  if (!key) return "";
  std::vector<platform::FormatArg> args;
  const platform::Value list = alert->get("loc-args").value_or(platform::Value());
  // Arguments after the second are dropped. Integers are tried before doubles to keep their type:
  // 7 goes in as a long long, 7.5 as a double, and a nested object as its JSON text.
  for (std::size_t i = 0; i < list.size() && i < 2; ++i) {
    const platform::Value arg = *list.at(i);
    if (const auto text = arg.asString())
      args.emplace_back(*text);
    else if (const auto integer = arg.asInt())
      args.emplace_back(static_cast<long long>(*integer));
    else if (const auto number = arg.asDouble())
      args.emplace_back(*number);
    else
      args.emplace_back(arg.toJson());
  }
  return platform::format(strings.text(*key), args);
}

std::optional<int64_t> PushNotifications::eventIdOf(const platform::UserInfo& payload) {
  const std::string text = valueText(payload, "eventid");
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the loop cannot overflow.
  // Signs and blanks fail the digit test; "120" builds up as 1, 12, 120.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

void PushNotifications::didReceiveRemoteNotification(const platform::UserInfo& payload, bool active) {
  if (!active) return handleRemoteNotification(payload);
  const auto strings = env_.strings ? env_.strings : cameraAppStrings();
  auto alert = platform::AlertView::create("", alertText(payload, *strings),
                                           std::static_pointer_cast<platform::AlertViewDelegate>(shared_from_this()),
                                           cameraText("Cancel"), {cameraText("View")});
  // Stored before show, so the payload is in place when a button callback looks for it.
  alerts_[alert.get()] = payload;
  alert->show();
}

void PushNotifications::handleRemoteNotification(const platform::UserInfo& payload) {
  platform::Log::write("handleRemoteNotification: " + valueText(payload, "cameraid") + " - " +
                       valueText(payload, "eventid"));
  const auto id = eventIdOf(payload);
  if (!id) {
    platform::Log::write("handleRemoteNotification: no numeric eventid, ignored");
    return;
  }
  if (env_.openEvent) env_.openEvent(*id);
}

void PushNotifications::alertClickedButtonAtIndex(platform::AlertView& alert, int index) {
  const auto it = alerts_.find(&alert);
  if (it == alerts_.end() || index != kViewButton) return;
  // A copy, because the alert's entry may be erased while the event is being opened.
  const platform::UserInfo payload = it->second;
  handleRemoteNotification(payload);
}

// Whichever button closed the alert, its entry goes, so a later alert at the same address cannot
// meet an old payload.
void PushNotifications::alertDidDismissWithButtonIndex(platform::AlertView& alert, int) { alerts_.erase(&alert); }
