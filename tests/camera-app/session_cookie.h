// The camera service's session cookie in the platform's shared cookie
// storage, as the application stores it after a login: sent with every
// request below "/app" on 127.0.0.1.
#ifndef TESTS_CAMERA_APP_SESSION_COOKIE_H_
#define TESTS_CAMERA_APP_SESSION_COOKIE_H_

#include <string>

#include "platform/CookieStorage.h"

inline void storeCameraSession(const std::string& sessionId) {
  platform::Cookie session;
  session.name = "JSESSIONID";
  session.value = sessionId;
  session.domain = "127.0.0.1";
  session.path = "/app";
  platform::CookieStorage::shared().setCookie(session);
}

#endif  // TESTS_CAMERA_APP_SESSION_COOKIE_H_
