#include "CameraPageCheck.h"

#include <json/json.h>

#include <chrono>

#include "camera-app/state/CameraAppStrings.h"

namespace {

// Bound on any one condition: a loaded machine starts Chromium slowly, and
// the camera reached by ICE takes its time.
constexpr std::chrono::seconds kPatience{60};

// "<view id>:<generation>" of the largest picture the screen has drawn;
// empty while there is none.
const char kLargestPicture[] = R"((() => {
  let best = null, area = 0;
  for (const e of document.querySelectorAll('[data-screen] [data-view]')) {
    const i = e.querySelector(':scope > img');
    if (!i || i.naturalWidth === 0 || !e.dataset.gen) continue;
    const r = e.getBoundingClientRect();
    if (r.width * r.height > area) { area = r.width * r.height; best = e; }
  }
  return best ? best.dataset.view + ':' + best.dataset.gen : '';
})())";

}  // namespace

bool CameraPageCheck::fail(const std::string& reason, std::string* error) {
  std::string why = person_.lastFailure();
  if (!browser_.lastFailure().empty()) why += (why.empty() ? "" : "; ") + browser_.lastFailure();
  *error = reason + (why.empty() ? "" : ": " + why);
  browser_.close();
  return false;
}

bool CameraPageCheck::typeInto(const std::string& shown, const std::string& text) {
  // The page types through its hidden key-catching element, in the field
  // that showed the placeholder.
  const std::string keysIn = "(a => !!a && a.classList.contains('keys') && a.parentElement.textContent.includes(" +
                             Json::valueToQuotedString(shown.c_str()) + "))(document.activeElement)";
  return person_.clickText(shown) && browser_.waitUntil(keysIn, kPatience) && person_.type(text);
}

bool CameraPageCheck::run(const std::string& pageUrl, const std::string& user, const std::string& password,
                          const std::string& firstCamera, std::string* error) {
  std::string why;
  if (platform::BrowserClient::findBrowser(&why).empty()) return fail("no headless browser: " + why, error);
  platform::BrowserClient::Options options;
  options.width = 700;
  options.height = 800;
  person_.setBound(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  if (!browser_.start(options) || !browser_.navigate(pageUrl)) return fail("the browser did not open the page", error);
  if (!typeInto(cameraText("Username"), user)) return fail("typing the user name on the page", error);
  if (!typeInto(cameraText("Password"), password)) return fail("typing the password on the page", error);
  if (!person_.clickName(cameraText("Login"), "button"))
    return fail("clicking the button \"" + cameraText("Login") + "\"", error);
  // The account's message comes up once, over the camera screen.
  if (!person_.clickName(cameraText("Dismiss"), "button")) return fail("dismissing the account's message", error);
  if (!person_.findText(firstCamera)) return fail("no camera screen titled \"" + firstCamera + "\"", error);
  // Pictures follow each other: the page keeps the first one it saw and
  // waits for another in the same view.
  const std::string drawn = std::string(kLargestPicture) + " !== ''";
  if (!browser_.waitUntil(drawn, kPatience)) return fail("the page drew no picture", error);
  const std::string changed = "((now, first) => now.split(':')[0] === first.split(':')[0] && now !== first)(" +
                              std::string(kLargestPicture) + ", window.demoFirstPicture = window.demoFirstPicture || " +
                              kLargestPicture + ")";
  if (!browser_.waitUntil(changed, kPatience)) return fail("the picture did not change", error);
  browser_.close();
  return true;
}
