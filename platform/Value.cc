/*
 * Wraps jsoncpp so that callers get type-checked answers instead of its conversions. Text comes in
 * through parse, which bounds the nesting before jsoncpp reads it, and goes out through toJson.
 * Lookups test the type first and hand out copies, so changing a result leaves the value it came
 * from as it was.
 */
#include "platform/Value.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace platform {

namespace {

// Deepest nesting of arrays and objects in text, looking past strings.
// Counting before jsoncpp sees the text keeps its recursion bounded.
bool depthWithin(const std::string& text, int maxDepth) {
  // With maxDepth 1, "[1]" passes and "[[1]]" fails at its second bracket. Closers are not matched
  // to openers; malformed text is left for the parser to refuse.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Value Value::array() { return fromJson(Json::Value(Json::arrayValue)); }
Value Value::object() { return fromJson(Json::Value(Json::objectValue)); }

Value Value::fromJson(const Json::Value& json) {
  Value v;
  v.json_ = json;
  return v;
}

std::optional<Value> Value::parse(const std::string& text, int maxDepth) {
  if (!depthWithin(text, maxDepth)) return std::nullopt;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Must follow strictMode, which writes a stackLimit of its own. The extra level is for a scalar
  // inside the deepest container: with maxDepth 1, "[1]" needs two. jsoncpp throws past the limit,
  // hence the catch below.
  builder["stackLimit"] = maxDepth + 1;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &json, &errors)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return fromJson(json);
}

std::string Value::toJson() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Seventeen significant digits are enough to read a finite double back unchanged.
  builder["precision"] = 17;
  return Json::writeString(builder, json_);
}

std::optional<bool> Value::asBool() const {
  if (!json_.isBool()) return std::nullopt;
  return json_.asBool();
}

std::optional<int64_t> Value::asInt() const {
  // Tests the stored type because isInt64 alone also accepts a real such as 2.0.
  if (json_.type() != Json::intValue && json_.type() != Json::uintValue) return std::nullopt;
  if (!json_.isInt64()) return std::nullopt;  // an unsigned beyond int64
  return static_cast<int64_t>(json_.asInt64());
}

std::optional<double> Value::asDouble() const {
  // Integers convert too, and may round beyond 2^53: 9007199254740993 gives 9007199254740992.
  if (!json_.isNumeric() || json_.isBool()) return std::nullopt;
  return json_.asDouble();
}

std::optional<std::string> Value::asString() const {
  if (!json_.isString()) return std::nullopt;
  return json_.asString();
}

std::optional<Value> Value::get(const std::string& key) const {
  // The object test goes first, since isMember asserts on other types. A member holding null is
  // present and comes back as a null Value.
  if (!json_.isObject() || !json_.isMember(key)) return std::nullopt;
  return fromJson(json_[key]);
}

std::optional<std::string> Value::getString(const std::string& key) const {
  auto v = get(key);
  return v ? v->asString() : std::nullopt;
}

std::optional<int64_t> Value::getInt(const std::string& key) const {
  auto v = get(key);
  return v ? v->asInt() : std::nullopt;
}

std::optional<double> Value::getDouble(const std::string& key) const {
  auto v = get(key);
  return v ? v->asDouble() : std::nullopt;
}

std::optional<bool> Value::getBool(const std::string& key) const {
  auto v = get(key);
  return v ? v->asBool() : std::nullopt;
}

std::vector<std::string> Value::keys() const {
  if (!json_.isObject()) return {};
  return json_.getMemberNames();
}

std::optional<Value> Value::at(std::size_t index) const {
  // Compared before the cast to the narrower ArrayIndex, so a huge index cannot wrap into range.
  if (!json_.isArray() || index >= json_.size()) return std::nullopt;
  return fromJson(json_[static_cast<Json::ArrayIndex>(index)]);
}

std::size_t Value::size() const {
  return json_.isArray() || json_.isObject() ? json_.size() : 0;
}

bool Value::set(const std::string& key, const Value& value) {
  if (!json_.isNull() && !json_.isObject()) return false;
  json_[key] = value.json_;
  return true;
}

bool Value::remove(const std::string& key) {
  // Unlike set, this leaves a null value null.
  if (!json_.isObject() || !json_.isMember(key)) return false;
  json_.removeMember(key);
  return true;
}

bool Value::append(const Value& value) {
  if (!json_.isNull() && !json_.isArray()) return false;
  json_.append(value.json_);
  return true;
}

}  // namespace platform
