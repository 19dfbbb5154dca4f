// The account paths of the storage application below "/app": the login
// ("/kv/user/authenticate"), the remembered login ("/kv/user/check") and
// the registration ("/kv/user/register"), each a POST of a JSON object.
// They need no session.
//
// They answer from the scenario's "account"."login" object:
//   "username", "password"   the account that logs in ("OK", else "FAILED");
//                            accounts registered since the scenario loaded
//                            log in the same way
//   "sessionId"              answered on success and added to the sessions
//   "rememberMeCookie"       answered on success; the cookie that "check"
//                            accepts
// and its knobs, each answered exactly as it stands when present (null
// leaves the member out, any other type stays that type):
//   "status"          the login's "status"
//   "loggedIn"        the remembered login's "loggedIn"
//   "maintenance"     answered in the login's and the remembered login's
//                     replies, whatever their outcome (the camera
//                     application's maintenance notice)
//   "registerStatus"  the registration's "status". By default "OK", and the
//                     e-mail with the password becomes an account; or
//                     "FAILED_EMAILTAKEN" for the login's user name or an
//                     e-mail registered already, "FAILED_EMAILINVALID" for
//                     none
// Other answers (500, 204, a body that is not JSON, a closed connection)
// come from the service's faults.
#ifndef TESTBED_SERVICE_LOGIN_ROUTES_H_
#define TESTBED_SERVICE_LOGIN_ROUTES_H_

#include <json/value.h>

#include <string>

#include "account.h"
#include "answer.h"

namespace service {

class LoginRoutes {
 public:
  explicit LoginRoutes(Account& account) : account_(account) {}
  // True for the three paths below "/app".
  static bool handles(const std::string& subPath);
  Answer answer(const Incoming& in, const std::string& subPath);

 private:
  Answer authenticate(const Json::Value& request, const Json::Value& login);
  Answer check(const Json::Value& request, const Json::Value& login);
  Answer registerUser(const Json::Value& request, const Json::Value& login);
  // Adds the fixture's session (when it is a string) and its members.
  void succeed(const Json::Value& login, Json::Value* reply);

  Account& account_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_LOGIN_ROUTES_H_
