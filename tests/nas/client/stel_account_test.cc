// Login, remembered login and registration through the plain functions,
// against the simulated service's account paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nas/client/stel.h"
#include "stel_c_user.h"
#include "stel_recorder.h"
#include "support/peer_process.h"
#include "support/service_server.h"

namespace {

using testsupport::ServiceFault;
using testsupport::ServiceServer;

// Drives the account calls against a simulated service and checks the status, text, requests and
// events that result. Most tests go through the blocking C wrappers, which turn one callback into
// a return value; those about event order call the plain functions and read the recorder. The
// service is started with a scenario before the client is set up, and a test changes what it
// answers by replacing the scenario or adding faults. These two credentials are the ones the
// scenario's account accepts.
const char* const kUser = "ada@example.org";
const char* const kPassword = "engine";

// Builds the service's whole state as JSON text. The knobs are further members of the login
// object, put after the defaults; the comma is added only when there are some, since a trailing
// one would be invalid JSON.
std::string scenario(const std::string& loginKnobs) {
  std::string login = std::string("{\"username\": \"") + kUser + "\", \"password\": \"" + kPassword +
                      "\", \"sessionId\": \"SESSION-ADA\", \"rememberMeCookie\": \"COOKIE-ADA\"" +
                      (loginKnobs.empty() ? "" : ", " + loginKnobs) + "}";
  return "{\"account\": {\"email\": \"ada@example.org\", \"sessions\": [], \"login\": " + login +
         "}, \"gateways\": [], \"devices\": []}";
}

class StelAccountTest : public ::testing::Test {
 protected:
  // Only the service starts here. Each test calls setUpC itself, so it can change the scenario
  // before the client exists.
  void SetUp() override {
    ASSERT_TRUE(service_.startWithText(scenario(""))) << service_.output();
    StelRecorder::instance().clear();
  }
  // The client is stopped here, while the service and the scratch directory, destroyed later with
  // the fixture, still exist.
  void TearDown() override { stelc_teardown(); }

  void setUpC() {
    stelc_setup(service_.baseUrl().c_str(), scratch_.path().c_str(), (scratch_.path() + "/cache.db").c_str());
  }

  testsupport::TempDir scratch_;
  ServiceServer service_;
};

struct Row {
  const char* name;
  std::string knobs;   // members of the account's login object
  ServiceFault fault;  // applied to every account path when its status or body is set
  bool faulted;
  // Expected statuses of the three calls. They are judged apart: in "other words" a status of
  // ERROR gives login 4, yet the cookie check gives 0 because that row leaves loggedIn alone.
  int login, cookie, registration;
};

ServiceFault statusFault(int status) {
  ServiceFault f;
  f.path = "/kv/user";
  f.status = status;
  // A 204 answer has no content in HTTP, so the scenario's body is replaced for it; a 500 keeps
  // replaceBody off.
  f.replaceBody = status == 204;
  return f;
}

ServiceFault bodyFault(const std::string& body) {
  ServiceFault f;
  f.path = "/kv/user";
  f.replaceBody = true;
  f.body = body;
  f.contentType = "text/plain";
  return f;
}

// The "closed" row expects 2 from all three calls, the same as a 500.
ServiceFault closedFault() {
  ServiceFault f;
  f.path = "/kv/user";
  f.cutBytes = 0;
  return f;
}

// The C user sees the statuses of the three requests for every answer.
TEST_F(StelAccountTest, CUserGetsStatusOfEveryAnswer) {
  const std::vector<Row> rows = {
      {"500", "", statusFault(500), true, 2, 2, 2},
      {"204", "", statusFault(204), true, 4, 4, 2},
      {"not JSON", "", bodyFault("<html>no</html>"), true, 2, 4, 10},
      {"closed", "", closedFault(), true, 2, 2, 2},
      {"refused", "\"status\": \"FAILED\", \"loggedIn\": false, \"registerStatus\": \"FAILED_EMAILTAKEN\"", {},
       false, 1, 1, 6},
      {"other words", "\"status\": \"ERROR\", \"registerStatus\": \"FAILED_OTHER\"", {}, false, 4, 0, 1},
      {"absent", "\"status\": null, \"loggedIn\": null, \"registerStatus\": null", {}, false, 4, 3, 10},
      {"wrong types", "\"status\": 7, \"loggedIn\": \"true\", \"registerStatus\": {\"s\": \"OK\"}", {}, false, 4, 3,
       10},
      {"register error", "\"registerStatus\": \"ERROR\"", {}, false, 0, 0, 10},
  };
  // One client serves all rows, so a status must follow from the row's own answer and not from the
  // rows before it.
  setUpC();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(service_.setScenario(scenario(row.knobs)));
    // Faults outlive a scenario change here; without this the "closed" fault would still be in
    // force for "refused", which adds none.
    ASSERT_TRUE(service_.clearFaults());
    if (row.faulted) {
      ASSERT_TRUE(service_.addFault(row.fault));
    }
    char text[256];
    // A wait that runs out returns -1, which no row expects, so a missing callback fails the row.
    EXPECT_EQ(stelc_login(kUser, kPassword, 40, text, sizeof text), row.login);
    // The text is the remember-me cookie on success and empty for every other status.
    EXPECT_STREQ(text, row.login == 0 ? "COOKIE-ADA" : "");
    EXPECT_EQ(stelc_login_with_cookie("COOKIE-ADA", 40, text, sizeof text), row.cookie);
    EXPECT_STREQ(text, row.cookie == 0 ? "COOKIE-ADA" : "");
    EXPECT_EQ(stelc_register("grace@example.org", "cobol", 40, text, sizeof text), row.registration);
    EXPECT_STREQ(text, row.registration == 0 ? "grace@example.org" : "");
  }
}

// What the three requests carry.
TEST_F(StelAccountTest, RequestsCarryTheirJsonBodies) {
  setUpC();
  char text[256];
  ASSERT_EQ(stelc_login(kUser, kPassword, 40, text, sizeof text), 0);
  ASSERT_EQ(stelc_login_with_cookie("COOKIE-ADA", 40, text, sizeof text), 0);
  ASSERT_EQ(stelc_register("grace@example.org", "cobol", 40, text, sizeof text), 0);
  auto log = service_.requestsTo("/kv/user");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/app/kv/user/authenticate");
  EXPECT_EQ(log[0].body, "{\"password\":\"engine\",\"rememberMe\":true,\"username\":\"ada@example.org\"}\n");
  EXPECT_EQ(log[1].path, "/app/kv/user/check");
  EXPECT_EQ(log[1].body, "{\"rememberMeCookie\":\"COOKIE-ADA\"}\n");
  EXPECT_EQ(log[2].path, "/app/kv/user/register");
  // Compared as text, so the key order and the final newline count. The first and last names come
  // from stelc_register.
  EXPECT_EQ(log[2].body,
            "{\"email\":\"grace@example.org\",\"firstname\":\"Ada\",\"lastname\":\"Lovelace\","
            "\"password\":\"cobol\",\"username\":\"grace@example.org\"}\n");
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "POST");
    // Holds for the second and third requests too, although the first login had already answered a
    // session.
    EXPECT_FALSE(r.hasCookie("JSESSIONID")) << r.cookieHeader;
  }
  // The device list is loaded with the session each login answered.
  auto lists = service_.requestsTo("/kv/ld");
  // One list for each of the two logins; the registration loads none.
  ASSERT_EQ(lists.size(), 2u);
  for (const auto& r : lists) {
    EXPECT_EQ(r.cookie("JSESSIONID"), "SESSION-ADA");
    EXPECT_EQ(r.query, "class=nas");
  }
}

// A refused login leaves no success pending: the next device-list event
// reports none.
TEST_F(StelAccountTest, RefusedLoginThenRefreshNeverReportsSuccess) {
  ASSERT_TRUE(service_.setScenario(scenario("\"status\": \"FAILED\"")));
  setUpC();
  StelRecorder& rec = StelRecorder::instance();
  stelSetConfigurationReadyCallback(&StelRecorder::onReady);
  stelLogin(kUser, "wrong", 0, &StelRecorder::onLogin);
  ASSERT_TRUE(rec.waitForCount("login", 1));
  stelRefreshDeviceList();
  ASSERT_TRUE(rec.waitForCount("ready", 1));
  // Sent only after the first ready event has come, so there are two separate events, either of
  // which could give away a leftover success.
  stelRefreshDeviceList();
  ASSERT_TRUE(rec.waitForCount("ready", 2));
  auto logins = rec.of("login");
  ASSERT_EQ(logins.size(), 1u);
  // The login was answered once, with the refusal, and neither refresh added a second report.
  EXPECT_EQ(logins[0].status, 1);
}

// Two accepted logins before one device-list event share one success.
TEST_F(StelAccountTest, LoginsBeforeOneDeviceListShareOneSuccess) {
  setUpC();
  ServiceFault slowList;
  slowList.path = "/kv/ld";
  // Holds the device list back for 5 s, leaving time for the second login to be accepted before
  // the first list's event reports the success. It has to be in place before the first login,
  // which asks for the list by itself.
  slowList.delayMs = 5000;
  ASSERT_TRUE(service_.addFault(slowList));
  StelRecorder& rec = StelRecorder::instance();
  stelSetConfigurationReadyCallback(&StelRecorder::onReady);
  stelLogin(kUser, kPassword, 1, &StelRecorder::onLogin);
  // The list request shows that the first login was accepted; its callback is still waiting for
  // the list.
  ASSERT_TRUE(service_.waitForRequests("/kv/ld", 1));
  stelLoginWithCookie("COOKIE-ADA", &StelRecorder::onLogin);
  ASSERT_TRUE(service_.waitForRequests("/kv/ld", 2));
  ASSERT_TRUE(rec.waitForCount("ready", 1));
  auto events = rec.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "login");
  EXPECT_EQ(events[0].status, 0);
  EXPECT_EQ(events[0].text, "COOKIE-ADA");
  EXPECT_EQ(events[1].kind, "ready");
  EXPECT_EQ(events[1].status, 1);
  // Two logins were given a callback, yet only one report arrives.
  EXPECT_EQ(rec.of("login").size(), 1u);
}

// A null callback sends nothing and leaves the entry empty.
TEST_F(StelAccountTest, NullCallbackSendsNothing) {
  setUpC();
  stelLogin(kUser, kPassword, 0, nullptr);
  stelRegisterUser("a", "b", "c@example.org", "d", nullptr);
  char text[256];
  // A later login with a callback is the first request the service sees.
  ASSERT_EQ(stelc_login(kUser, kPassword, 40, text, sizeof text), 0);
  auto log = service_.requestsTo("/kv/user");
  // The filter covers registration as well, so a request from either call above would raise this
  // count.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/app/kv/user/authenticate");
}

}  // namespace
