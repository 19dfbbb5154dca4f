// A browser test of an application on the simulated home network, its
// window shown through a Renderer, with a person in front of the page
// (PersonClient): each step waits for the page to catch up with the
// application, then finds what it needs by what the page shows and uses
// the mouse and keyboard on it. Long intervals run scaled; the application
// gets a fresh sandbox; at the end it terminates before the network stops.
#ifndef TESTS_PLATFORM_RENDERER_PERSON_PAGE_FIXTURE_H_
#define TESTS_PLATFORM_RENDERER_PERSON_PAGE_FIXTURE_H_

#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "platform/UrlConnection.h"
#include "platform/renderer/renderer_browser_fixture.h"
#include "support/homenet.h"
#include "platform/testing/PersonClient.h"
#include "core/timer/LongIntervals.h"
#include "platform/ui/AlertPresentation.h"

namespace platform::renderer {

class PersonPageTest : public RendererBrowserTest {
 protected:
  void SetUp() override {
    RendererBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LongIntervals::setScaleForTesting(0.02f);
    sandbox_ = Sandbox::fresh();
    ASSERT_TRUE(sandbox_);
  }

  void TearDown() override {
    RendererBrowserTest::TearDown();
    endApplication(shownApplication());
    forgetApplication();
    net_.stop();
    if (sandbox_) FileManager::remove(sandbox_->root());
    LongIntervals::setScaleForTesting(1.0f);
  }

  // The application the test shows; null before it launched.
  virtual std::shared_ptr<Application> shownApplication() const = 0;
  // Drops the application's objects and what it set for the process, once
  // it has ended.
  virtual void forgetApplication() {}

  bool waitOnLoop(const std::function<bool()>& done) { return loop_->runUntil(done, kPatienceSeconds); }

  bool personClicksName(const std::string& name, const std::string& role = "") {
    return pageCaughtUp() && onBrowser([&] { return person_.clickName(name, role); });
  }
  bool personSees(const std::string& text) {
    return pageCaughtUp() && onBrowser([&] { return person_.findText(text).has_value(); });
  }
  // Why the person's last step failed, with the browser's last word and
  // the names of the controls the page offers.
  std::string personFailure() {
    const auto names = onBrowser([&] {
      return browser().evaluate("Array.from(document.querySelectorAll('[role]')).map((e) => e.getAttribute('role') +"
                                " ' \"' + (e.getAttribute('aria-label') || e.textContent.trim()) + '\"').join(', ')");
    });
    return person_.lastFailure() + "; " + browser().lastFailure() +
           "; the page offers: " + (names && names->isString() ? names->asString() : "?");
  }
  bool personClicksText(const std::string& text) {
    return pageCaughtUp() && onBrowser([&] { return person_.clickText(text); });
  }
  // Clicks the text field showing `shown` (its text or placeholder), waits
  // until the page's keyboard is in that field and types `text` into it.
  bool personTypesInto(const std::string& shown, const std::string& text) {
    const std::string keysIn = "(a => !!a && a.classList.contains('keys') && a.parentElement.textContent.includes(" +
                               Json::valueToQuotedString(shown.c_str()) + "))(document.activeElement)";
    return personClicksText(shown) && pageCaughtUp() && onBrowser([&] {
             return browser().waitUntil(keysIn, std::chrono::milliseconds(int(kPatienceSeconds * 1000))) &&
                    person_.type(text);
           });
  }

  PersonClient person_{browser(), std::chrono::milliseconds(int(kPatienceSeconds * 1000))};
  testsupport::HomeNet net_;
  std::optional<Sandbox> sandbox_;

 private:
  // After the browser closed: the page goes, the application terminates,
  // replies already under way end on main (a dropped one would keep its
  // connection alive; bounded, as the service may be gone) and no alert
  // stays shown.
  void endApplication(const std::shared_ptr<Application>& application) {
    renderer_.reset();
    if (application && application->state() != Application::State::Terminated) application->terminate();
    loop_->runUntil([] { return UrlConnection::liveCount() == 0; }, 2.0);
    while (const auto alert = AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    AlertPresentation::setScreen({});
  }
};

}  // namespace platform::renderer

#endif  // TESTS_PLATFORM_RENDERER_PERSON_PAGE_FIXTURE_H_
