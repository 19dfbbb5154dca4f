// The storage application drawn by the renderer in headless Chromium: a
// person logs in by touching and typing on the page, and the page draws a
// row for each of the account's devices, in the iPhone frame and in the
// iPad frame turned to landscape, where the split view shows the list
// beside the detail. Each test keeps its screenshot.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_browser_fixture.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/screens/ipad/MySplitViewController.h"
#include "nas-app/state/Common.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

constexpr const char* kUser = storageapp::kAccount;
constexpr const char* kPassword = storageapp::kSecret;
using storageapp::kDeviceNames;

class AppPageBrowserTest : public AppBrowserTest, public ::testing::WithParamInterface<DeviceKind> {
 protected:
  void SetUp() override {
    AppBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(net_.startWithFile(testsupport::HomeNet::scenarioFile("storage-app"))) << net_.output();
    launchApp(GetParam().kind);
  }

  // The person clicks the field showing `shown` and types `text`; the
  // field has it.
  bool pageType(const std::shared_ptr<TextField>& field, const std::string& shown, const std::string& text) {
    return personTypesInto(shown, text) && waitOnLoop([&] { return field->text() == text; });
  }

  // The device rows the window shows, by the name they show.
  static void collectRows(const View& view, std::map<std::string, std::shared_ptr<const View>>* rows) {
    if (view.isHidden()) return;
    if (const auto* cell = dynamic_cast<const DeviceTableViewCell*>(&view)) {
      for (const std::string& name : kDeviceNames)
        if (cell->nameLabel()->text().find(name) != std::string::npos) (*rows)[name] = view.shared_from_this();
    }
    for (const auto& sub : view.subviews()) collectRows(*sub, rows);
  }
  std::map<std::string, std::shared_ptr<const View>> shownRows() const {
    std::map<std::string, std::shared_ptr<const View>> rows;
    app_.window->layoutIfNeeded();
    collectRows(*app_.window, &rows);
    return rows;
  }

  // The page expression: the view's element shows, with `text` in it.
  static std::string shows(const View& view, const std::string& text) {
    return "(() => { const e = document.querySelector('[data-view=\"" + std::to_string(view.id()) +
           "\"]'); return !!e && e.offsetParent !== null && e.innerText.includes(" +
           Json::valueToQuotedString(text.c_str()) + "); })()";
  }
  bool pageShows(const View& view, const std::string& text) {
    return onBrowser([&] { return browser().waitUntil(shows(view, text), milliseconds(int(kPatienceSeconds * 1000))); });
  }

  // Waits until the page, caught up, draws every row the window shows with
  // its device's name (rows may be reused while devices come up).
  bool pageDrawsShownRows() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kPatienceSeconds));
    while (std::chrono::steady_clock::now() < deadline) {
      const auto rows = shownRows();
      if (!pageCaughtUp()) return false;
      std::string all = "true";
      for (const auto& [name, row] : rows) all += " && " + shows(*row, name);
      const auto drawn = onBrowser([&] { return browser().evaluate(all); });
      if (rows.size() == kDeviceNames.size() && drawn && drawn->asBool() && rows == shownRows()) return true;
    }
    return false;
  }
};

TEST_P(AppPageBrowserTest, LoggingInOnThePageDrawsARowPerDevice) {
  if (GetParam().landscape) {
    ASSERT_TRUE(turnLeftOnPage()) << "the page turned no device; " << browser().lastFailure();
  }
  ASSERT_TRUE(waitOnLoop([&] { return loginForm() != nullptr; })) << "no login screen";
  const auto form = loginForm();
  // The login screen as a person sees it: its bar, the Login button, the fields.
  expectAllDrawn("the login screen");
  keepScreenshotAs("login");
  ASSERT_TRUE(pageType(form->usernameTextField(), form->usernameTextField()->placeholder(), kUser))
      << personFailure() << " typed: \"" << form->usernameTextField()->text() << "\"";
  ASSERT_TRUE(pageType(form->passwordTextField(), form->passwordTextField()->placeholder(), kPassword))
      << personFailure() << " password of " << form->passwordTextField()->text().size() << " characters";
  ASSERT_TRUE(personClicksName(app_.common->localized("Login"), "button")) << personFailure();

  ASSERT_TRUE(waitOnLoop([&] { return app_.common->isLoggedIn && shownRows().size() == kDeviceNames.size(); }))
      << "rows shown: " << shownRows().size() << ", logged in: " << app_.common->isLoggedIn
      << ", alert: \"" << (AlertPresentation::visible() ? AlertPresentation::visible()->message() : "") << "\"\n"
      << dumpScreen(*app_.window);
  EXPECT_TRUE(pageDrawsShownRows()) << dumpScreen(*app_.window);
  // Each row as a person reads it: a device of one disk names it too.
  for (const char* shown : {"Home storage / Disk1", "Office storage", "Cabin storage", "Friend's storage / Disk1"})
    EXPECT_TRUE(personSees(shown)) << personFailure();
  EXPECT_EQ(loginForm(), nullptr);
  expectAllDrawn("the device list");

  if (std::string(GetParam().kind) == "iPad") {
    const auto split = std::dynamic_pointer_cast<MySplitViewController>(RootViewController::of(*app_.window));
    ASSERT_NE(split, nullptr) << "the tablet shows no split view";
    const auto sides = split->viewControllers();
    ASSERT_EQ(sides.size(), 2u);
    // The list in the master, beside the detail's empty screen.
    const auto rows = shownRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.begin()->second->isDescendantOf(sides[0]->view().get()));
    EXPECT_TRUE(pageShows(*sides[1]->view(), ""));
  }
  keepScreenshot();
}

// Enter on the keyboard is the login screen's return key: the field the
// person typed into gives up the keyboard, its text kept.
TEST_P(AppPageBrowserTest, EnterInTheLoginFormIsItsReturnKey) {
  ASSERT_TRUE(waitOnLoop([&] { return loginForm() != nullptr; })) << "no login screen";
  const auto field = loginForm()->usernameTextField();
  ASSERT_TRUE(personTypesInto(field->placeholder(), kUser)) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return field->text() == kUser; })) << "typed: \"" << field->text() << "\"";
  ASSERT_TRUE(field->isEditing());
  ASSERT_TRUE(personPressesEnter()) << personFailure();
  EXPECT_TRUE(waitOnLoop([&] { return !field->isEditing(); })) << "Enter did not end the editing";
  EXPECT_EQ(field->text(), kUser);
}

INSTANTIATE_TEST_SUITE_P(Devices, AppPageBrowserTest, phoneAndTurnedTablet(), deviceKindName);

}  // namespace
}  // namespace platform::renderer
