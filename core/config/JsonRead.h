// Type-tolerant reading of untrusted JSON (the service's replies). Every
// reader takes any value as the container: a member read from something
// that is not an object counts as absent, and a member of the wrong type
// counts as absent too, so no jsoncpp exception is ever raised here.
#ifndef CORE_CONFIG_JSONREAD_H_
#define CORE_CONFIG_JSONREAD_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace jsonread {

// The member, or null when obj is not an object or has no such member.
const Json::Value& member(const Json::Value& obj, const char* key);
bool has(const Json::Value& obj, const char* key);

// A string member; fallback when absent or not a string.
std::string text(const Json::Value& obj, const char* key, const std::string& fallback = std::string());
// A string member, or a number written as text ("version": 3.5 reads "3.5").
std::string textOrNumber(const Json::Value& obj, const char* key);
// A signed 32-bit integer member (an integral real counts); fallback when
// absent, of another type or out of range.
int32_t int32(const Json::Value& obj, const char* key, int32_t fallback = 0);
// A boolean member; fallback when absent or not a boolean.
bool boolean(const Json::Value& obj, const char* key, bool fallback = false);

enum class Uint { kAbsent, kOk, kBad };
// An unsigned 32-bit member: kAbsent (out untouched) when absent or null,
// kBad when present but not readable as one (negative, out of range, a
// fraction, a text, an array, an object).
Uint uint32(const Json::Value& obj, const char* key, uint32_t* out);

// Parses text; false (and *out null) when it is not one JSON value.
bool parse(const std::string& text, Json::Value* out);

}  // namespace jsonread

#endif  // CORE_CONFIG_JSONREAD_H_
