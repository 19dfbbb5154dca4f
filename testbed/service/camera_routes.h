// The camera application's paths below "/app", each needing a session
// (account_routes.h checks it first):
//   GET  /kv/messages?version=&lang=     the scenario's "messages" as they stand
//                                        (an empty array without them)
//   GET  /kv/ld/status                   camera id (decimal text) -> {"recording",
//                                        "illumination"}, booleans or null when
//                                        unknown, for every camera of the list
//   GET  /kv/ld/<id>/settings            {"status": "SUCCESS", "settings": the
//                                        camera's settings object}
//   PUT  /kv/ld/<id>/settings            a JSON object becomes the settings as
//                                        sent, so the next GET answers it
//   GET  /kv/ld/<id>/recording?isRecording=true|false
//                                        the camera's "recording" member follows
//   GET  /kv/ld/<id>/updateSingleSetting?paramName=&paramValue=
//                                        sets that parameter in the settings
//   GET  /kv/event                       the scenario's "events" (their "_"
//                                        members left out)
//   GET, DELETE /kv/event/<id>           one event; a deletion removes it
//   GET  /event/image?eventId=           a JPEG of the event (event_media.h)
//   GET  /event/video?eventId=           the MP4 clip (the same for every event)
// Scenario: "cameraSettings": {"<id>": settings object} (a camera without
// one has {"lanDeviceParams": []}), "events": [objects keyed by "eventId"],
// "messages": [anything]. The settings, recording states and events change
// in the loaded scenario, so loading one starts them again. A camera id not
// in the device list, or an unknown event, answers 404.
#ifndef TESTBED_SERVICE_CAMERA_ROUTES_H_
#define TESTBED_SERVICE_CAMERA_ROUTES_H_

#include <string>
#include <vector>

#include "account.h"
#include "answer.h"

namespace service {

class CameraRoutes {
 public:
  CameraRoutes(Account& account, const std::string& mediaFolder)
      : account_(account), mediaFolder_(mediaFolder) {}
  // True for the paths above (split at "/", without the leading "").
  static bool handles(const std::vector<std::string>& segments);
  Answer answer(const Incoming& in, const std::vector<std::string>& segments);

 private:
  Answer status() const;
  Answer settings(const Incoming& in, uint32_t id);
  Answer recording(const Incoming& in, uint32_t id);
  Answer updateSingleSetting(const Incoming& in, uint32_t id);
  Answer event(const Incoming& in, const std::string& idText);
  Answer eventMedia(const Incoming& in, const std::string& kind);
  // The stored settings of a listed camera; null when the id is not listed.
  Json::Value* settingsOf(uint32_t id);
  bool findEvent(const std::string& idText, Json::ArrayIndex* index) const;

  Account& account_;
  const std::string mediaFolder_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_CAMERA_ROUTES_H_
