// JSON as the tests exchange it with the simulated peers: one compact line
// out (configurations, knobs, scenarios), one value in (ports, answers).
#ifndef TESTS_SUPPORT_JSON_TEXT_H_
#define TESTS_SUPPORT_JSON_TEXT_H_

#include <json/json.h>

#include <string>

#include "core/config/JsonRead.h"

namespace testsupport {

inline std::string writeJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// False (and *out null) when text is not one JSON value.
inline bool parseJson(const std::string& text, Json::Value* out) { return jsonread::parse(text, out); }

}  // namespace testsupport

#endif  // TESTS_SUPPORT_JSON_TEXT_H_
