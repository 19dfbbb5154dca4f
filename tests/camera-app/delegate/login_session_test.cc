// The camera application's session as the user meets it: the first login
// through the form, the remembered login at the next launch, the refused
// cookie, maintenance and the "Remember_me" switch.
#include <gtest/gtest.h>

#include <string>

#include "delegate_fixture.h"

namespace {

// Goes from an empty sandbox through the form to the camera screen, then checks what each stage
// left behind: the requests the service received, the screen stack, the bridge and the stored
// defaults.
TEST_F(CameraAppTest, FirstLoginShowsTheFirstCameraAndMakesTheBridge) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
  const auto form = shownLogin();
  // Timers move only by advance, so the form gets half a virtual second to settle before the focus
  // is read.
  ui().advance(0.5);
  EXPECT_EQ(window_->firstResponder(), form->usernameTextField());
  EXPECT_TRUE(service().requestsTo("/kv/user").empty()) << "nothing to log in with yet";

  ASSERT_NO_FATAL_FAILURE(logIn(kUser, kPassword, true));
  ASSERT_TRUE(waitForCameraScreen());

  const auto logins = requestsExactly("/kv/user/authenticate");
  // Exactly one request: a tap that logged in twice would show here, although the camera screen
  // would look the same.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].method, "POST");
  const auto body = platform::Value::parse(logins[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->getBool("rememberMe"), std::optional<bool>(true));
  EXPECT_EQ(body->getString("username"), std::optional<std::string>(kUser));
  const auto lists = requestsExactly("/kv/ld");
  // A lower bound only, because requestsExactly compares the path without the query and so also
  // counts the list the camera client asks for.
  ASSERT_GE(lists.size(), 1u);
  EXPECT_EQ(lists[0].method, "GET");
  EXPECT_EQ(lists[0].cookie("JSESSIONID"), kLoginSession);

  const auto screen = shownCameraScreen();
  EXPECT_EQ(screen->title(), "Hall camera");
  EXPECT_FALSE(ui().tapBarItem("Back")) << "no way back from the camera screen";
  // One controller lies below the camera screen, so the missing "Back" is not just the result of
  // the screen being alone on the stack.
  EXPECT_EQ(delegate_->navigationController()->viewControllers().size(), 2u);
  ASSERT_EQ(bridges_.size(), 1u);
  EXPECT_EQ(bridges_[0].serviceUrl, net_.serviceBaseUrl());
  EXPECT_EQ(bridges_[0].sessionId, kLoginSession);
  ASSERT_EQ(delegate_->camerasOrdered().size(), 2u);
  for (unsigned id : {kHall, kGarden}) {
    const std::string path = "/kv/ld/" + std::to_string(id) + "/settings";
    // The settings requests may still be under way when the screen is shown, so each is waited
    // for. The token's bytes 01 ab 7f 00 fe must arrive as the text 01ab7f00fe.
    ASSERT_TRUE(waitFor([&] { return !requestsExactly(path).empty(); }, "settings of " + path));
    EXPECT_EQ(requestsExactly(path)[0].queryParam("appleDeviceId"), kTokenHex);
  }
  // What the next launch logs in with.
  const auto stored = defaults();
  EXPECT_EQ(stored->getString(KorvistaAppDelegate::kUsernameKey), std::optional<std::string>(kUser));
  EXPECT_EQ(stored->getBool(KorvistaAppDelegate::kSavePasswordKey), std::optional<bool>(true));
  EXPECT_EQ(stored->getString(KorvistaAppDelegate::kRememberMeKey), std::optional<std::string>(kCookie));
  EXPECT_FALSE(stored->has("password"));
  // The length 5 is given because the token's fourth byte is zero; built from the pointer alone,
  // the string would end after three bytes.
  EXPECT_EQ(stored->getBytes(KorvistaAppDelegate::kDevTokenKey), std::optional<std::string>(std::string(kToken, 5)));
}

// Two launches share one sandbox and one service log, so the request and bridge counts of the
// second launch continue from those of the first.
TEST_F(CameraAppTest, RelaunchLogsInWithTheCookieUntilTheServiceRefusesIt) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  const auto checks = requestsExactly("/kv/user/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "POST");
  EXPECT_EQ(platform::Value::parse(checks[0].body)->getString("rememberMeCookie"), std::optional<std::string>(kCookie));
  // The cookie login must not fall back on the form's request, since no password is stored.
  EXPECT_TRUE(requestsExactly("/kv/user/authenticate").empty());
  EXPECT_EQ(shownCameraScreen()->title(), "Hall camera");
  EXPECT_EQ(delegate_->sessionId(), kLoginSession);
  ASSERT_EQ(bridges_.size(), 1u);
  EXPECT_EQ(bridges_[0].sessionId, kLoginSession);

  // The fault only replaces the reply. The request still reaches the service and is counted, which
  // is why two checks are expected below.
  testsupport::ServiceFault refuse;
  refuse.path = "/kv/user/check";
  refuse.replaceBody = true;
  refuse.body = R"({"loggedIn": false})";
  ASSERT_TRUE(service().addFault(refuse));
  // launch closes the running application first, so this is a real relaunch that reads the stored
  // login again.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
  ui().advance(kTransitionSeconds);
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), 2u);
  EXPECT_FALSE(waitingShown());
  // bridges_ is not cleared between launches: a count still at 1 means the refused login made no
  // bridge.
  EXPECT_EQ(bridges_.size(), 1u);
  // The cookie stays for the next try.
  EXPECT_EQ(defaults()->getString(KorvistaAppDelegate::kRememberMeKey), std::optional<std::string>(kCookie));
}

// The reply carries both a login and a maintenance text, and the text has to win: the session must
// stop before any camera list is asked for.
TEST_F(CameraAppTest, MaintenanceReplacesEverythingUntilALaterLogin) {
  rememberLogin();
  testsupport::ServiceFault maintenance;
  maintenance.path = "/kv/user/check";
  maintenance.replaceBody = true;
  maintenance.body = R"({"loggedIn": true, "sessionId": "S-M", "maintenance": {"en": "<b>Back</b> at noon", "de": "x"}})";
  ASSERT_TRUE(service().addFault(maintenance));
  ASSERT_NO_FATAL_FAILURE(launch());
  // Before the first screen is set, the root and the maintenance view could both be null and
  // compare equal, so the root is tested first.
  ASSERT_TRUE(waitFor([&] { return root() && root() == delegate_->maintenanceView(); }, "the maintenance screen"));
  ui().advance(1);
  // The English text is picked because the fixture launches with "en" as the preferred language,
  // and its markup is handed on unchanged.
  EXPECT_EQ(delegate_->maintenanceView()->message(), "<b>Back</b> at noon");
  // Nothing over it: no waiting view, no alert, no camera screen below.
  EXPECT_FALSE(waitingShown());
  EXPECT_EQ(platform::RootViewController::top(*window_), delegate_->maintenanceView());
  EXPECT_EQ(alertTitle(), "");
  EXPECT_EQ(appCameraLists(), 0u);
  EXPECT_FALSE(delegate_->statusTimerRunning());

  // The fault has to go before the return, or the next check would bring the maintenance screen
  // back.
  ASSERT_TRUE(service().clearFaults());
  ASSERT_TRUE(ui().home());
  // Going to the background already takes the maintenance screen off the window, before any new
  // login is answered.
  EXPECT_NE(root(), delegate_->maintenanceView());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  EXPECT_EQ(shownCameraScreen()->title(), "Hall camera");
  EXPECT_EQ(platform::RootViewController::top(*window_), delegate_->navigationController());
}

// Unlike the case above, a session is running and the reply says it is not logged in. Maintenance
// must still win over the login form, and the timer and the bridge of the old session must go.
TEST_F(CameraAppTest, MaintenanceAfterTheCameraScreenWasShownEndsTheSession) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  // Without this the later check that the timer stopped could pass for a timer that never ran.
  ASSERT_TRUE(delegate_->statusTimerRunning());
  testsupport::ServiceFault maintenance;
  maintenance.path = "/kv/user/check";
  maintenance.replaceBody = true;
  maintenance.body = R"({"loggedIn": false, "maintenance": {"en": "Down for an hour"}})";
  ASSERT_TRUE(service().addFault(maintenance));
  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitFor([&] { return root() == delegate_->maintenanceView(); }, "the maintenance screen"));
  ui().advance(1);
  EXPECT_EQ(platform::RootViewController::top(*window_), delegate_->maintenanceView());
  EXPECT_FALSE(waitingShown());
  EXPECT_FALSE(delegate_->statusTimerRunning());
  EXPECT_EQ(delegate_->decoder(), nullptr);
}

// The "Remember_me" switch at a login, and what the next return from the
// background shows.
struct RememberCase {
  const char* name;
  bool switchOn;
  const char* authenticateReply;  // empty: the service's own
  // True also means that no cookie is left, neither in the defaults nor in the delegate.
  bool loginScreenNext;
};

class RememberMeTest : public CameraAppTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberMeTest, ForgetsTheCookieUnlessTheSwitchKeptOne) {
  const RememberCase& c = GetParam();
  // An earlier login left a cookie behind.
  rememberLogin("REMEMBER-OLD");
  // With the flag still on, the launch would log in with the old cookie and the form would not
  // appear.
  defaults()->setBool(KorvistaAppDelegate::kSavePasswordKey, false);
  if (*c.authenticateReply) {
    testsupport::ServiceFault reply;
    reply.path = "/kv/user/authenticate";
    reply.replaceBody = true;
    reply.body = c.authenticateReply;
    ASSERT_TRUE(service().addFault(reply));
  }
  ASSERT_NO_FATAL_FAILURE(launchAndLogIn(c.switchOn));
  EXPECT_EQ(defaults()->getBool(KorvistaAppDelegate::kSavePasswordKey), std::optional<bool>(c.switchOn));
  // REMEMBER-OLD must not survive a login that brought no new cookie, even when the switch is on
  // and the flag is stored as true.
  EXPECT_EQ(defaults()->has(KorvistaAppDelegate::kRememberMeKey), !c.loginScreenNext);
  EXPECT_EQ(delegate_->rememberMeCookie().empty(), c.loginScreenNext);

  const std::size_t checks = requestsExactly("/kv/user/check").size();
  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  if (c.loginScreenNext) {
    ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
    // The form has to appear without a check being tried first, so the count stays where it was
    // before the suspension.
    EXPECT_EQ(requestsExactly("/kv/user/check").size(), checks);
  } else {
    ASSERT_TRUE(waitFor([&] { return requestsExactly("/kv/user/check").size() == checks + 1; }, "the check"));
    ASSERT_TRUE(waitForCameraScreen());
  }
}

// The second case separates the flag from the cookie: the switch is on, but the reply names only a
// session, so there is nothing to log in with next time and the form is expected.
INSTANTIATE_TEST_SUITE_P(
    Switch, RememberMeTest,
    ::testing::Values(RememberCase{"SwitchOff", false, "", true},
                      RememberCase{"SwitchOnWithoutCookieInReply", true,
                                   R"({"status": "OK", "sessionId": "SESSION-LOGIN"})", true},
                      RememberCase{"SwitchOnWithCookie", true, "", false}),
    [](const ::testing::TestParamInfo<RememberCase>& info) { return std::string(info.param.name); });

}  // namespace
