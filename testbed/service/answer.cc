/*
 * Builds the routes' answers, serializing JSON values or taking plain text with its content type.
 */
#include "answer.h"

#include <json/writer.h>

namespace service {

Answer Answer::json(int status, const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes jsoncpp write the value without line breaks between members.
  builder["indentation"] = "";
  Answer a;
  a.status = status;
  a.body = Json::writeString(builder, value);
  return a;
}

Json::Value Answer::statusObject(const std::string& text) {
  Json::Value v(Json::objectValue);
  v["status"] = text;
  return v;
}

Answer Answer::text(int status, const std::string& text) {
  Answer a;
  a.status = status;
  a.body = text;
  a.contentType = "text/plain";
  return a;
}

}  // namespace service
