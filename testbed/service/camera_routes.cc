/*
 * Answers the camera paths from the scenario held by the account, and writes changes back into it,
 * so a later request sees them. The caller must ask handles() first, because answer() indexes the
 * segments without checking their number again. Reads mostly work on copies of a section, whereas
 * changes go through references into the account's own tree. Recording states live in the device
 * records, the other settings in a section of their own keyed by camera id.
 */
#include "camera_routes.h"

#include <json/reader.h>

#include <memory>

#include "event_media.h"

namespace service {

using testbed::percentDecode;
using testbed::valueOf;

namespace {

Json::Value statusOf(const std::string& text) { return Answer::statusObject(text); }
Answer notFound() { return Answer::notFound(); }
Answer wrongMethod() { return Answer::wrongMethod(); }

// Without the service's own ("_") members.
Json::Value answered(const Json::Value& object) {
  // Anything but an object passes through unchanged. Only top-level names are filtered; a "_"
  // member inside a nested object stays.
  if (!object.isObject()) return object;
  Json::Value out(Json::objectValue);
  for (const std::string& name : object.getMemberNames())
    if (name.empty() || name[0] != '_') out[name] = object[name];
  return out;
}

// The id as a path writes it: a number in decimal or a text as it stands.
std::string idText(const Json::Value& id) {
  // Unsigned is tried first to cover the whole non-negative range, then signed for negatives: 7
  // gives "7", -3 gives "-3". Other types give an empty text, which findEvent() never matches.
  if (id.isUInt64()) return std::to_string(id.asUInt64());
  if (id.isInt64()) return std::to_string(id.asInt64());
  return id.isString() ? id.asString() : std::string();
}

// The "value" of the named parameter; null when none has that name.
Json::Value paramValue(const Json::Value& settings, const std::string& name) {
  const Json::Value& params = settings["lanDeviceParams"];
  if (!params.isArray()) return Json::Value();
  for (const Json::Value& p : params)
    if (p.isObject() && p["name"].isString() && p["name"].asString() == name) return p["value"];
  return Json::Value();
}

}  // namespace

// A shape added here needs its own branch in answer(): an unknown four-segment one would end up in
// updateSingleSetting(), an unknown three-segment one under /kv/ld in status().
bool CameraRoutes::handles(const std::vector<std::string>& s) {
  if (s.size() == 2 && s[0] == "kv" && (s[1] == "messages" || s[1] == "event")) return true;
  if (s.size() == 3 && s[0] == "kv" && s[1] == "event") return true;
  if (s.size() == 3 && s[0] == "kv" && s[1] == "ld" && s[2] == "status") return true;
  if (s.size() == 4 && s[0] == "kv" && s[1] == "ld" &&
      (s[3] == "settings" || s[3] == "recording" || s[3] == "updateSingleSetting"))
    return true;
  return s.size() == 2 && s[0] == "event" && (s[1] == "image" || s[1] == "video");
}

Answer CameraRoutes::answer(const Incoming& in, const std::vector<std::string>& s) {
  if (s[0] == "event") return in.method == "GET" ? eventMedia(in, s[1]) : wrongMethod();
  if (s[1] == "event") {
    // Handed over before the method check, since a single event also accepts DELETE and checks the
    // method itself.
    if (s.size() == 3) return event(in, s[2]);
    if (in.method != "GET") return wrongMethod();
    Json::Value events(Json::arrayValue);
    const Json::Value all = account_.section("events");
    if (all.isArray())
      for (const Json::Value& e : all) events.append(answered(e));
    return Answer::json(200, events);
  }
  // From here on only GET passes, with PUT allowed for settings alone: PUT /kv/ld/7/recording gets
  // 405. Recording and single-setting changes therefore arrive as GET.
  if (in.method != "GET" && !(s.size() == 4 && s[3] == "settings" && in.method == "PUT")) return wrongMethod();
  if (s[1] == "messages") {
    const Json::Value messages = account_.section("messages");
    return Answer::json(200, messages.isNull() ? Json::Value(Json::arrayValue) : messages);
  }
  if (s.size() == 3) return status();
  uint32_t id;
  if (!Account::readId(Json::Value(s[2]), &id)) return notFound();
  if (s[3] == "settings") return settings(in, id);
  if (s[3] == "recording") return recording(in, id);
  return updateSingleSetting(in, id);
}

Json::Value* CameraRoutes::settingsOf(uint32_t id) {
  Json::Value element;
  // The element itself is not used; the call only proves that the id is listed. The device's class
  // is not looked at.
  if (!account_.deviceElement(id, &element)) return nullptr;
  Json::Value& all = account_.sectionToChange("cameraSettings");
  if (!all.isObject()) all = Json::Value(Json::objectValue);
  // Indexing inserts a missing entry, so even a GET leaves default settings behind. The returned
  // pointer leads into the account's tree and must not be kept past the request, as loading a
  // scenario replaces that tree.
  Json::Value& settings = all[std::to_string(id)];
  if (!settings.isObject()) {
    settings = Json::Value(Json::objectValue);
    settings["lanDeviceParams"] = Json::Value(Json::arrayValue);
  }
  return &settings;
}

Answer CameraRoutes::status() const {
  Json::Value reply(Json::objectValue);
  const Json::Value list = account_.deviceListReply("camera");
  const Json::Value all = account_.section("cameraSettings");
  for (const Json::Value& camera : list["devices"]) {
    uint32_t id;
    // The reply is keyed by id, so a camera whose id cannot be read is left out.
    if (!Account::readId(camera["lanDeviceId"], &id)) continue;
    const std::string key = std::to_string(id);
    Json::Value entry(Json::objectValue);
    entry["recording"] = camera["recording"].isBool() ? camera["recording"] : Json::Value();
    const Json::Value light = all.isObject() ? paramValue(all[key], "illumination") : Json::Value();
    // Exactly "ON" is true and any other text, even "on", is false; a missing or non-text value is
    // null.
    entry["illumination"] = light.isString() ? Json::Value(light.asString() == "ON") : Json::Value();
    reply[key] = entry;
  }
  return Answer::json(200, reply);
}

Answer CameraRoutes::settings(const Incoming& in, uint32_t id) {
  Json::Value* settings = settingsOf(id);
  if (!settings) return notFound();
  if (in.method == "PUT") {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value sent;
    // Parsing goes into a separate value, so a bad body leaves the stored settings untouched. A
    // good one replaces them whole; nothing is merged.
    if (!reader->parse(in.body.data(), in.body.data() + in.body.size(), &sent, nullptr) || !sent.isObject())
      return Answer::json(400, statusOf("BADREQUEST"));
    *settings = sent;
    return Answer::json(200, statusOf("SUCCESS"));
  }
  Json::Value reply = statusOf("SUCCESS");
  reply["settings"] = *settings;
  return Answer::json(200, reply);
}

Answer CameraRoutes::recording(const Incoming& in, uint32_t id) {
  const std::string flag = percentDecode(valueOf(in.query, "isRecording"));
  // The flag is checked before the camera, so a bad flag answers FAILED even for an unknown id.
  if (flag != "true" && flag != "false") return Answer::json(200, statusOf("FAILED"));
  Json::Value members(Json::objectValue);
  members["recording"] = flag == "true";
  // The flag goes into the device record, which is where status() reads it through the device
  // list.
  return account_.patchDevice(id, members) ? Answer::json(200, statusOf("SUCCESS")) : notFound();
}

Answer CameraRoutes::updateSingleSetting(const Incoming& in, uint32_t id) {
  Json::Value* settings = settingsOf(id);
  if (!settings) return notFound();
  const std::string name = percentDecode(valueOf(in.query, "paramName"));
  bool found = false;
  const std::string value = percentDecode(valueOf(in.query, "paramValue", &found));
  // An empty value is accepted as long as the parameter is present; an empty name is not.
  if (name.empty() || !found) return Answer::json(200, statusOf("FAILED"));
  Json::Value& params = (*settings)["lanDeviceParams"];
  // A PUT may have stored settings without this array, so it is made again here.
  if (!params.isArray()) params = Json::Value(Json::arrayValue);
  for (Json::Value& p : params) {
    if (p.isObject() && p["name"].isString() && p["name"].asString() == name) {
      // The first parameter of that name is changed, the same one paramValue() reads. The value is
      // stored as text, so 5 becomes "5".
      p["value"] = value;
      return Answer::json(200, statusOf("SUCCESS"));
    }
  }
  Json::Value param(Json::objectValue);
  param["name"] = name;
  param["value"] = value;
  params.append(param);
  return Answer::json(200, statusOf("SUCCESS"));
}

// Gives an index rather than a pointer because the search runs on a copy of the section; the index
// holds for the stored array until that changes. With duplicate ids the first event wins.
bool CameraRoutes::findEvent(const std::string& id, Json::ArrayIndex* index) const {
  const Json::Value events = account_.section("events");
  if (!events.isArray() || id.empty()) return false;
  for (Json::ArrayIndex i = 0; i < events.size(); i++) {
    if (events[i].isObject() && idText(events[i]["eventId"]) == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

Answer CameraRoutes::event(const Incoming& in, const std::string& id) {
  Json::ArrayIndex index;
  if (!findEvent(percentDecode(id), &index)) return notFound();
  // Fetched only after the search succeeded, which proves the section is an array; asking earlier
  // could insert an empty section.
  Json::Value& events = account_.sectionToChange("events");
  if (in.method == "GET") return Answer::json(200, answered(events[index]));
  if (in.method != "DELETE") return wrongMethod();
  Json::Value removed;
  // Later events move down by one, so index no longer names the same event afterwards.
  events.removeIndex(index, &removed);
  return Answer::json(200, statusOf("SUCCESS"));
}

Answer CameraRoutes::eventMedia(const Incoming& in, const std::string& kind) {
  const std::string id = percentDecode(valueOf(in.query, "eventId"));
  Json::ArrayIndex index;
  if (!findEvent(id, &index)) return notFound();
  Answer a;
  if (kind == "image") {
    a.body = eventPicture(id);
    a.contentType = "image/jpeg";
    return a;
  }
  std::string error;
  // The clip does not depend on the id, but the event must still exist to get this far.
  if (!eventClip(mediaFolder_, &a.body, &error)) return Answer::text(500, "no clip: " + error);
  a.contentType = "video/mp4";
  return a;
}

}  // namespace service
