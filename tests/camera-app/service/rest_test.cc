// The camera application's REST client against the simulated service over
// real HTTP: what each request puts on the wire (method, path and query,
// session cookie, body) and what reaches the caller for each kind of reply.
#include "camera-app/service/REST.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "camera-app/session_cookie.h"
#include "support/patience.h"
#include "support/scripted_server.h"
#include "support/service_server.h"

namespace {

using korvista::REST;
using testsupport::kPatienceSeconds;
using testsupport::ServiceFault;
using testsupport::ServiceServer;

// Sends requests through the REST client and checks both ends: the request log of the simulated
// service, and the Outcome that a recording callback fills in. The fixture starts the service and
// stores a session cookie, and its await() sends one request and runs the main loop until the
// callback has come. Tests then read the service's log, inject faults to vary the reply, or let
// the target go before the reply arrives. The last test does without the fixture and uses a
// scripted server, which keeps the raw text of the requests.
struct Outcome {
  int calls = 0;
  REST::Reply result;
  std::any param;
};

// The callback shares ownership of the outcome, so a reply that comes after await() has given up
// still writes to a live object. Counting the calls, rather than setting a flag, lets a test
// notice a second one.
REST::Callback recordTo(const std::shared_ptr<Outcome>& into) {
  return [into](const REST::Reply& result, const std::any& param) {
    ++into->calls;
    into->result = result;
    into->param = param;
  };
}

class CameraRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.startWithFile(ServiceServer::scenarioFile("cameras"))) << service_.output();
    storeCameraSession("SESSION-CAMERAS");
  }
  // The cookie storage and the network thread are shared by the whole process, so a session left
  // here would reach the next test. This runs before the fixture's members are destroyed, so the
  // thread is stopped while the client and the service still exist.
  void TearDown() override {
    platform::CookieStorage::shared().removeAll();
    platform::NetworkThread::stopShared();
  }

  // Runs the main loop until the outcome came.
  std::shared_ptr<Outcome> await(const std::function<void(REST::Callback)>& send) {
    auto outcome = std::make_shared<Outcome>();
    send(recordTo(outcome));
    // On a timeout this records a failure and still returns the outcome, with calls at 0 and no
    // result, so callers that need a reply check the result themselves.
    EXPECT_TRUE(loop_->runUntil([&] { return outcome->calls > 0; }, kPatienceSeconds));
    return outcome;
  }

  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  ServiceServer service_;
  // Each byte becomes two lowercase hex digits with the leading zero kept: 0a, ff, 10 gives the
  // 0aff10 seen in the settings paths.
  std::string token_ = REST::hexToken(std::string("\x0a\xff\x10", 3));
  // The client gets functions, not values: the service has no address until SetUp has started it,
  // and one test changes token_ later. Both lambdas read members declared above this one, which
  // are therefore destroyed after it.
  REST rest_{[this] { return service_.baseUrl(); }, [this] { return token_; }};
  std::shared_ptr<int> target_ = std::make_shared<int>(0);
};

TEST_F(CameraRestTest, EachRequestSendsItsMethodPathSessionAndBody) {
  platform::Value settings = platform::Value::object();
  settings.set("name", "Porch");
  settings.set("lanDeviceParams", platform::Value::array());
  struct Case {
    const char* name;
    std::function<void(REST::Callback)> send;
    std::string method, target, body;
  };
  // The expected bodies have their keys in alphabetical order, not in the order they were set:
  // name is set before lanDeviceParams but comes after it. In the "other word" row, "Start"
  // differs from "start" only in case and still gives isRecording=false, so the match is exact.
  const Case cases[] = {
      {"login", [&](REST::Callback cb) { rest_.authenticate("viewer@example.org", "lens pass", false, target_, cb); },
       "POST", "/app/kv/user/authenticate",
       R"({"password":"lens pass","rememberMe":false,"username":"viewer@example.org"})"},
      {"check", [&](REST::Callback cb) { rest_.checkRememberMe("REMEMBER-1", target_, cb); }, "POST",
       "/app/kv/user/check", R"({"rememberMeCookie":"REMEMBER-1"})"},
      {"messages", [&](REST::Callback cb) { rest_.getAccountMessages("en", "3.2.1", target_, cb); }, "GET",
       "/app/kv/messages?version=3.2.1&lang=en", ""},
      {"cameras", [&](REST::Callback cb) { rest_.getCameras(target_, cb); }, "GET", "/app/kv/ld", ""},
      {"details", [&](REST::Callback cb) { rest_.getCameraDetails(17, target_, cb); }, "GET",
       "/app/kv/ld/17/settings?appleDeviceId=0aff10", ""},
      {"save", [&](REST::Callback cb) { rest_.saveCameraDetails(settings, 17, target_, cb); }, "PUT",
       "/app/kv/ld/17/settings?appleDeviceId=0aff10", R"({"lanDeviceParams":[],"name":"Porch"})"},
      {"status", [&](REST::Callback cb) { rest_.getRecordingStatus(target_, cb); }, "GET", "/app/kv/ld/status", ""},
      {"start", [&](REST::Callback cb) { rest_.setRecordingAction("start", 17, target_, cb); }, "GET",
       "/app/kv/ld/17/recording?isRecording=true", ""},
      {"stop", [&](REST::Callback cb) { rest_.setRecordingAction("stop", 17, target_, cb); }, "GET",
       "/app/kv/ld/17/recording?isRecording=false", ""},
      {"other word", [&](REST::Callback cb) { rest_.setRecordingAction("Start", 18, target_, cb); }, "GET",
       "/app/kv/ld/18/recording?isRecording=false", ""},
      {"events", [&](REST::Callback cb) { rest_.getEvents(target_, cb); }, "GET", "/app/kv/event", ""},
      {"event", [&](REST::Callback cb) { rest_.getEventDetails("502", target_, cb); }, "GET", "/app/kv/event/502", ""},
      {"remove", [&](REST::Callback cb) { rest_.removeEvent("501", target_, cb, {}); }, "DELETE", "/app/kv/event/501",
       ""},
      {"light", [&](REST::Callback cb) { rest_.setIllumination(17, "ON", target_, cb, {}); }, "GET",
       "/app/kv/ld/17/updateSingleSetting?paramName=illumination&paramValue=ON", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the log first makes the count of one below apply to this case alone.
    ASSERT_TRUE(service_.clearLog());
    auto outcome = await(c.send);
    ASSERT_TRUE(outcome->result) << "every request here has a JSON answer";
    auto log = service_.requests();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(c.method, log[0].method);
    EXPECT_EQ(c.target, log[0].target);
    EXPECT_EQ("SESSION-CAMERAS", log[0].cookie("JSESSIONID"));
    EXPECT_EQ(c.body, log[0].body);
    // The status may be anything but 401, which would mean that the session was not accepted.
    EXPECT_NE(401, log[0].status);
  }
}

TEST_F(CameraRestTest, LoginThenTheCameraListWithTheNewSessionThenEachCamerasSettings) {
  // Drops the cookie stored by SetUp so that the login goes out without a session, as log[0]
  // confirms below.
  platform::CookieStorage::shared().removeAll();
  auto login = await([&](REST::Callback cb) {
    rest_.authenticate("viewer@example.org", "lens-pass", true, target_, cb);
  });
  ASSERT_TRUE(login->result);
  EXPECT_EQ(std::optional<std::string>("OK"), login->result->getString("status"));
  const std::string session = login->result->getString("sessionId").value_or("");
  EXPECT_EQ("SESSION-FRESH", session);
  // The test stores the new session itself; the requests that follow take it from the shared
  // storage.
  storeCameraSession(session);
  auto list = await([&](REST::Callback cb) { rest_.getCameras(target_, cb); });
  ASSERT_TRUE(list->result);
  const platform::Value devices = list->result->get("devices").value_or(platform::Value());
  ASSERT_EQ(3u, devices.size());
  for (size_t i = 0; i < devices.size(); i++) {
    const auto id = devices.at(i)->getInt("lanDeviceId");
    ASSERT_TRUE(id);
    // Waiting for each answer before the next request fixes the order of the log, so entries 2 to
    // 4 can be matched to cameras 17, 18 and 19.
    await([&](REST::Callback cb) { rest_.getCameraDetails(static_cast<uint32_t>(*id), target_, cb); });
  }
  auto log = service_.requests();
  // One login, one list and three settings requests.
  ASSERT_EQ(5u, log.size());
  EXPECT_EQ("POST", log[0].method);
  EXPECT_EQ("/app/kv/user/authenticate", log[0].path);
  EXPECT_EQ(std::optional<bool>(true), platform::Value::parse(log[0].body)->getBool("rememberMe"));
  EXPECT_FALSE(log[0].hasCookie("JSESSIONID"));
  EXPECT_EQ("/app/kv/ld", log[1].target);
  EXPECT_EQ("SESSION-FRESH", log[1].cookie("JSESSIONID"));
  EXPECT_EQ(200, log[1].status);
  const char* const ids[] = {"17", "18", "19"};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(std::string("/app/kv/ld/") + ids[i] + "/settings?appleDeviceId=0aff10", log[2 + i].target);
    EXPECT_EQ("SESSION-FRESH", log[2 + i].cookie("JSESSIONID"));
    EXPECT_EQ(200, log[2 + i].status);
  }
}

TEST_F(CameraRestTest, SettingsPathWithoutATokenEndsInTheEmptyParameter) {
  // Assigning the member is enough, because the client asks for the token through its lambda when
  // it builds the path.
  token_ = REST::hexToken("");
  await([&](REST::Callback cb) { rest_.getCameraDetails(17, target_, cb); });
  auto log = service_.requestsTo("/kv/ld/17/settings");
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("/app/kv/ld/17/settings?appleDeviceId=", log[0].target);
}

TEST_F(CameraRestTest, AnyStatusWithJsonIsAResultAndEveryOtherReplyIsNone) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int cutBytes;
    bool result;
  };
  // The body decides, not the status: a 500 with {"status":"ERROR"} is a result, while a 200 with
  // HTML is none. The non-UTF-8 row is quoted like a JSON string, so its bytes are what rules it
  // out, and the cut row would be valid JSON if it arrived whole.
  const Case cases[] = {
      {"500 with JSON", 500, R"({"status":"ERROR"})", -1, true},
      {"404 with JSON", 404, R"([1,2])", -1, true},
      {"not JSON", 200, "<html>down</html>", -1, false},
      {"empty", 200, "", -1, false},
      {"not UTF-8", 200, "\"\xff\xfe\"", -1, false},
      {"cut short", 200, R"({"status":"OK","devices":[]})", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFault fault;
    fault.path = "/kv/ld";
    fault.status = c.status;
    fault.replaceBody = true;
    fault.body = c.body;
    fault.cutBytes = c.cutBytes;
    // Limited to one use, since the loop adds the next fault without clearing this one.
    fault.times = 1;
    ASSERT_TRUE(service_.addFault(fault));
    auto outcome = await([&](REST::Callback cb) { rest_.getCameras(target_, cb); });
    EXPECT_EQ(1, outcome->calls);
    // Has to stop the test on a mismatch, because the comparison below dereferences the result.
    ASSERT_EQ(c.result, outcome->result.has_value());
    if (c.result) {
      EXPECT_EQ(*platform::Value::parse(c.body), *outcome->result);
    }
  }
  // The connection closed without an answer.
  ServiceFault dropped;
  dropped.path = "/kv/ld";
  dropped.drop = true;
  ASSERT_TRUE(service_.addFault(dropped));
  EXPECT_FALSE(await([&](REST::Callback cb) { rest_.getCameras(target_, cb); })->result);
  // With the fault gone the same client gets a result again, so a dropped connection does not
  // leave it unusable.
  ASSERT_TRUE(service_.clearFaults());
  EXPECT_TRUE(await([&](REST::Callback cb) { rest_.getCameras(target_, cb); })->result);
  // Nobody listening: a transport failure.
  const int port = service_.port();
  // The port was read before the stop, so the new client aims at the address where the service has
  // just ceased to listen.
  service_.stop();
  REST gone([port] { return "http://127.0.0.1:" + std::to_string(port) + "/app"; }, [] { return ""; });
  auto outcome = await([&](REST::Callback cb) { gone.getCameras(target_, cb); });
  EXPECT_FALSE(outcome->result);
}

TEST_F(CameraRestTest, TheParameterComesBackAndAGoneTargetHearsNothing) {
  // Passed as a std::string on purpose: a bare literal would be stored in the std::any as const
  // char*, and the any_cast below would throw.
  auto outcome = await([&](REST::Callback cb) { rest_.removeEvent("502", target_, cb, std::string("event 502")); });
  ASSERT_TRUE(outcome->result);
  EXPECT_EQ("event 502", std::any_cast<std::string>(outcome->param));

  // The callback lives as long as its exchange: once it is freed, the reply
  // has been handled.
  int calls = 0;
  auto shortLived = std::make_shared<int>(0);
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> exchangeHeld = marker;
  // The callback holds a reference to marker. Once the test drops its own, exchangeHeld expires
  // exactly when the callback is destroyed, which gives the test something to wait for although no
  // call is expected.
  rest_.getRecordingStatus(shortLived, [&calls, marker](const REST::Reply&, const std::any&) { ++calls; });
  marker.reset();
  // Releases the test's only reference to the target before the loop runs. A client that kept the
  // target alive would deliver the reply and raise calls to 1.
  shortLived.reset();
  ASSERT_TRUE(loop_->runUntil([&] { return exchangeHeld.expired(); }, kPatienceSeconds));
  // Shows that the request did reach the service, so the silence is not explained by a request
  // that was never sent.
  ASSERT_TRUE(service_.waitForRequests("/kv/ld/status", 1));
  EXPECT_EQ(0, calls);
}

// Headers are not in the service's log: a scripted peer shows the whole
// request.
TEST(CameraRestWireTest, EveryRequestCarriesTheJsonContentTypeAndOnlyPostAndPutABody) {
  auto loop = platform::MainLoop::create();
  testsupport::ScriptedServer server({testsupport::makeReply(
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", testsupport::ScriptedReply::After::kClose)});
  ASSERT_TRUE(server.start());
  REST rest([&] { return "http://127.0.0.1:" + std::to_string(server.port()) + "/app"; }, [] { return "ab"; });
  auto target = std::make_shared<int>(0);
  int done = 0;
  // Counts callbacks whether or not they bring a result; the assertions are made on the requests
  // the server recorded.
  auto count = [&done](const REST::Reply&, const std::any&) { ++done; };
  platform::Value body = platform::Value::object();
  body.set("k", "v");
  // GET and DELETE are handed the same body as the others, so its absence on the wire is the
  // client's doing. The requests are sent without waiting in between, and the loop below judges
  // each by its own method, so their order does not matter.
  rest.send("/kv/ld", "GET", body, target, count);
  rest.send("/kv/event/1", "DELETE", body, target, count);
  rest.send("/kv/user/check", "POST", body, target, count);
  rest.saveCameraDetails(body, 3, target, count);
  ASSERT_TRUE(loop->runUntil([&] { return done == 4; }, kPatienceSeconds));
  std::vector<std::string> requests = server.requests();
  ASSERT_EQ(4u, requests.size());
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    // The search is case-sensitive, so the header name has to be in lower case on the wire.
    EXPECT_NE(std::string::npos, r.find("\r\ncontent-type: application/json\r\n"));
    const bool carries = r.compare(0, 4, "POST") == 0 || r.compare(0, 3, "PUT") == 0;
    // The body is nine characters long. The size check comes first because size() - 9 would wrap
    // around on a shorter text and compare() would throw.
    const bool hasBody = r.size() >= 9 && r.compare(r.size() - 9, 9, R"({"k":"v"})") == 0;
    EXPECT_EQ(carries, hasBody) << "body only for POST and PUT";
  }
  platform::NetworkThread::stopShared();
}

}  // namespace
