/*
 * Turns the outcome of an account request (error flag, HTTP code as text, JSON body) into a Login
 * or a number. Each reader tests in that order and returns at the first mismatch, so the body is
 * parsed only after a "200". The numbers differ between readers and must not be merged.
 */
#include "nas/client/AccountReply.h"

#include <json/value.h>

#include <cstring>

#include "core/config/JsonRead.h"

namespace {

AccountReply::Login refused(int status) {
  AccountReply::Login login;
  login.status = status;
  return login;
}

// A text shorter than prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

AccountReply::Login AccountReply::readLogin(bool error, const std::string& code, const std::string& body) {
  if (error) return refused(2);
  if (code != "200") return refused(4);
  Json::Value root;
  // An unparsable body gives 2 here but 4 in readCookieLogin.
  if (!jsonread::parse(body, &root)) return refused(2);
  const std::string status = jsonread::text(root, "status");
  // An exact match: a longer status such as "FAILED_X" falls through to 4.
  if (status == "FAILED") return refused(1);
  if (status != "OK") return refused(4);
  Login login;
  login.accepted = true;
  login.sessionId = jsonread::text(root, "sessionId");
  login.cookie = jsonread::text(root, "rememberMeCookie");
  return login;
}

AccountReply::Login AccountReply::readCookieLogin(bool error, const std::string& code, const std::string& body) {
  if (error) return refused(2);
  if (code != "200") return refused(4);
  Json::Value root;
  if (!jsonread::parse(body, &root)) return refused(4);
  const Json::Value& loggedIn = jsonread::member(root, "loggedIn");
  // A value that is not a JSON boolean, such as the string "true", gives 3; a real false gives 1.
  if (!loggedIn.isBool()) return refused(3);
  if (!loggedIn.asBool()) return refused(1);
  Login login;
  login.accepted = true;
  login.sessionId = jsonread::text(root, "sessionId");
  return login;
}

int AccountReply::readRegister(bool error, const std::string& code, const std::string& body) {
  if (error || code != "200") return 2;
  Json::Value root;
  if (!jsonread::parse(body, &root)) return 10;
  const std::string status = jsonread::text(root, "status");
  if (status == "OK") return 0;
  if (!startsWith(status, "FAILED")) return 10;
  // The order fixes the results: FAILED_EMAILTAKEN at index 3 gives 6, and the last name gives 9,
  // just below the 10 used for unrecognised replies.
  static const char* const kNamed[] = {"FAILED_USERNAMEINVALID", "FAILED_USERNAMETAKEN",    "FAILED_EMAILINVALID",
                                       "FAILED_EMAILTAKEN",      "FAILED_PASSWORDINVALID", "FAILED_FIRSTNAMEINVALID",
                                       "FAILED_LASTNAMEINVALID"};
  for (int i = 0; i < 7; ++i)
    if (status == kNamed[i]) return 3 + i;
  // Reached by a plain "FAILED" or a FAILED status that is not in the table.
  return 1;
}
