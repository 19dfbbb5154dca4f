/*
 * Looks up members of parsed JSON and turns them into plain C++ values, and parses the text in the
 * first place. The typed readers go through member(), which answers a shared null value where
 * nothing is found, so one type check before converting covers both a missing and a mistyped
 * member. That check is what keeps the jsoncpp conversions from throwing.
 */
#include "core/config/JsonRead.h"

#include <json/reader.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace jsonread {

namespace {
const Json::Value& nullValue() {
  static const Json::Value kNull;
  return kNull;
}
}  // namespace

// The result refers into obj or to the shared null, so it must not outlive obj.
const Json::Value& member(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) return nullValue();
  const Json::Value* found = obj.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : nullValue();
}

bool has(const Json::Value& obj, const char* key) {
  return obj.isObject() && obj.find(key, key + std::char_traits<char>::length(key)) != nullptr;
}

std::string text(const Json::Value& obj, const char* key, const std::string& fallback) {
  const Json::Value& v = member(obj, key);
  return v.isString() ? v.asString() : fallback;
}

std::string textOrNumber(const Json::Value& obj, const char* key) {
  const Json::Value& v = member(obj, key);
  if (v.isString()) return v.asString();
  // An integral real passes here too, so 3.0 reads "3". Fractions and numbers beyond 64 bits go to
  // the stream below, whose default six digits turn 1234567.5 into "1.23457e+06".
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble() && std::isfinite(v.asDouble())) {
    std::ostringstream out;
    out << v.asDouble();
    return out.str();
  }
  return std::string();
}

int32_t int32(const Json::Value& obj, const char* key, int32_t fallback) {
  const Json::Value& v = member(obj, key);
  return v.isInt() ? v.asInt() : fallback;
}

bool boolean(const Json::Value& obj, const char* key, bool fallback) {
  const Json::Value& v = member(obj, key);
  return v.isBool() ? v.asBool() : fallback;
}

Uint uint32(const Json::Value& obj, const char* key, uint32_t* out) {
  const Json::Value& v = member(obj, key);
  if (v.isNull()) return Uint::kAbsent;
  if (!v.isUInt()) return Uint::kBad;
  *out = v.asUInt();
  return Uint::kOk;
}

bool parse(const std::string& text, Json::Value* out) {
  *out = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["rejectDupKeys"] = false;
  builder["stackLimit"] = 200;
  // Text after the first value fails the parse, so "{} x" is refused rather than read as {}.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), out, &errors)) {
      *out = Json::Value();
      return false;
    }
  } catch (...) {  // the depth limit and other reader errors throw
    *out = Json::Value();
    return false;
  }
  return true;
}

}  // namespace jsonread
