#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A JSON value as the applications read replies and keep settings: null,
// bool, integer, number, text, array or object, over jsoncpp.
//
// Getters are type-checked: asking a value for a type it does not hold (a
// text for a number, 1.5 for an integer, a member of an array) reads as
// absent, never as a converted or default value. Parsing refuses nesting
// deeper than kMaxDepth, so hostile input cannot exhaust the stack.
class Value {
 public:
  static constexpr int kMaxDepth = 64;

  Value() = default;  // null
  Value(bool b) : json_(b) {}
  Value(int v) : json_(static_cast<Json::Int64>(v)) {}
  Value(int64_t v) : json_(static_cast<Json::Int64>(v)) {}
  Value(double v) : json_(v) {}
  Value(const char* text) : json_(text) {}
  Value(const std::string& text) : json_(text) {}
  static Value array();
  static Value object();
  static Value fromJson(const Json::Value& json);

  // The whole text must be one JSON value (whitespace around it allowed).
  static std::optional<Value> parse(const std::string& text, int maxDepth = kMaxDepth);
  // Compact JSON; numbers keep their exact double value.
  std::string toJson() const;

  bool isNull() const { return json_.isNull(); }
  bool isArray() const { return json_.isArray(); }
  bool isObject() const { return json_.isObject(); }

  std::optional<bool> asBool() const;
  std::optional<int64_t> asInt() const;
  std::optional<double> asDouble() const;  // any number
  std::optional<std::string> asString() const;

  // Members of an object; absent when this is not an object or lacks key.
  std::optional<Value> get(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::vector<std::string> keys() const;
  // Elements of an array; absent out of range or when this is no array.
  std::optional<Value> at(std::size_t index) const;
  std::size_t size() const;  // elements or members; 0 otherwise

  // Mutators turn a null value into an object or an array; on a value of
  // another type they do nothing and answer false.
  bool set(const std::string& key, const Value& value);
  bool remove(const std::string& key);
  bool append(const Value& value);

  const Json::Value& json() const { return json_; }
  bool operator==(const Value& other) const { return json_ == other.json_; }
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  Json::Value json_;
};

}  // namespace platform
