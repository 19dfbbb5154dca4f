// What one request is answered with, and the request as the routes see it.
#ifndef TESTBED_SERVICE_ANSWER_H_
#define TESTBED_SERVICE_ANSWER_H_

#include <json/value.h>

#include <string>

#include "wire_text.h"

namespace service {

using testbed::NameValues;

struct Incoming {
  std::string method;
  std::string path;   // before '?', still encoded
  NameValues query;   // raw pairs
  NameValues cookies;
  std::string body;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string setCookie;  // non-empty: a Set-Cookie header with this value

  static Answer json(int status, const Json::Value& value);
  // {"status": text}; notFound and wrongMethod are the routes' 404 and 405.
  static Json::Value statusObject(const std::string& text);
  static Answer notFound() { return json(404, statusObject("NOTFOUND")); }
  static Answer wrongMethod() { return json(405, statusObject("METHODNOTALLOWED")); }
  static Answer text(int status, const std::string& text);
};

}  // namespace service

#endif  // TESTBED_SERVICE_ANSWER_H_
