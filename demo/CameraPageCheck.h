// CameraPageCheck: the self-check's person at the camera application's
// page, which korvista-demo serves from its own process. A headless
// Chromium (platform::BrowserClient) opens the page and, going only by what
// the page shows, types the account into the fields found by their
// placeholders, clicks the "Login" button with the mouse, dismisses the
// account's message, waits for the camera screen titled with the first
// camera's name, and then for the largest picture on the screen to be
// drawn and replaced by another.
//
// Invariant: every wait is bounded; the browser and its processes are gone
// when run returns.
#ifndef DEMO_CAMERAPAGECHECK_H_
#define DEMO_CAMERAPAGECHECK_H_

#include <string>

#include "platform/testing/BrowserClient.h"
#include "platform/testing/PersonClient.h"

class CameraPageCheck {
 public:
  CameraPageCheck() = default;
  CameraPageCheck(const CameraPageCheck&) = delete;
  CameraPageCheck& operator=(const CameraPageCheck&) = delete;

  // False with the reason in *error when a step failed or a bound ran out.
  bool run(const std::string& pageUrl, const std::string& user, const std::string& password,
           const std::string& firstCamera, std::string* error);

 private:
  bool typeInto(const std::string& shown, const std::string& text);
  bool fail(const std::string& reason, std::string* error);

  platform::BrowserClient browser_;
  platform::PersonClient person_{browser_};
};

#endif  // DEMO_CAMERAPAGECHECK_H_
