/*
 * Checks a JSON object and turns it into a set of device knobs. The values go into a fresh local
 * set that is copied to the caller after the last check, so a malformed object changes nothing and
 * members left out fall back to their defaults instead of keeping earlier values. The first
 * failure ends the parse and leaves its message in *error. Member names it does not know are not
 * reported.
 */
#include "device_knobs.h"

namespace device {

namespace {

bool flag(const Json::Value& v, const char* name, bool* out, std::string* error) {
  const Json::Value& f = v[name];
  // A missing member reads as null here, so both leave *out at its default.
  if (f.isNull()) return true;
  if (!f.isBool()) {
    *error = std::string(name) + " must be true or false";
    return false;
  }
  *out = f.asBool();
  return true;
}

bool reply(const Json::Value& v, CannedReply* out, std::string* error) {
  // The order matters: the object check comes before any member is looked up, and isInt before
  // asInt, which throws on a value it cannot convert.
  if (!v.isObject() || !v["status"].isInt() || v["status"].asInt() < 100 || v["status"].asInt() > 999 ||
      !(v["body"].isNull() || v["body"].isString()) ||
      !(v["contentType"].isNull() || v["contentType"].isString())) {
    *error = "a reply needs a status of 100..999 and text body and contentType";
    return false;
  }
  out->status = v["status"].asInt();
  // A null body or contentType converts to "".
  out->body = v["body"].asString();
  out->contentType = v["contentType"].asString();
  return true;
}

}  // namespace

bool DeviceKnobs::fromJson(const Json::Value& v, DeviceKnobs* out, std::string* error) {
  DeviceKnobs k;
  if (!v.isObject() || !(v["faultPath"].isNull() || v["faultPath"].isString()) ||
      !(v["replies"].isNull() || v["replies"].isObject())) {
    *error = "knobs: faultPath must be text and replies an object";
    return false;
  }
  k.faultPath = v["faultPath"].asString();
  if (!flag(v, "chunked", &k.chunked, error) || !flag(v, "closeBeforeStatus", &k.closeBeforeStatus, error) ||
      !flag(v, "closeMidBody", &k.closeMidBody, error) ||
      !flag(v, "contentRangeCookie", &k.contentRangeCookie, error) ||
      !flag(v, "propsWithoutMt", &k.propsWithoutMt, error))
    return false;
  if (!(v["mtOffset"].isNull() || v["mtOffset"].isInt64()) ||
      !(v["rangeAnswer"].isNull() ||
        (v["rangeAnswer"].isString() && (v["rangeAnswer"].asString() == "" || v["rangeAnswer"].asString() == "whole" ||
                                         v["rangeAnswer"].asString() == "shifted")))) {
    *error = "knobs: mtOffset must be an integer and rangeAnswer \"\", \"whole\" or \"shifted\"";
    return false;
  }
  k.mtOffset = v["mtOffset"].isNull() ? 0 : v["mtOffset"].asInt64();
  k.rangeAnswer = v["rangeAnswer"].isNull() ? "" : v["rangeAnswer"].asString();
  for (const std::string& path : v["replies"].getMemberNames()) {
    // The entry is made in k first and filled in place; on failure it goes away with k.
    if (!reply(v["replies"][path], &k.replies[path], error)) return false;
  }
  *out = k;
  return true;
}

}  // namespace device
