// AccountReply: what the service's answers to the login, the remembered
// login and the registration mean, read from the exchange's error flag,
// its status code and its body.
//
// Replies are untrusted: every member is type-checked, and a member of the
// wrong type counts as absent. Nothing here throws.
#ifndef NAS_CLIENT_ACCOUNTREPLY_H_
#define NAS_CLIENT_ACCOUNTREPLY_H_

#include <string>

struct AccountReply {
  // The login's outcome: accepted (status then unused) with the session and
  // the remember-me cookie, or a status of the login enumeration (1 to 4).
  struct Login {
    bool accepted = false;
    int status = 0;
    std::string sessionId;
    std::string cookie;
  };

  // error: the exchange failed, timed out, was cut short or answered a
  // status not beginning with '2'; code: the three-digit status code.
  static Login readLogin(bool error, const std::string& code, const std::string& body);
  // The cookie is not read from the reply: the caller keeps the one it sent.
  static Login readCookieLogin(bool error, const std::string& code, const std::string& body);
  // A status of the registration enumeration (0 to 10).
  static int readRegister(bool error, const std::string& code, const std::string& body);
};

#endif  // NAS_CLIENT_ACCOUNTREPLY_H_
