/*
 * Turns posted JSON text into a sequence number and the events whose fields have usable types.
 * parse rejects the whole text when its outer shape is wrong, then asks eventFits about each
 * event, which checks the fields of that type through fieldsFit and hasKind. Absent fields pass,
 * so code that applies an event still has to test for those it needs.
 */
#include "platform/renderer/InputBatch.h"

#include <cmath>
#include <initializer_list>
#include <map>

#include "platform/Value.h"

namespace platform::renderer {

namespace {

enum class Kind { kString, kId, kInt, kNumber, kObject, kArray };

struct Field {
  const char* name;
  Kind kind;
};

// JsonCpp goes by value here: 5.0 passes as an id or int, 5.5 does not, and -1 passes only as an
// int.
bool hasKind(const Json::Value& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.isString();
    case Kind::kId:
      return value.isUInt64();
    case Kind::kInt:
      return value.isInt();
    case Kind::kNumber:
      return value.isNumeric() && std::isfinite(value.asDouble());
    case Kind::kObject:
      return value.isObject();
    case Kind::kArray:
      return value.isArray();
  }
  return false;
}

// Every field named is absent or of its kind.
bool fieldsFit(const Json::Value& object, std::initializer_list<Field> fields) {
  for (const Field& field : fields) {
    // The const lookup gives null for a missing member and adds nothing, so an explicit null
    // counts as absent. It needs an object or null, hence the isObject tests before the calls.
    const Json::Value& value = object[field.name];
    if (!value.isNull() && !hasKind(value, field.kind)) return false;
  }
  return true;
}

bool fingersFit(const Json::Value& touches) {
  if (touches.isNull()) return true;
  for (const Json::Value& finger : touches) {
    // One unfit finger drops the whole touch event, not just that finger.
    if (!finger.isObject() || !fieldsFit(finger, {{"id", Kind::kInt}, {"x", Kind::kNumber}, {"y", Kind::kNumber}})) {
      return false;
    }
  }
  return true;
}

bool eventFits(const Json::Value& event) {
  if (!event.isObject() || !event["type"].isString()) return false;
  const std::string type = event["type"].asString();
  if (type == "touch") {
    return fieldsFit(event, {{"phase", Kind::kString}, {"touches", Kind::kArray}, {"t", Kind::kNumber}}) &&
           fingersFit(event["touches"]);
  }
  if (type == "text") {
    return fieldsFit(event, {{"view", Kind::kId}, {"edit", Kind::kObject}}) &&
           (event["edit"].isNull() || fieldsFit(event["edit"], {{"insert", Kind::kString}, {"delete", Kind::kString}}));
  }
  if (type == "key") return fieldsFit(event, {{"view", Kind::kId}, {"key", Kind::kString}});
  if (type == "chrome") {
    return fieldsFit(event, {{"action", Kind::kString},
                             {"orientation", Kind::kInt},
                             {"kind", Kind::kString},
                             {"file", Kind::kString},
                             {"error", Kind::kInt},
                             {"payload", Kind::kObject}});
  }
  if (type == "wheel") {
    return fieldsFit(event, {{"x", Kind::kNumber}, {"y", Kind::kNumber}, {"dx", Kind::kNumber}, {"dy", Kind::kNumber}});
  }
  if (type == "media") return fieldsFit(event, {{"id", Kind::kString}, {"event", Kind::kString}});
  if (type == "link") return fieldsFit(event, {{"view", Kind::kId}, {"url", Kind::kString}});
  if (type == "picked") {
    return fieldsFit(event,
                     {{"view", Kind::kId}, {"file", Kind::kString}, {"name", Kind::kString}, {"error", Kind::kInt}});
  }
  // An event of an unknown type is dropped.
  return false;
}

}  // namespace

std::optional<InputBatch> InputBatch::parse(const std::string& text) {
  const std::optional<Value> parsed = Value::parse(text, kMaxDepth);
  if (!parsed) return std::nullopt;
  const Json::Value& root = parsed->json();
  // The object test comes first because looking up a member of an array or string is an error in
  // JsonCpp.
  if (!root.isObject() || !root["seq"].isUInt64() || !root["events"].isArray()) return std::nullopt;
  InputBatch batch;
  batch.seq = root["seq"].asUInt64();
  for (const Json::Value& event : root["events"]) {
    // From seq 7 with a key event whose view is "3" and another whose view is 3, the batch keeps
    // seq 7 and the second event only.
    if (eventFits(event)) batch.events.push_back(event);
  }
  return batch;
}

}  // namespace platform::renderer
