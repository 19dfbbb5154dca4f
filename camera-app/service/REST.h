// The camera application's client of the service's JSON interface: login
// and remembered login, the camera list, each camera's settings, the
// recording and light states and commands, the alarm events and the
// account messages.
//
// It keeps no state of its own: each call builds one URL (the base URL,
// "http://<host>/app", followed directly by a path under "/kv/") and starts
// one buffered connection carrying the request's context. When the whole
// reply is in, its bytes are read as UTF-8 JSON; the callback then runs on
// the main loop with the parsed value, or no value for every failure
// (transport, empty body, not UTF-8, not JSON). HTTP statuses are not
// examined: a 500 with a JSON body arrives as that value; a caller that
// must know whether the service agreed asks for the status beside it. The session goes
// as the "JSESSIONID" cookie the platform's cookie storage holds for the
// base URL; the client adds nothing for it.
//
// Invariants:
// - Main thread only; several requests may be in flight, replies arrive in
//   the order they complete, each with its own parameter.
// - The target is held weakly: a target gone before the reply (or never
//   given) gets nothing. A callback runs at most once.
// - Every request carries "content-type: application/json"; only POST and
//   PUT carry a body (the object's JSON text).
//
// In a namespace: the storage application's client has the same name, and
// one program may hold both applications.
#ifndef CAMERA_APP_SERVICE_REST_H_
#define CAMERA_APP_SERVICE_REST_H_

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace korvista {

class REST {
 public:
  using Reply = std::optional<platform::Value>;
  // (result, callbackParam).
  using Callback = std::function<void(const Reply& result, const std::any& param)>;
  // (status, result, callbackParam): status is the HTTP status answered, 0
  // when no answer came.
  using StatusCallback = std::function<void(int status, const Reply& result, const std::any& param)>;
  // The target as the request holds it: only its lifetime matters.
  using Target = std::weak_ptr<const void>;
  // Read at each request: the base URL and the push token as lower-case
  // hexadecimal (empty without one).
  using TextSource = std::function<std::string()>;

  REST(TextSource baseUrl, TextSource token);

  // One request of `path` below the base URL.
  void send(const std::string& path, const std::string& method, const Reply& object, Target target,
            Callback callback, std::any callbackParam = {});
  void sendForStatus(const std::string& path, const std::string& method, const Reply& object, Target target,
                     StatusCallback callback, std::any callbackParam = {});

  void authenticate(const std::string& username, const std::string& password, bool rememberMe, Target target,
                    Callback callback);
  void checkRememberMe(const std::string& rememberMeCookie, Target target, Callback callback);
  void getAccountMessages(const std::string& language, const std::string& version, Target target,
                          Callback callback);
  void getCameras(Target target, Callback callback);
  void getCameraDetails(uint32_t cameraId, Target target, Callback callback);
  void saveCameraDetails(const platform::Value& settings, uint32_t cameraId, Target target, Callback callback);
  void getRecordingStatus(Target target, Callback callback);
  // isRecording=true only for the action "start".
  void setRecordingAction(const std::string& action, uint32_t cameraId, Target target, Callback callback);
  void getEvents(Target target, Callback callback);
  void getEventDetails(const std::string& eventId, Target target, Callback callback);
  void removeEvent(const std::string& eventId, Target target, Callback callback, std::any callbackParam);
  // The same DELETE, for a caller that acts only on the service's 2xx.
  void removeEvent(const std::string& eventId, Target target, StatusCallback callback, std::any callbackParam);
  // value "ON" or "OFF"; the parameter is the camera's.
  void setIllumination(uint32_t cameraId, const std::string& value, Target target, Callback callback,
                       std::any callbackParam);

  // Requests sent whose answer or failure has not been handled yet (each
  // holds its connection until then): a test ends only when it is 0.
  int requestsInFlight() const { return *inFlight_; }

  // Bytes as lower-case hexadecimal, two digits each, no separators.
  static std::string hexToken(const std::string& bytes);
  // The reply's bytes as a JSON value; none when there are none, they are
  // not UTF-8 or not JSON.
  static Reply decodeReply(const std::optional<std::string>& body);

 private:
  std::string settingsPath(uint32_t cameraId) const;

  const TextSource baseUrl_;
  const TextSource token_;
  // Shared with each request's context, which may outlive this client.
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

}  // namespace korvista

#endif  // CAMERA_APP_SERVICE_REST_H_
