/*
 * Plays a person logging in through the drawn page while the app runs in this same process.
 * Control alternates between two sides: browser steps run on a worker thread through onBrowser,
 * and app state is polled on the main loop. Each action on the page is followed by a wait for its
 * effect, in the app or on the page, before the next one depends on it. Failed steps end in fail,
 * which closes the browser; a successful run leaves it open for switchToTablet.
 */
#include "PageLogin.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "nas-app/CommonDelegate.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/state/Common.h"
#include "platform/testing/PageCatchUp.h"
#include "platform/testing/PersonClient.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace {

// Bound on any one condition: a loaded machine starts Chromium slowly.
constexpr double kPatienceSeconds = 60;
// The same bound in the unit the browser's waits take; the loop's waits take seconds.
constexpr std::chrono::milliseconds kPatience{static_cast<int>(kPatienceSeconds * 1000)};

// A JSON string literal also serves as a script literal, so a name holding quotes or backslashes
// cannot break the expression it is put into.
std::string quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

// The form is the bottom controller of the account stack. Null while the stack is missing or
// empty, or its first controller is of another class, so callers can poll this.
std::shared_ptr<AccountView> loginForm(const StorageApp& app) {
  const auto nav = app.delegate->accountNavigationController();
  if (!nav || nav->viewControllers().empty()) return nullptr;
  return std::dynamic_pointer_cast<AccountView>(nav->viewControllers().front());
}

// Yields a script expression for the element, not a bare selector, so callers can append a method
// call or a comparison to it.
std::string selectorOf(const platform::View& view) {
  return "document.querySelector('[data-view=\"" + std::to_string(view.id()) + "\"]')";
}

}  // namespace

template <class Step>
auto PageLogin::onBrowser(Step step) -> decltype(step()) {
  // The steps capture locals by reference. That holds because get() below does not return before
  // the step has ended, which also keeps two steps from using the browser at once.
  auto done = std::async(std::launch::async, step);
  // Four times the single bound, 240 s, because one step may chain several browser calls, each
  // with its own wait.
  loop_->runUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                  kPatienceSeconds * 4);
  return done.get();  // the browser's own reply bound ends a step that hangs
}

// Always false, so a caller can return it directly. The browser's failure text is read before the
// browser is closed.
bool PageLogin::fail(const std::string& reason, std::string* error) {
  *error = reason + (browser_.lastFailure().empty() ? "" : ": " + browser_.lastFailure());
  browser_.close();
  return false;
}

bool PageLogin::tapView(const platform::View& view) {
  const std::string element = selectorOf(view);
  if (!onBrowser([&] { return browser_.waitUntil(element, kPatience); })) return false;
  // Asks the page for the element's centre in viewport coordinates: left 20 and width 100 give x =
  // 70. It is measured after the wait above, once the element exists.
  const auto at = onBrowser([&] {
    return browser_.evaluate("(() => { const r = " + element +
                             ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  });
  if (!at) return false;
  const double x = (*at)[0].asDouble(), y = (*at)[1].asDouble();
  using Phase = platform::BrowserClient::TouchPhase;
  // One finger goes down at the centre; the end phase lists no points because none is still
  // touching.
  return onBrowser([&] { return browser_.touch(Phase::kStart, {{1, x, y}}) && browser_.touch(Phase::kEnd, {}); });
}

bool PageLogin::pageCaughtUp() {
  platform::PageCatchUp catchUp(
      browser_, *loop_, [this](const platform::PageCatchUp::BrowserStep& step) { return onBrowser(step); }, kPatience);
  // Compares against the renderer's mirror, with onBrowser handed in so that these browser steps
  // also leave the main loop turning.
  return catchUp(renderer_.mirror());
}

bool PageLogin::typeInto(const platform::TextField& field, const std::string& text) {
  // The key catcher types into whichever field edits: the app must have
  // taken the touch before the text goes.
  if (!tapView(field) || !loop_->runUntil([&] { return field.isEditing(); }, kPatienceSeconds)) return false;
  // The app's field is editing by now, but the page may not have applied that yet; the focus check
  // below looks at the page's side.
  if (!pageCaughtUp()) return false;
  // The page types through its hidden key-catching element once focused.
  const char kFocused[] = "document.activeElement && document.activeElement.classList.contains('keys')";
  return onBrowser([&] { return browser_.waitUntil(kFocused, kPatience) && browser_.insertText(text); });
}

bool PageLogin::run(const std::string& pageUrl, const std::string& user, const std::string& password,
                    const std::vector<std::string>& rowNames, std::string* error) {
  std::string why;
  // Looked up first, so that a machine without a browser gets its own reason instead of a failed
  // page load.
  if (platform::BrowserClient::findBrowser(&why).empty()) return fail("no headless browser: " + why, error);
  platform::BrowserClient::Options options;
  options.width = 700;
  options.height = 800;
  if (!onBrowser([&] { return browser_.start(options) && browser_.navigate(pageUrl); }))
    return fail("the browser did not open the page", error);
  if (!loop_->runUntil([&] { return loginForm(app_) != nullptr; }, kPatienceSeconds))
    return fail("the app showed no login screen", error);
  const auto form = loginForm(app_);
  if (!typeInto(*form->usernameTextField(), user)) return fail("typing the user name on the page", error);
  if (!typeInto(*form->passwordTextField(), password)) return fail("typing the password on the page", error);
  // Typed text reaches the app some time after the browser accepts it. Clicking Login before the
  // whole password arrived could submit a part of it.
  if (!loop_->runUntil([&] { return form->passwordTextField()->text() == password; }, kPatienceSeconds))
    return fail("the typed password did not reach the app", error);
  // The Login button as a person finds it: by its name on the page, seen.
  platform::PersonClient person(browser_, kPatience);
  const std::string login = app_.common->localized("Login");
  if (!onBrowser([&] { return person.clickName(login, "button"); }))
    return fail("clicking the button \"" + login + "\" the page shows: " + person.lastFailure(), error);
  if (!loop_->runUntil([&] { return app_.common->isLoggedIn; }, kPatienceSeconds))
    return fail("the app did not log in", error);
  // Builds one condition over the screen's visible text. For names A and B it reads: return true
  // && t.includes("A") && t.includes("B"). The leading true lets every name be added the same way,
  // and an empty list asks for no row.
  std::string rowsDrawn = "(() => { const t = document.querySelector('[data-screen]').innerText; return true";
  for (const std::string& name : rowNames) rowsDrawn += " && t.includes(" + quoted(name) + ")";
  rowsDrawn += "; })()";
  if (!onBrowser([&] { return browser_.waitUntil(rowsDrawn, kPatience); }))
    return fail("the page drew no row for some device", error);
  return true;
}

bool PageLogin::switchToTablet(std::string* error) {
  const char kButton[] = "document.querySelector('#chrome button[data-action=\"device\"]')";
  // The button may start out hidden, so the click waits until it is shown.
  if (!onBrowser([&] {
        return browser_.waitUntil(std::string("!") + kButton + ".hidden", kPatience) &&
               browser_.evaluate(std::string(kButton) + ".click()").has_value();
      }))
    return fail("pressing the page's tablet button", error);
  const auto onTablet = [&] {
    const auto screen = app_.window ? app_.window->bounds().size : platform::Size{};
    // The shorter side decides, so orientation does not matter: 768 by 1024 passes either way
    // round, 390 by 844 does not. The form is looked up afresh on each poll.
    return std::min(screen.width, screen.height) >= 600 && loginForm(app_) != nullptr;
  };
  if (!loop_->runUntil(onTablet, kPatienceSeconds)) return fail("no tablet app with its login screen", error);
  // Built only after the wait above succeeded, so the form exists and the id is that of the
  // tablet's field. Both the frame and the field must be on the page.
  const std::string drawn = "document.getElementById('device').className === 'tablet' && " +
                            selectorOf(*loginForm(app_)->usernameTextField()) + " !== null";
  if (!onBrowser([&] { return browser_.waitUntil(drawn, kPatience); }))
    return fail("the page did not draw the tablet's login screen", error);
  browser_.close();
  return true;
}
