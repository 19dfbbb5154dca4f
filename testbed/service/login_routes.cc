/*
 * Answers the login, the remembered login and the registration from the scenario's login object,
 * which is read anew for each request. answer checks the method and picks the handler. A knob that
 * is present takes the place of the computed outcome, and the session follows the outcome actually
 * answered. Accounts made by registerUser are kept in account_, where authenticate finds them.
 */
#include "login_routes.h"

#include <json/reader.h>

#include <memory>

namespace service {

namespace {

const char* const kAuthenticate = "/kv/user/authenticate";
const char* const kCheck = "/kv/user/check";
const char* const kRegister = "/kv/user/register";

// A body that does not parse becomes a null value, which textOf reads as having no members, so it
// is not refused as such.
Json::Value parsed(const std::string& body) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return Json::Value();
  return root;
}

// A missing member and one of another type both read as empty text. The object check is needed
// because jsoncpp cannot look up a name in, say, an array.
std::string textOf(const Json::Value& object, const char* key) {
  if (!object.isObject()) return "";
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : "";
}

// The knob as it stands; null leaves the member out.
void answerKnob(const Json::Value& login, const char* knob, const char* member, Json::Value* reply) {
  const Json::Value& value = login[knob];
  if (!value.isNull()) (*reply)[member] = value;
}

}  // namespace

bool LoginRoutes::handles(const std::string& subPath) {
  return subPath == kAuthenticate || subPath == kCheck || subPath == kRegister;
}

Answer LoginRoutes::answer(const Incoming& in, const std::string& subPath) {
  if (in.method != "POST") {
    Json::Value v(Json::objectValue);
    v["status"] = "METHODNOTALLOWED";
    return Answer::json(405, v);
  }
  Json::Value login = account_.section("account")["login"];
  // With an empty object in place of a missing one, the handlers can look up knobs without further
  // checks and use their defaults.
  if (!login.isObject()) login = Json::Value(Json::objectValue);
  Json::Value request = parsed(in.body);
  if (subPath == kAuthenticate) return authenticate(request, login);
  if (subPath == kCheck) return check(request, login);
  // Every other path lands here, so callers must ask handles first.
  return registerUser(request, login);
}

Answer LoginRoutes::authenticate(const Json::Value& request, const Json::Value& login) {
  Json::Value reply(Json::objectValue);
  const std::string username = textOf(request, "username"), password = textOf(request, "password");
  // The configured user name must not be empty, or a request without one would match a scenario
  // without one.
  bool matches = (!textOf(login, "username").empty() && username == textOf(login, "username") &&
                  password == textOf(login, "password")) ||
                 account_.registeredLogin(username, password);
  if (login.isMember("status")) {
    answerKnob(login, "status", "status", &reply);
  } else {
    reply["status"] = matches ? "OK" : "FAILED";
  }
  // Tests the reply, not matches: a status knob of "OK" opens the session even for a wrong
  // password, and "FAILED" opens none for a right one.
  if (reply["status"] == "OK") succeed(login, &reply);
  answerKnob(login, "maintenance", "maintenance", &reply);
  return Answer::json(200, reply);
}

Answer LoginRoutes::check(const Json::Value& request, const Json::Value& login) {
  Json::Value reply(Json::objectValue);
  const std::string cookie = textOf(login, "rememberMeCookie");
  if (login.isMember("loggedIn")) {
    answerKnob(login, "loggedIn", "loggedIn", &reply);
  } else {
    // The empty check keeps a request without a cookie from matching a scenario without one.
    reply["loggedIn"] = !cookie.empty() && textOf(request, "rememberMeCookie") == cookie;
  }
  // Only the JSON boolean true counts; a knob holding the text "true" is answered but opens no
  // session.
  if (reply["loggedIn"] == true) {
    succeed(login, &reply);
    // succeed adds the cookie for both callers; only the login's reply keeps it.
    reply.removeMember("rememberMeCookie");
  }
  answerKnob(login, "maintenance", "maintenance", &reply);
  return Answer::json(200, reply);
}

Answer LoginRoutes::registerUser(const Json::Value& request, const Json::Value& login) {
  Json::Value reply(Json::objectValue);
  // With the knob set no account is added, even when it says "OK".
  if (login.isMember("registerStatus")) {
    answerKnob(login, "registerStatus", "status", &reply);
  } else {
    const std::string email = textOf(request, "email");
    // The scenario's own user name is not among the registered accounts, so it is compared
    // separately. An empty e-mail is refused below before anything is added.
    bool taken = (!email.empty() && email == textOf(login, "username")) || account_.isRegistered(email);
    if (email.empty())
      reply["status"] = "FAILED_EMAILINVALID";
    else
      reply["status"] = !taken && account_.addRegistered(email, textOf(request, "password")) ? "OK" : "FAILED_EMAILTAKEN";
  }
  return Answer::json(200, reply);
}

void LoginRoutes::succeed(const Json::Value& login, Json::Value* reply) {
  answerKnob(login, "sessionId", "sessionId", reply);
  answerKnob(login, "rememberMeCookie", "rememberMeCookie", reply);
  // A sessionId of another type, such as 5, is still answered but adds no session.
  if (login["sessionId"].isString()) account_.addSession(login["sessionId"].asString());
}

}  // namespace service
