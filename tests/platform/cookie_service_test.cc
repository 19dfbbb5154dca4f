// The jar on the wire: URL requests to the simulated service carry the
// cookies the jar holds for them (the service's log shows the Cookie header
// each request brought) and keep the ones its answers set.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/CookieStorage.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/UrlConnection.h"
#include "support/patience.h"
#include "support/service_server.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {

using testsupport::ServiceFault;
using testsupport::ServiceServer;

const char* const kUser = "owner@example.org";
const char* const kPassword = "secret pw";
// The login answers with this id. The tests that skip the login use SESSION-OWNER, which the same
// scenario accepts too.
const char* const kSessionId = "SESSION-FROM-LOGIN";

// The basic scenario with a login that succeeds for kUser.
std::string scenarioWithLogin() {
  std::ifstream file(ServiceServer::scenarioFile("basic"));
  std::stringstream text;
  text << file.rdbuf();
  Json::Value scenario;
  std::istringstream in(text.str());
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &scenario, nullptr));
  // A reference into the scenario: indexing adds members that are not there yet, and what is set
  // here is part of the text written below.
  Json::Value& login = scenario["account"]["login"];
  login["username"] = kUser;
  login["password"] = kPassword;
  login["sessionId"] = kSessionId;
  return Json::writeString(Json::StreamWriterBuilder(), scenario);
}

// What one load ended with.
struct Outcome {
  std::optional<UrlResponse> response;
  std::string body;
  std::optional<UrlError> error;
  // Set by both finish and fail, so a wait on it ends either way.
  bool ended = false;
};

// The shared jar (the one the applications use) on a virtual clock, so only
// advance moves cookie expiry while the network stays real.
class CookieServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.startWithText(scenarioWithLogin())) << service_.output();
    // The jar is shared by the whole process, so cookies from an earlier test would otherwise go
    // out with this one's requests.
    jar_.removeAll();
  }
  void TearDown() override {
    jar_.removeAll();
    NetworkThread::stopShared();
  }

  // A path that does not parse is recorded as a failure and gives an empty Url, since ASSERT
  // cannot be used in a function that returns a value.
  Url at(const std::string& pathBelowApp) const {
    auto url = Url::parse(service_.baseUrl() + pathBelowApp);
    EXPECT_TRUE(url) << pathBelowApp;
    return url ? *url : Url();
  }

  // Runs one request to its end on the test's loop. The handlers write into locals of this call,
  // which stay alive because runUntil holds the call here until finish or fail has run. A refusal
  // such as 401 is still a response; only a load that fails counts as an error.
  Outcome load(UrlRequest request) {
    Outcome out;
    UrlConnectionHandlers handlers;
    handlers.response = [&](const UrlResponse& response) { out.response = response; };
    handlers.data = [&](const std::string& piece) { out.body += piece; };
    handlers.finish = [&] { out.ended = true; };
    handlers.fail = [&](const UrlError& error) {
      out.error = error;
      out.ended = true;
    };
    auto connection = UrlConnection::start(std::move(request), handlers);
    EXPECT_TRUE(connection);
    EXPECT_TRUE(loop_->runUntil([&] { return out.ended; }, kPatienceSeconds));
    EXPECT_FALSE(out.error) << out.error->text;
    return out;
  }
  // The status of a GET, and the Cookie header the service saw for it.
  std::pair<int, std::string> get(const std::string& pathBelowApp) {
    // With the log emptied first, its single entry must be this request. A missing response shows
    // as status -1 and a missing entry as "?", which match no expected value.
    EXPECT_TRUE(service_.clearLog());
    const Outcome out = load(UrlRequest(at(pathBelowApp)));
    const auto log = service_.requests();
    EXPECT_EQ(log.size(), 1u);
    return {out.response ? out.response->status : -1, log.empty() ? "?" : log[0].cookieHeader};
  }
  void setByHand(const std::string& name, const std::string& value, const std::string& domain,
                 const std::string& path) {
    Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = domain;
    cookie.path = path;
    jar_.setCookie(cookie);
  }

  ServiceServer service_;
  // Declared before loop_, which is created from it: members are initialised in order of
  // declaration.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  CookieStorage& jar_ = CookieStorage::shared();
};

TEST_F(CookieServiceTest, TheSessionIdFromTheLoginOpensTheAccountRoutes) {
  UrlRequest login(at("/kv/user/authenticate"));
  login.method = "POST";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = std::string("{\"username\":\"") + kUser + "\",\"password\":\"" + kPassword + "\"}";
  const Outcome loggedIn = load(login);
  ASSERT_TRUE(loggedIn.response);
  EXPECT_EQ(loggedIn.response->status, 200);
  Json::Value reply;
  std::istringstream body(loggedIn.body);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), body, &reply, nullptr)) << loggedIn.body;
  EXPECT_EQ(reply["status"].asString(), "OK");
  const std::string session = reply["sessionId"].asString();
  EXPECT_EQ(session, kSessionId);

  // The id came in the JSON body, so the login alone leaves the jar without a cookie and the route
  // still refuses.
  EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(401, std::string()));
  setByHand("JSESSIONID", session, "127.0.0.1", "/app");
  EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(200, "JSESSIONID=" + session));
  jar_.remove("JSESSIONID", "127.0.0.1", "/app");
  EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(401, std::string()));
}

TEST_F(CookieServiceTest, CookiesForAnotherHostOrPathStayHome) {
  // The request path is /app/kv/ld. A cookie path covers it only in whole segments, so /app and
  // /app/kv match while /ap, though a textual prefix, does not. Hosts are compared as written:
  // localhost does not stand for 127.0.0.1.
  const struct {
    const char* domain;
    const char* path;
    int status;
    const char* sent;
  } cases[] = {
      {"127.0.0.1", "/app", 200, "JSESSIONID=SESSION-OWNER"},
      {"127.0.0.1", "/app/kv", 200, "JSESSIONID=SESSION-OWNER"},
      {"127.0.0.1", "/", 200, "JSESSIONID=SESSION-OWNER"},
      {"127.0.0.1", "/other", 401, ""},
      {"127.0.0.1", "/ap", 401, ""},
      {"127.0.0.1", "/app/gc", 401, ""},
      {"127.0.0.2", "/app", 401, ""},
      {"localhost", "/app", 401, ""},
      {"svc.example", "/", 401, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + c.path);
    jar_.removeAll();
    setByHand("JSESSIONID", "SESSION-OWNER", c.domain, c.path);
    EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(c.status, std::string(c.sent)));
  }
}

TEST_F(CookieServiceTest, AnAnswersSetCookieGoesWithTheNextRequestsItCovers) {
  // The knob lists name, value, domain, path and max age. PREF goes first when its path /app/kv is
  // longer than the session's /app; with an empty path it gets the request's folder, also /app/kv.
  // A JSESSIONID for /app replaces the one set by hand, and a max age of 0 removes it.
  const struct {
    const char* name;
    ServiceFault::SetCookie knob;
    int status;       // of the next request to the account route
    const char* sent;  // its Cookie header
  } cases[] = {
      {"host-only", {"PREF", "blue", "", "/app/kv", 300}, 200, "PREF=blue; JSESSIONID=SESSION-OWNER"},
      {"the request's folder", {"PREF", "blue", "127.0.0.1", "", std::nullopt}, 200,
       "PREF=blue; JSESSIONID=SESSION-OWNER"},
      {"another path", {"PREF", "blue", "", "/other", 300}, 200, "JSESSIONID=SESSION-OWNER"},
      {"a Domain not the host's", {"PREF", "blue", "example.org", "/", 300}, 200, "JSESSIONID=SESSION-OWNER"},
      {"a new session", {"JSESSIONID", "NOT-KNOWN", "", "/app", 300}, 401, "JSESSIONID=NOT-KNOWN"},
      {"the session ended", {"JSESSIONID", "", "", "/app", 0}, 401, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jar_.removeAll();
    setByHand("JSESSIONID", "SESSION-OWNER", "127.0.0.1", "/app");
    ServiceFault marked;
    marked.path = "/kv/ld";
    // Only the first answer carries the Set-Cookie, so the second request shows what the jar made
    // of it.
    marked.times = 1;
    marked.setCookie = c.knob;
    ASSERT_TRUE(service_.addFault(marked));
    // The cookie arrives with this answer, too late for the request that brought it.
    EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(200, std::string("JSESSIONID=SESSION-OWNER")));
    EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(c.status, std::string(c.sent)));
  }
}

TEST_F(CookieServiceTest, AnAnswersCookieIsDroppedAfterItsMaxAge) {
  setByHand("JSESSIONID", "SESSION-OWNER", "127.0.0.1", "/app");
  ServiceFault marked;
  marked.path = "/kv/ld";
  // Once only, or each later answer would set PREF again and restart its 30 seconds.
  marked.times = 1;
  marked.setCookie = {"PREF", "blue", "", "/app", 30};
  ASSERT_TRUE(service_.addFault(marked));
  EXPECT_EQ(get("/kv/ld?class=nas").second, "JSESSIONID=SESSION-OWNER");
  // Both cookies have the path /app, so the one set earlier goes first.
  EXPECT_EQ(get("/kv/ld?class=nas").second, "JSESSIONID=SESSION-OWNER; PREF=blue");
  clock_->advance(29);
  EXPECT_EQ(get("/kv/ld?class=nas").second, "JSESSIONID=SESSION-OWNER; PREF=blue");
  // 29 + 1 reaches the max age of 30 exactly, and the cookie is already gone at that second.
  clock_->advance(1);
  EXPECT_EQ(get("/kv/ld?class=nas"), std::make_pair(200, std::string("JSESSIONID=SESSION-OWNER")));
  // The expired cookie has left the jar itself and is not merely held back from requests.
  EXPECT_EQ(jar_.cookies().size(), 1u);
}

}  // namespace
}  // namespace platform
