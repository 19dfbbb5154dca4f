// The login screen on a phone window, driven as a user on the manual clock;
// the navigator records what the screen asks of the application and holds
// the service's replies until the test gives them.
#include "camera-app/screens/AccountView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "camera_window.h"
#include "recording_navigator.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace {

using platform::Value;
using Calls = std::vector<std::string>;

// Drives the login screen by taps and typing and checks it against the calls a recording navigator
// collects. A helper shows the screen, logIn fills and sends the form, and the navigator then
// holds the reply until answerLogin gives it; an accepted login asks for the camera list, which
// answerCameras answers in turn. Each answer also advances the manual clock, so the screen has
// settled before the checks. The navigator's take() hands over the calls since the last take, so a
// test takes once after each step to keep the steps apart.
std::optional<Value> json(const std::string& text) { return Value::parse(text); }

// The session, cookie and subscription date each come back as one navigator call, so the expected
// call lists below repeat these values.
const char kAccepted[] =
    R"({"status": "OK", "sessionId": "S1", "rememberMeCookie": "C1", "subscriptionValidTo": "2027-01-31 12:00:00"})";
// An empty device list with an OK status still counts as success, unlike the failed lists further
// down.
const char kCameraList[] = R"({"status":"OK","devices":[]})";

class AccountViewTest : public testsupport::CameraWindowTest {
 protected:
  // The flag true makes the screen bring its own navigation bar and a Login button; showPushed
  // passes false and gets neither.
  std::shared_ptr<AccountView> showStandalone() { return showRoot(AccountView::create(navigator_, true)); }
  // A camera screen under a navigation controller, the login screen pushed
  // on it as the settings list does.
  std::shared_ptr<AccountView> showPushed() {
    // Kept in the navigator so that a test can check that the stack returns to this very
    // controller.
    navigator_->cameraScreen = std::make_shared<platform::ViewController>();
    auto nav = platform::NavigationController::create(navigator_->cameraScreen);
    // The navigator refers to the stack weakly, which is why a test has to lock it before asking
    // for the top controller.
    navigator_->navigation = nav;
    platform::RootViewController::set(window_, nav);
    auto screen = AccountView::create(navigator_, false);
    nav->pushViewController(screen, false);
    ui_.advance(0.5);
    return screen;
  }
  // Types into both fields, sets the switch and taps the form's button.
  void logIn(const std::shared_ptr<AccountView>& screen, const std::string& user, const std::string& password,
             bool remember, const std::string& button) {
    // Typing goes to the field that has the keyboard, so each field is tapped first. A failed
    // ASSERT here leaves only this helper; the calling test goes on, and its own checks then fail
    // too.
    ASSERT_TRUE(ui_.tap(screen->usernameTextField())) << ui_.lastFailure();
    // The field may hold a stored or earlier name. Without clearing it, typing "bert" after "anna"
    // would not give plain "bert".
    screen->usernameTextField()->setText("");
    ASSERT_TRUE(ui_.type(user)) << ui_.lastFailure();
    ASSERT_TRUE(ui_.tap(screen->passwordTextField())) << ui_.lastFailure();
    ASSERT_TRUE(ui_.type(password)) << ui_.lastFailure();
    // A tap flips the switch, so it is tapped only when its state differs from the wanted one;
    // tapping regardless would turn a stored "on" into "off".
    if (screen->savePasswordSwitch()->isOn() != remember) {
      ASSERT_TRUE(ui_.tap(screen->savePasswordSwitch())) << ui_.lastFailure();
    }
    ASSERT_EQ(screen->savePasswordSwitch()->isOn(), remember);
    // The button is named by its text key, "Login" on the standalone form and "Save" on the pushed
    // one, and looked up in the application's strings.
    ASSERT_TRUE(ui_.tapBarItem(cameraText(button))) << ui_.lastFailure();
  }
  // True only while the wait view hangs directly on the window, where it covers the whole screen
  // and not just the form. No wait view, or one whose view is not loaded, counts as not shown.
  bool waitViewOnWindow(const std::shared_ptr<AccountView>& screen) const {
    const auto waiting = screen->waitingModalView();
    return waiting && waiting->isViewLoaded() && waiting->view()->superview() == window_;
  }
  // Answers the login sent at the given position, counted from 0, so a test can answer an old
  // login after a newer one was possible. An empty optional stands for no reply at all.
  void answerLogin(const std::optional<Value>& reply, std::size_t index = 0) {
    ASSERT_GT(navigator_->logins.size(), index);
    navigator_->logins[index].reply(reply);
    ui_.advance(0.5);
  }
  // Insists on exactly one list request, so it also fails when the login was not accepted or the
  // list was asked for twice.
  void answerCameras(const std::optional<Value>& reply) {
    ASSERT_EQ(navigator_->cameraLists.size(), 1u);
    navigator_->cameraLists[0](reply);
    ui_.advance(1);
  }
  // Title and message joined by " / ", or empty text when no alert is up, so one comparison covers
  // both parts.
  std::string alertText() const {
    const auto alert = platform::AlertPresentation::visible();
    return alert ? alert->title() + " / " + alert->message() : "";
  }

  // Built from the window, which the base fixture has already made because base members are
  // initialised before this one.
  std::shared_ptr<testsupport::RecordingNavigator> navigator_ =
      std::make_shared<testsupport::RecordingNavigator>(window_);
};

TEST_F(AccountViewTest, StandaloneFormShowsItsOwnBarAndTheStoredSettings) {
  // Stored before the screen is made, so the field and switch checks below show that the form took
  // its values from the navigator.
  navigator_->username_ = "anna@example.org";
  navigator_->savePassword_ = true;
  const auto screen = showStandalone();
  // An ASSERT, because the next lines go through the bar and must not run on a null pointer.
  ASSERT_TRUE(screen->navigationBar());
  EXPECT_EQ(screen->navigationBar()->frame(), platform::Rect(0, 0, 320, 44));
  EXPECT_EQ(screen->navigationBar()->topItem()->title(), cameraText("Login"));
  EXPECT_EQ(screen->title(), cameraText("Username_password"));
  EXPECT_EQ(screen->tableView()->style(), platform::TableViewStyle::kGrouped);
  EXPECT_EQ(screen->usernameTextField()->text(), "anna@example.org");
  EXPECT_TRUE(screen->passwordTextField()->isSecure());
  EXPECT_TRUE(screen->savePasswordSwitch()->isOn());
  EXPECT_EQ(screen->usernameTextField()->placeholder(), cameraText("Username"));
  EXPECT_EQ(screen->passwordTextField()->placeholder(), cameraText("Password"));
  EXPECT_EQ(screen->usernameTextField()->font(), CameraLook::shared().fontOfSize(20));
  EXPECT_EQ(screen->tableView()->cellForRow({0, AccountView::kRememberMeRow})->reuseIdentifier(), "DisplayCell_ID");
  EXPECT_EQ(screen->tableView()->cellForRow({0, AccountView::kUsernameRow})->reuseIdentifier(), "CellTextField_ID");
  EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
  // Rows do nothing when tapped.
  ASSERT_TRUE(ui_.tapRow(screen->tableView(), {0, AccountView::kRememberMeRow})) << ui_.lastFailure();
  // The tap itself succeeded, so an empty selection means the table refused it and not that the
  // touch missed.
  EXPECT_FALSE(screen->tableView()->selectedRow());
}

// Which field takes the keyboard when the screen shows.
struct FocusCase {
  const char* name;
  bool standalone;
  const char* username;
  bool savePassword;
  // True expects the password field to have the keyboard, false the user name field.
  bool passwordFocused;
};

// Lets GoogleTest print the case name in failures instead of the raw bytes of the struct.
void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class AccountFocusTest : public AccountViewTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(AccountFocusTest, KeyboardOpensOnTheExpectedField) {
  const FocusCase& c = GetParam();
  navigator_->username_ = c.username;
  navigator_->savePassword_ = c.savePassword;
  // Has to follow the two settings above, since the field is chosen as the screen shows.
  const auto screen = c.standalone ? showStandalone() : showPushed();
  const auto expected = c.passwordFocused ? screen->passwordTextField() : screen->usernameTextField();
  EXPECT_EQ(window_->firstResponder(), expected) << ui_.dump();
}

// The first case is the only one that focuses the password: standalone, a name stored, password
// not remembered. Each other case changes just one of these three conditions and falls back to the
// user name. The names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, AccountFocusTest,
    ::testing::Values(FocusCase{"standalone_name_not_remembered", true, "anna", false, true},
                      FocusCase{"standalone_no_name", true, "", false, false},
                      FocusCase{"standalone_remembered", true, "anna", true, false},
                      FocusCase{"pushed_name_not_remembered", false, "anna", false, false}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

TEST_F(AccountViewTest, StandaloneLoginStoresTheAccountThenHandsTheCameraListOn) {
  const auto screen = showStandalone();
  logIn(screen, "anna@example.org", "secret", true, "Login");
  ASSERT_EQ(navigator_->logins.size(), 1u);
  EXPECT_EQ(navigator_->logins[0].username, "anna@example.org");
  EXPECT_EQ(navigator_->logins[0].password, "secret");
  EXPECT_TRUE(navigator_->logins[0].rememberMe);
  EXPECT_TRUE(waitViewOnWindow(screen));
  EXPECT_EQ(screen->waitingModalView()->label()->text(), cameraText("Please_wait_"));
  EXPECT_TRUE(screen->waitingModalView()->transparentBackground());
  // The tap is expected to fail, and the count on the next line confirms that no second login went
  // out.
  EXPECT_FALSE(ui_.tapBarItem(cameraText("Login"))) << "the wait view covers the form";
  EXPECT_EQ(navigator_->logins.size(), 1u);

  answerLogin(json(kAccepted));
  // The order matters: the account is stored and saved before the session is set, and the list is
  // requested last, when the session is in place.
  EXPECT_EQ(navigator_->take(), (Calls{"setUsername anna@example.org", "setSavePassword on", "setRememberMeCookie C1",
                                       "saveSettings", "setSubscriptionValidToFromString 2027-01-31 12:00:00",
                                       "setSessionId S1", "getCameras"}));
  EXPECT_TRUE(waitViewOnWindow(screen)) << "the wait view stays until the list came";

  answerCameras(json(kCameraList));
  EXPECT_FALSE(waitViewOnWindow(screen));
  // The form is hidden before the list is handed on. The expected text is parsed and written
  // again, so spacing in the constant makes no difference.
  EXPECT_EQ(navigator_->take(), (Calls{"hideAccountView", std::string("getCamerasResult ") + json(kCameraList)->toJson()}));
}

TEST_F(AccountViewTest, StandaloneFailedCameraListIsHandedOnForTheCommunicationAlert) {
  const auto screen = showStandalone();
  logIn(screen, "anna", "secret", false, "Login");
  answerLogin(json(kAccepted));
  // Drops the calls of the login step, leaving only those caused by the camera list for the last
  // check.
  navigator_->take();
  answerCameras(std::nullopt);
  EXPECT_FALSE(waitViewOnWindow(screen));
  EXPECT_EQ(navigator_->take(), (Calls{"hideAccountView", "getCamerasResult none"}));
}

// The cookie kept after a successful login, by the switch and the reply.
struct CookieCase {
  const char* name;
  bool rememberMe;
  const char* cookieMember;  // the reply's "rememberMeCookie" as JSON, or nullptr
  const char* expected;      // the navigator call about the cookie
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class AccountCookieTest : public AccountViewTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(AccountCookieTest, CookieIsKeptOnlyWhenRememberedAndGiven) {
  const CookieCase& c = GetParam();
  // An old cookie is in place so that doing nothing would show: it has to end up either replaced
  // by C1 or emptied.
  navigator_->cookie_ = "OLD";
  const auto screen = showStandalone();
  logIn(screen, "anna", "secret", c.rememberMe, "Login");
  ASSERT_EQ(navigator_->logins.size(), 1u);
  EXPECT_EQ(navigator_->logins[0].rememberMe, c.rememberMe);
  // Left without its closing brace so the cookie member can be added. For "42" the finished reply
  // is {"status": "OK", "sessionId": "S1", "rememberMeCookie": 42}.
  std::string reply = R"({"status": "OK", "sessionId": "S1")";
  if (c.cookieMember) reply += std::string(R"(, "rememberMeCookie": )") + c.cookieMember;
  answerLogin(json(reply + "}"));
  const Calls calls = navigator_->take();
  // Guards the indexed reads below; calls[0] is the user name, which this test leaves unchecked.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1], std::string("setSavePassword ") + (c.rememberMe ? "on" : "off"));
  EXPECT_EQ(calls[2], c.expected);
  EXPECT_EQ(calls[3], "saveSettings");
  EXPECT_EQ(navigator_->cookie_, c.expected == std::string("forgetRememberMeCookie") ? "" : "C1");
}

// Only the switch on together with a non-empty text cookie keeps it. Each other case breaks one of
// these conditions: no member, empty text, a number, or the switch off.
INSTANTIATE_TEST_SUITE_P(
    Replies, AccountCookieTest,
    ::testing::Values(CookieCase{"switch_on_with_cookie", true, R"("C1")", "setRememberMeCookie C1"},
                      CookieCase{"switch_on_without_cookie", true, nullptr, "forgetRememberMeCookie"},
                      CookieCase{"switch_on_empty_cookie", true, R"("")", "forgetRememberMeCookie"},
                      CookieCase{"switch_on_cookie_not_text", true, "42", "forgetRememberMeCookie"},
                      CookieCase{"switch_off_with_cookie", false, R"("C1")", "forgetRememberMeCookie"}),
    [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

// Replies that do not log in: none at all, or anything but an object whose
// "status" is the text "OK".
class AccountRefusalTest : public AccountViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AccountRefusalTest, RefusalShowsTheAlertKeepsTheFieldsAndAllowsAnotherLogin) {
  const std::string text = GetParam();
  const auto screen = showStandalone();
  logIn(screen, "anna", "wrong", true, "Login");
  // The empty parameter stands for no reply, not for an empty text to parse.
  answerLogin(text.empty() ? std::nullopt : json(text));
  EXPECT_FALSE(waitViewOnWindow(screen));
  // The alert is the only call, so a refusal stores no name, setting or session.
  EXPECT_EQ(navigator_->take(), Calls{"showAlert " + cameraText("No_access")});
  EXPECT_EQ(alertText(), cameraText("No_access") + " / " + cameraText("Invalid_username_password"));
  // The alert has to go first, or it would block the tap on the bar button below.
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("OK"))) << ui_.lastFailure();
  EXPECT_EQ(screen->usernameTextField()->text(), "anna");
  EXPECT_EQ(screen->passwordTextField()->text(), "wrong");

  // Nothing is typed again: the kept fields are enough for a second login.
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Login"))) << ui_.lastFailure();
  EXPECT_EQ(navigator_->logins.size(), 2u);
  EXPECT_TRUE(waitViewOnWindow(screen));
}

INSTANTIATE_TEST_SUITE_P(Replies, AccountRefusalTest,
                         ::testing::Values("", R"({"status": "ERROR", "sessionId": "S1"})",
                                           R"({"sessionId": "S1"})", R"({"status": true, "sessionId": "S1"})",
                                           R"(["OK"])", R"("OK")"));

TEST_F(AccountViewTest, MaintenanceWinsOverASuccessfulLoginAndNothingStaysOverIt) {
  const auto screen = showStandalone();
  logIn(screen, "anna", "secret", true, "Login");
  answerLogin(json(R"({"status": "OK", "sessionId": "S1", "rememberMeCookie": "C1",
                       "maintenance": {"en": "Back soon"}})"));
  // The reply also holds a valid session and cookie, yet no storing call is recorded, so
  // maintenance is handled before any of them is used.
  EXPECT_EQ(navigator_->take(), Calls{"handleMaintenance shown"});
  EXPECT_FALSE(waitViewOnWindow(screen));
  ASSERT_TRUE(navigator_->maintenance);
  EXPECT_EQ(navigator_->maintenance->message(), "Back soon");
  EXPECT_EQ(platform::RootViewController::top(*window_), navigator_->maintenance);
  // Being the top controller is not enough. A wait view left on the window would lie above the
  // maintenance screen and take its touches.
  EXPECT_EQ(ui_.whyNotTappable(navigator_->maintenance->view()), "") << ui_.dump();
  EXPECT_TRUE(navigator_->cameraLists.empty());
}

TEST_F(AccountViewTest, OneLoginAtATimeAndARepliedLoginFromAnEarlierShowingIsDropped) {
  const auto screen = showStandalone();
  logIn(screen, "anna", "secret", true, "Login");
  // Called directly because the wait view keeps a tap from reaching the button.
  screen->saveButtonPressed();
  EXPECT_EQ(navigator_->logins.size(), 1u) << "a second press while the first runs sends nothing";

  // The screen shows again (the application came back): the old login no
  // longer counts, and nothing covers the fresh form.
  platform::RootViewController::set(window_, nullptr);
  // The same screen object is shown again, so it still carries whatever the first login left in
  // it.
  platform::RootViewController::set(window_, screen);
  ui_.advance(0.5);
  EXPECT_FALSE(waitViewOnWindow(screen));
  // Answers the first login late. It would be accepted if it still counted, so the empty call list
  // shows it was dropped.
  answerLogin(json(kAccepted));
  EXPECT_TRUE(navigator_->take().empty());
  EXPECT_FALSE(waitViewOnWindow(screen));

  logIn(screen, "bert", "other", false, "Login");
  ASSERT_EQ(navigator_->logins.size(), 2u);
  // Position 1 is the login sent after the second showing; this one must go through.
  answerLogin(json(kAccepted), 1);
  EXPECT_EQ(navigator_->take().front(), "setUsername bert");
}

TEST_F(AccountViewTest, PushedLoginReloadsTheCamerasAndReturnsToTheCameraScreen) {
  navigator_->username_ = "anna";
  navigator_->savePassword_ = true;
  const auto screen = showPushed();
  EXPECT_FALSE(screen->navigationBar());
  logIn(screen, "bert", "secret", true, "Save");
  answerLogin(json(kAccepted));
  // The storing calls are covered by the standalone test, so they are dropped here.
  navigator_->take();
  answerCameras(json(kCameraList));
  EXPECT_FALSE(waitViewOnWindow(screen));
  EXPECT_EQ(navigator_->take(),
            (Calls{std::string("reloadWithConfiguration ") + json(kCameraList)->toJson(), "popToCameraView"}));
  // Gives the pop time to finish before the stack is read.
  ui_.advance(1);
  EXPECT_EQ(navigator_->navigation.lock()->topViewController(), navigator_->cameraScreen);
}

// A failed list after a login from the settings must not empty the account
// the camera screen shows: the communication alert instead.
class PushedListFailureTest : public AccountViewTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PushedListFailureTest, FailedListRaisesTheCommunicationProblem) {
  const std::string text = GetParam();
  const auto screen = showPushed();
  logIn(screen, "bert", "secret", true, "Save");
  answerLogin(json(kAccepted));
  navigator_->take();
  // An empty parameter means no reply. The standalone screen hands that on as a result; the pushed
  // one must not.
  answerCameras(text.empty() ? std::nullopt : json(text));
  EXPECT_FALSE(waitViewOnWindow(screen));
  // As the only call, it also rules out a reload and a return to the camera screen.
  EXPECT_EQ(navigator_->take(), Calls{"communicationProblem"});
}

// No reply, an error status, and a reply that is not an object.
INSTANTIATE_TEST_SUITE_P(Replies, PushedListFailureTest,
                         ::testing::Values("", R"({"status": "ERROR"})", R"([1, 2])"));

}  // namespace
