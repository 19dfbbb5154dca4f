/*
 * Sends JSON requests to the service and hands each decoded reply to a callback. The named calls
 * only choose path, method and body; they go through send, or straight to sendForStatus when the
 * caller wants the status. sendForStatus puts the callback, its parameter and its target into a
 * Pending, which lives with the connection and raises the shared inFlight_ count until it is
 * settled. A reply passes through decodeReply to Pending::finish, which calls back only while the
 * target is alive. A failed load arrives as status 0 with no value.
 */
#include "camera-app/service/REST.h"

#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "platform/UrlRequest.h"
#include "platform/Utf8.h"
#include "ui-common/BufferedURLConnection.h"

namespace korvista {

namespace {

// One request's context, kept by its connection until the reply is in.
class Pending : public uicommon::BufferedConnectionDelegate {
 public:
  // The count is raised on construction. It is shared, so a request that outlives its REST object
  // can still lower it.
  Pending(std::string request, REST::Target target, REST::StatusCallback callback, std::any param,
          std::shared_ptr<int> inFlight)
      : request_(std::move(request)),
        target_(std::move(target)),
        callback_(std::move(callback)),
        param_(std::move(param)),
        inFlight_(std::move(inFlight)) {
    ++*inFlight_;
  }
  // A request dropped without any reply is still taken off the count.
  ~Pending() override { settle(); }

  void bufferedConnectionReceivedData(uicommon::BufferedURLConnection& connection,
                                      const std::optional<std::string>& data) override {
    // The status is passed on whatever it is, along with the decoded body. An error status with a
    // JSON body therefore looks like any other reply unless the callback checks it.
    finish(connection.status(), REST::decodeReply(data));
  }
  void bufferedConnectionDidFail(uicommon::BufferedURLConnection&, const platform::UrlError&) override {
    finish(0, std::nullopt);
  }

  void finish(int status, const REST::Reply& result) {
    // Settling comes before the callback, so code run from it already sees this request as done.
    settle();
    REST::StatusCallback callback = std::move(callback_);
    // A moved-from function is in an unspecified state, so it is cleared explicitly. A second
    // finish then finds no callback and does nothing.
    callback_ = nullptr;
    if (!callback) return;
    platform::Log::write("REST.reply " + request_ + (result ? "" : " (none)"));
    // The reply is logged even when the target has gone and the callback is skipped.
    if (!target_.expired()) callback(status, result, param_);
  }

 private:
  // Both finish and the destructor come here; the flag makes sure the count drops once.
  void settle() {
    if (settled_) return;
    settled_ = true;
    --*inFlight_;
  }

  const std::string request_;  // method and URL, for the log
  REST::Target target_;
  REST::StatusCallback callback_;
  std::any param_;
  std::shared_ptr<int> inFlight_;
  bool settled_ = false;
};

platform::Value object(std::initializer_list<std::pair<const char*, platform::Value>> members) {
  platform::Value v = platform::Value::object();
  for (const auto& m : members) v.set(m.first, m.second);
  return v;
}

}  // namespace

// Both texts are functions called for each request that needs them, so a changed address or token
// applies from the next request on.
REST::REST(TextSource baseUrl, TextSource token) : baseUrl_(std::move(baseUrl)), token_(std::move(token)) {}

void REST::send(const std::string& path, const std::string& method, const Reply& body, Target target,
                Callback callback, std::any callbackParam) {
  // The wrapper is never empty, even if the caller's callback is, so finish still logs the reply.
  // That is why the caller's callback is tested inside it.
  sendForStatus(path, method, body, std::move(target),
                [callback = std::move(callback)](int, const Reply& result, const std::any& param) {
                  if (callback) callback(result, param);
                },
                std::move(callbackParam));
}

void REST::sendForStatus(const std::string& path, const std::string& method, const Reply& body, Target target,
                         StatusCallback callback, std::any callbackParam) {
  const std::string url = baseUrl_() + path;
  platform::Log::write("REST.send " + method + " " + url);
  // Made before the URL is parsed, so a request with a bad URL is counted and reported like the
  // others.
  auto pending =
      std::make_shared<Pending>(method + " " + url, std::move(target), std::move(callback), std::move(callbackParam),
                                inFlight_);
  auto parsed = platform::Url::parse(url);
  if (!parsed) {
    // The same outcome as a failed load, on a later pass of the main loop.
    if (auto loop = platform::MainLoop::current()) loop->post([pending] { pending->finish(0, std::nullopt); });
    return;
  }
  platform::UrlRequest request(*parsed);
  request.method = method;
  request.headers.emplace_back("content-type", "application/json");
  // A body given with another method is left out, which is why the GET calls below carry their
  // data in the path or query.
  if ((method == "POST" || method == "PUT") && body) request.body = body->toJson();
  if (!uicommon::BufferedURLConnection::start(std::move(request), "", "", pending))
    platform::Log::write("REST.send: no main loop for " + url);
}

void REST::authenticate(const std::string& username, const std::string& password, bool rememberMe,
                        Target target, Callback callback) {
  send("/kv/user/authenticate", "POST",
       object({{"username", username}, {"password", password}, {"rememberMe", rememberMe}}), std::move(target),
       std::move(callback));
}

void REST::checkRememberMe(const std::string& rememberMeCookie, Target target, Callback callback) {
  send("/kv/user/check", "POST", object({{"rememberMeCookie", rememberMeCookie}}), std::move(target),
       std::move(callback));
}

void REST::getAccountMessages(const std::string& language, const std::string& version, Target target,
                              Callback callback) {
  // The texts are joined into the query as they are, so the caller must pass them ready for use in
  // a URL. The same goes for the event ids and values below.
  send("/kv/messages?version=" + version + "&lang=" + language, "GET", std::nullopt, std::move(target),
       std::move(callback));
}

void REST::getCameras(Target target, Callback callback) {
  send("/kv/ld", "GET", std::nullopt, std::move(target), std::move(callback));
}

// Reading and saving share this path and differ only in method and body. The token is fetched at
// each call; camera 7 gives "/kv/ld/7/settings?appleDeviceId=" followed by it.
std::string REST::settingsPath(uint32_t cameraId) const {
  return "/kv/ld/" + std::to_string(cameraId) + "/settings?appleDeviceId=" + token_();
}

void REST::getCameraDetails(uint32_t cameraId, Target target, Callback callback) {
  send(settingsPath(cameraId), "GET", std::nullopt, std::move(target), std::move(callback));
}

void REST::saveCameraDetails(const platform::Value& settings, uint32_t cameraId, Target target,
                             Callback callback) {
  send(settingsPath(cameraId), "PUT", settings, std::move(target), std::move(callback));
}

void REST::getRecordingStatus(Target target, Callback callback) {
  send("/kv/ld/status", "GET", std::nullopt, std::move(target), std::move(callback));
}

void REST::setRecordingAction(const std::string& action, uint32_t cameraId, Target target, Callback callback) {
  // Exactly "start" gives true; every other action, including an empty or differently cased one,
  // gives false. "start" for camera 7 becomes "/kv/ld/7/recording?isRecording=true".
  send("/kv/ld/" + std::to_string(cameraId) + "/recording?isRecording=" + (action == "start" ? "true" : "false"),
       "GET", std::nullopt, std::move(target), std::move(callback));
}

void REST::getEvents(Target target, Callback callback) {
  send("/kv/event", "GET", std::nullopt, std::move(target), std::move(callback));
}

void REST::getEventDetails(const std::string& eventId, Target target, Callback callback) {
  send("/kv/event/" + eventId, "GET", std::nullopt, std::move(target), std::move(callback));
}

// callbackParam comes back to the callback untouched, so one callback can serve several removals
// and tell them apart.
void REST::removeEvent(const std::string& eventId, Target target, Callback callback, std::any callbackParam) {
  send("/kv/event/" + eventId, "DELETE", std::nullopt, std::move(target), std::move(callback),
       std::move(callbackParam));
}

void REST::removeEvent(const std::string& eventId, Target target, StatusCallback callback,
                       std::any callbackParam) {
  // Going past send keeps the status. In the overload above, a reply with an empty body and a
  // failed load look alike, both without a value; here the failed load shows as 0.
  sendForStatus("/kv/event/" + eventId, "DELETE", std::nullopt, std::move(target), std::move(callback),
                std::move(callbackParam));
}

void REST::setIllumination(uint32_t cameraId, const std::string& value, Target target, Callback callback,
                           std::any callbackParam) {
  send("/kv/ld/" + std::to_string(cameraId) + "/updateSingleSetting?paramName=illumination&paramValue=" + value,
       "GET", std::nullopt, std::move(target), std::move(callback), std::move(callbackParam));
}

std::string REST::hexToken(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned because a negative char would index before the start of
  // kDigits. Each byte gives two digits, leading zero included: 0x0F 0xA0 becomes "0fa0".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

REST::Reply REST::decodeReply(const std::optional<std::string>& body) {
  // A missing or empty body gives no value and no log line, while text that is not UTF-8 or does
  // not parse gives no value and is logged. Callers get the same result in both cases.
  if (!body || body->empty()) return std::nullopt;
  Reply value = platform::isValidUtf8(*body) ? platform::Value::parse(*body) : std::nullopt;
  if (!value) platform::Log::write("-JSONValue failed. Error trace is: not a JSON value");
  return value;
}

}  // namespace korvista
