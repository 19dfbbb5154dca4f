// Logging in to the storage application: with the form (trimmed name, the
// stored settings, the device-list refresh every 300 s) and with the
// remembered cookie at launch, including the answers that must not log in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <string>

#include "app_homenet_fixture.h"
#include "nas/client/StelTesting.h"
#include "ui-common/WaitingModalView.h"

namespace {

// Drives the whole application through login against a test service and checks three things: the
// requests it sent, the settings it stored and the screen it ends on. The form tests launch, wait
// for the login screen and type a name and password; the remembered-login tests store a cookie
// first, so launch itself starts the login. This base class adds a count of device-list requests,
// which the periodic refresh test compares before and after moving the clock. Waits come before
// the checks because requests and screens change asynchronously, and a count read too early could
// miss a late request.
class LoginFlowTest : public AppHomenetTest {
 protected:
  std::size_t deviceListRequests() { return requestsExactly("/kv/ld").size(); }
};

// The parameter is the device name handed to launch, so the same login runs once as a phone and
// once as a tablet.
class LoginFormTest : public LoginFlowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoginFormTest, SendsTheTrimmedNameStoresTheSettingsAndRefreshesTheListEvery300Seconds) {
  startNetwork();
  launch(GetParam());
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  // The blanks around the name are the point: the request body and the stored name must both hold
  // it without them, while the password and the switch go in as they are.
  ASSERT_TRUE(logIn(" demo@example.org ", kPassword, true)) << ui().lastFailure();
  EXPECT_TRUE(shownAccountView()->isWaiting());
  ASSERT_TRUE(waitForLoggedIn()) << alertMessage() << " " << (service().requests().empty() ? "" : service().requests().back().body);

  const auto logins = requestsExactly("/kv/user/authenticate");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].body.find("\"username\":\"demo@example.org\""), std::string::npos) << logins[0].body;

  const auto stored = defaults();
  EXPECT_EQ(stored.getString(kUsernameKey), std::string(kUser));
  EXPECT_EQ(stored.getBool(kSavePasswordKey), true);
  EXPECT_EQ(stored.getString(kRememberMeKey), std::string(kCookie));
  struct stat info {};
  // The mask drops the file type bits, leaving the permissions: 0600 lets only the owner read and
  // write the file that holds the cookie.
  ASSERT_EQ(stat(stored.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The list the login loaded, then nothing until the timer's 300 s.
  ASSERT_TRUE(waitFor([&] { return delegate().isConfigurationReady(); }, "the device list ready"));
  // The login's own list requests must be over before the baseline is read; one arriving later
  // would look like an early refresh.
  ASSERT_TRUE(settleClient());
  const std::size_t before = deviceListRequests();
  // Stops one second short of the period, so the count must not move; the single second that
  // follows makes 300 and must bring exactly one request.
  ui().advance(299);
  ASSERT_TRUE(settleClient());
  EXPECT_EQ(deviceListRequests(), before);
  ui().advance(1);
  ASSERT_TRUE(waitFor([&] { return deviceListRequests() == before + 1; }, "the refresh's GET /kv/ld"));
  // Settling once more gives a wrong second request time to show up, which the wait for before + 1
  // alone would not catch.
  ASSERT_TRUE(settleClient());
  EXPECT_EQ(deviceListRequests(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, LoginFormTest, ::testing::Values("iPhone", "iPad"));

TEST_F(LoginFlowTest, SwitchOffStoresNoCookieAndTheNextLaunchShowsTheForm) {
  startNetwork();
  launch();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  ASSERT_TRUE(logIn(kUser, kPassword, false)) << ui().lastFailure();
  ASSERT_TRUE(waitForLoggedIn()) << net_.output();
  EXPECT_EQ(defaults().getBool(kSavePasswordKey), false);
  EXPECT_FALSE(defaults().has(kRememberMeKey));

  // The settings outlive the closed application: without a cookie the second launch shows the
  // form, with the stored name already filled in.
  closeApp();
  launch();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen again"));
  EXPECT_EQ(shownAccountView()->usernameTextField()->text(), kUser);
}

// Once the client is set up, the login does not queue behind the work
// queue's other tasks (the upload queue's database work runs there).
TEST_F(LoginFlowTest, ALoginAfterTheSetUpGoesOutWhileTheWorkQueueIsBusy) {
  startNetwork();
  launch();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  // The set-up has to be finished before the queue is blocked, or the login could rightly wait for
  // it and the test would prove nothing.
  ASSERT_TRUE(delegate().workQueue()->waitIdle());
  {
    std::promise<void> release;
    // Releases the queue however the block is left, including the early return of a failed ASSERT;
    // otherwise the held task would wait forever. It is declared after the promise, so it is
    // destroyed first and sets the value while the promise still exists.
    struct Release {
      std::promise<void>& promise;
      ~Release() { promise.set_value(); }
    } releaseAtEnd{release};
    delegate().workQueue()->async([held = release.get_future().share()] { held.wait(); });
    ASSERT_TRUE(logIn(kUser, kPassword, true)) << ui().lastFailure();
    EXPECT_TRUE(waitFor([&] { return requestsExactly("/kv/user/authenticate").size() == 1; },
                        "the login's request while the work queue is held"));
  }
  ASSERT_TRUE(waitForLoggedIn()) << alertMessage();
}

TEST_F(LoginFlowTest, ARefusedLoginThenAConfigurationReportStaysOnTheLoginScreen) {
  startNetwork();
  launch();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  ASSERT_TRUE(logIn(kUser, "wrong", true)) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return alertMessage() == text("Invalid_username_password"); }, "the refusal")) << "alert: " << alertMessage();
  EXPECT_EQ(alertTitle(), text("No_access"));
  ASSERT_TRUE(ui().tapAlertButton(text("OK")));
  ASSERT_TRUE(loginFormShown());
  EXPECT_FALSE(shownAccountView()->isWaiting());

  service().clearLog();
  // The refusal alert was already dismissed, so an empty title afterwards means this refresh
  // raised no alert of its own.
  stelRefreshDeviceList();
  ASSERT_TRUE(settleClient());
  EXPECT_TRUE(loginFormShown());
  EXPECT_FALSE(common().isLoggedIn);
  EXPECT_EQ(alertTitle(), "");
}

// The remembered login at launch, by the service's answer.
struct RememberedCase {
  const char* name;
  std::string loginExtra;       // the scenario's login knobs
  int faultStatus;              // 0: none
  // Zero closes the connection before any byte is sent, so "no cut" has to be a negative number.
  int cutBytes;                 // >= 0: the answer closes after that many bytes
  const char* alertKey;         // nullptr: logs in
  // Covers the cookie and the user name together: a refusal clears both, a communication failure
  // keeps both for another try.
  bool keepsSettings;
};

class RememberedLoginTest : public LoginFlowTest, public ::testing::WithParamInterface<RememberedCase> {};

TEST_P(RememberedLoginTest, LaunchWithTheRememberedCookie) {
  const RememberedCase& c = GetParam();
  startNetwork(c.loginExtra);
  // A fault is added only when a case asks for one: {0, -1} adds none, {500, -1} answers with that
  // status, and {0, 0} passes through the second condition.
  if (c.faultStatus || c.cutBytes >= 0) {
    testsupport::ServiceFault fault;
    fault.path = "/kv/user/check";
    fault.status = c.faultStatus;
    fault.cutBytes = c.cutBytes;
    ASSERT_TRUE(service().addFault(fault));
  }
  rememberLogin(kUser, kCookie);
  launch();
  // Held from here on so that the same view can be checked as dismissed once the login has ended
  // either way.
  const auto waiting = delegate().waitingModalView();
  ASSERT_TRUE(waiting->presentingViewController());
  EXPECT_EQ(waiting->label()->text(), text("Logging_in_"));

  if (!c.alertKey) {
    ASSERT_TRUE(waitForLoggedIn()) << net_.output();
    EXPECT_FALSE(waiting->presentingViewController());
    EXPECT_FALSE(loginFormShown());
    EXPECT_TRUE(delegate().refreshDeviceListTimer() && delegate().refreshDeviceListTimer()->isValid());
    return;
  }
  ASSERT_TRUE(waitFor([&] { return alertMessage() == text(c.alertKey); }, c.alertKey)) << net_.output();
  EXPECT_EQ(alertTitle(), text("No_access"));
  EXPECT_FALSE(waiting->presentingViewController());
  EXPECT_TRUE(loginFormShown());
  EXPECT_FALSE(common().isLoggedIn);
  const auto stored = defaults();
  EXPECT_EQ(stored.has(kRememberMeKey), c.keepsSettings);
  EXPECT_EQ(stored.has(kUsernameKey), c.keepsSettings);
  if (!c.keepsSettings) return;

  // Kept: the next launch with a healthy service logs in without the form.
  closeApp();
  // The fault would otherwise meet the second launch too; only the two communication failures get
  // this far.
  ASSERT_TRUE(service().clearFaults());
  launch();
  ASSERT_TRUE(waitForLoggedIn()) << net_.output();
  EXPECT_EQ(alertTitle(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RememberedLoginTest,
    ::testing::Values(RememberedCase{"accepted", "", 0, -1, nullptr, true},
                      RememberedCase{"refused", ", \"loggedIn\": false", 0, -1, "Invalid_username_password", false},
                      RememberedCase{"server_error", "", 500, -1, "CommunicationError", true},
                      RememberedCase{"closed_without_answer", "", 0, 0, "CommunicationError", true}),
    [](const ::testing::TestParamInfo<RememberedCase>& info) { return std::string(info.param.name); });

}  // namespace
