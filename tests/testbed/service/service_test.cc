// Drives testbed-service with raw HTTP requests from plain sockets (every
// byte of the request under the test's control) through the ServiceServer
// fixture: the account it answers, sessions, cookie parsing, the request log,
// faults and account edits.
#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_probe.h"
#include "support/service_server.h"

namespace {

using testsupport::ServiceFault;
using testsupport::ServiceRequest;
using testsupport::ServiceServer;

// This is the complete Cookie header value, name included, because exchange puts it unchanged
// after "Cookie: ". ServiceTest::get sends it unless a test passes another cookie.
const std::string kSession = "JSESSIONID=SESSION-OWNER";

// Status stays -1 when no complete HTTP/1.1 header came back, so a broken exchange cannot pass for
// a real status. The headers hold the status line too, but not the blank line that ends them, so
// the last header has no CRLF after it.
struct Reply {
  int status = -1;
  std::string headers;
  std::string body;
  bool closed = false;
  Json::Value json;
  bool isJson = false;
};

// Sends one request on a connection of its own and reads until the peer closes, which is why it
// asks for "Connection: close". Content-Length is computed from the body and sent even when that
// is 0. A body that is not JSON is no failure here: the caller sees isJson false and can still
// compare the raw text.
Reply exchange(int port, const std::string& method, const std::string& target,
               const std::string& cookie, const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // An empty cookie leaves the header out altogether, which is how tests make a request without a
  // session.
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  Reply r;
  std::string raw = testsupport::exchangeUntilClose(port, request, &r.closed);
  size_t end = raw.find("\r\n\r\n");
  // The compared prefix is 9 characters long, so the status digits start at offset 9, where atoi
  // below stops at the space after them. On this early return closed is already set and the other
  // fields keep their defaults.
  if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  r.status = atoi(raw.c_str() + 9);
  r.headers = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The null last argument drops the parser's error text; callers print the body instead when they
  // expected JSON.
  r.isJson = reader->parse(r.body.data(), r.body.data() + r.body.size(), &r.json, nullptr);
  return r;
}

class ServiceTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts its own service on the
  // "basic" scenario, and account edits, faults and log entries do not carry over. The service's
  // output is printed if it fails to start.
  void SetUp() override {
    ASSERT_TRUE(service.startWithFile(ServiceServer::scenarioFile("basic"))) << service.output();
  }
  Reply get(const std::string& target, const std::string& cookie = kSession) {
    return exchange(service.port(), "GET", target, cookie);
  }
  ServiceServer service;
};

// Collects the ids as a set, so comparisons ignore order and duplicates. A reply without "devices"
// gives an empty set, since JsonCpp reads a missing member of a const value as null. The ids must
// be numbers: asUInt throws on a string, so tests whose scenario has string ids read them with
// asString instead.
std::set<uint32_t> deviceIds(const Json::Value& reply) {
  std::set<uint32_t> ids;
  for (const Json::Value& d : reply["devices"]) ids.insert(d["lanDeviceId"].asUInt());
  return ids;
}

TEST_F(ServiceTest, DeviceListFollowsTheClassFilterAndCarriesGatewaysAndIceParameters) {
  struct Case {
    std::string target;
    std::set<uint32_t> ids;
  };
  // The two classes split the account without overlap: six nas and four camera devices make up the
  // ten of the unfiltered list. An unknown class is no error but gives a successful reply with an
  // empty list.
  const Case cases[] = {
      {"/app/kv/ld?class=nas", {10, 30, 40, 60, 71, 80}},
      {"/app/kv/ld?class=camera", {11, 20, 50, 70}},  // 20 has no deviceDesc
      {"/app/kv/ld", {10, 11, 20, 30, 40, 50, 60, 70, 71, 80}},
      {"/app/kv/ld?class=toaster", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = get(c.target);
    ASSERT_EQ(200, r.status);
    ASSERT_TRUE(r.isJson) << r.body;
    EXPECT_EQ("SUCCESS", r.json["status"].asString());
    EXPECT_EQ(c.ids, deviceIds(r.json));
    const Json::Value& params = r.json["iceParameters"]["params"];
    EXPECT_EQ("127.0.0.1", params["stunAddress"].asString());
    EXPECT_EQ(3479, params["turnPort"].asInt());
    EXPECT_EQ(1444, params["relayPortTLS"].asInt());
    for (const Json::Value& d : r.json["devices"]) {
      // Members starting with an underscore, such as the "_gateway" link in the scenarios below,
      // belong to the service and must not reach the client.
      for (const std::string& name : d.getMemberNames()) EXPECT_NE('_', name[0]) << name;
      ASSERT_TRUE(d["gatewayClient"].isObject());
      // The scenario numbers its devices after their gateways, so integer division gives the
      // expected one: device 71 must carry gateway 7, device 80 gateway 8.
      EXPECT_EQ(d["lanDeviceId"].asUInt() / 10, d["gatewayClient"]["gatewayClientId"].asUInt());
    }
  }
  Reply all = get("/app/kv/ld");
  // The positions rely on the list order 10, 11, 20, 30, 40, 50, 60, 70, 71, 80: index 3 is device
  // 30 on gateway 3, and index 8 is device 71. Adding a device to the middle of the scenario
  // shifts them.
  const Json::Value& g3 = all.json["devices"][3]["gatewayClient"];
  EXPECT_EQ("gw3.home.example", g3["localIpAddressDns"].asString());
  EXPECT_EQ("3.0", g3["version"].asString());
  EXPECT_FALSE(all.json["devices"][8]["gatewayClient"].isMember("mac"));  // gateway 7
}

TEST_F(ServiceTest, OneGatewayClientAndTheCheckPath) {
  Reply r = get("/app/kv/gc/5");
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("SUCCESS", r.json["status"].asString());
  EXPECT_EQ("10.1", r.json["gatewayClient"]["version"].asString());
  // A field the gateway does not have is left out of the reply rather than sent as null.
  EXPECT_FALSE(r.json["gatewayClient"].isMember("upnpPort"));
  // An unknown id and one that is no number are answered alike.
  EXPECT_EQ(404, get("/app/kv/gc/99").status);
  EXPECT_EQ(404, get("/app/kv/gc/abc").status);
  EXPECT_EQ(200, get("/app/", "").status);  // the reachability check needs no session
  EXPECT_EQ(404, get("/app/no/such/path").status);
  EXPECT_EQ(404, get("/other").status);
}

TEST_F(ServiceTest, SessionComesFromTheJsessionidCookieInEitherSeparatorStyle) {
  struct Case {
    std::string cookie;
    int status;
  };
  // Name and value must both match whole: an extra letter at the end of the value or at the front
  // of the name is refused. The separator may be a comma or a semicolon, with or without a space
  // after it.
  const Case cases[] = {
      {"", 401},
      {"JSESSIONID=WRONG", 401},
      {"JSESSIONID=SESSION-OWNERX", 401},
      {"XJSESSIONID=SESSION-OWNER", 401},
      {"JSESSIONID=SESSION-OWNER", 200},
      {"SERVICE=s, JSESSIONID=SESSION-OWNER, GC_ID=4", 200},
      {"SERVICE=s; JSESSIONID=SESSION-OWNER;GC_ID=4", 200},
      {"JSESSIONID=LATER", 200},
  };
  // The session has to be added before the loop, or the last row would get 401. The rows with the
  // owner's session show that adding one does not end those already there.
  ASSERT_TRUE(service.addSession("LATER"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    EXPECT_EQ(c.status, get("/app/kv/ld?class=nas", c.cookie).status);
  }
}

TEST_F(ServiceTest, LogHoldsEachRequestAsSentWithItsCookiesBodyAndStatus) {
  get("/app/kv/ld/connectivityerror/10/no%20route/x", "SERVICE=a=b, JSESSIONID=SESSION-OWNER; GC_ID=4");
  // The tab, newline, "=" and "%" in the body must come back from the log unchanged, so they would
  // expose a log that escapes or splits bodies wrongly.
  exchange(service.port(), "POST", "/app/kv/ld/unshare?lanDeviceId=10&email=guest@example.org",
           kSession, "tab\there\nline=%");
  get("/app/kv/gc/1", "");
  std::vector<ServiceRequest> log = service.requests();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("GET", log[0].method);
  EXPECT_EQ("/app/kv/ld/connectivityerror/10/no%20route/x", log[0].path);
  EXPECT_EQ("SERVICE=a=b, JSESSIONID=SESSION-OWNER; GC_ID=4", log[0].cookieHeader);
  // A cookie is split at its first "=", so "SERVICE=a=b" gives the name SERVICE and the value
  // "a=b". The order of the header is kept, and comma and semicolon may be mixed in one header.
  std::vector<std::pair<std::string, std::string>> cookies = {
      {"SERVICE", "a=b"}, {"JSESSIONID", "SESSION-OWNER"}, {"GC_ID", "4"}};
  EXPECT_EQ(cookies, log[0].cookies);
  EXPECT_EQ(200, log[0].status);
  EXPECT_EQ("POST", log[1].method);
  EXPECT_EQ("guest@example.org", log[1].queryParam("email"));
  EXPECT_EQ("10", log[1].queryParam("lanDeviceId"));
  EXPECT_EQ("tab\there\nline=%", log[1].body);
  // The request without a session was refused, yet it is logged with the status it got.
  EXPECT_EQ(401, log[2].status);
  EXPECT_FALSE(log[2].hasCookie("JSESSIONID"));
  // Both device requests count, the GET and the POST, while the gateway request does not. The path
  // is given without the leading "/app".
  EXPECT_EQ(2u, service.requestsTo("/kv/ld/").size());
  ASSERT_TRUE(service.clearLog());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceTest, FaultsChangeStatusBodyOrCutTheAnswerForMatchingRequestsOnly) {
  // Path and method must both match before a fault acts. The DELETE has the right path but the
  // wrong method and the list request has the wrong path, so neither uses up the single time; the
  // first GET of gateway 1 does.
  ServiceFault error;
  error.path = "/kv/gc/";
  error.method = "GET";
  error.status = 500;
  error.times = 1;
  ASSERT_TRUE(service.addFault(error));
  EXPECT_EQ(200, exchange(service.port(), "DELETE", "/app/kv/gc/8", kSession).status);
  EXPECT_EQ(200, get("/app/kv/ld").status);
  EXPECT_EQ(500, get("/app/kv/gc/1").status);
  EXPECT_EQ(200, get("/app/kv/gc/1").status);  // used up

  // With no status set the answer keeps its own 200, so this is the case of a successful status
  // with an unusable body.
  ServiceFault junk;
  junk.path = "/kv/ld";
  junk.replaceBody = true;
  junk.body = "<html>not json";
  junk.contentType = "text/html";
  ASSERT_TRUE(service.addFault(junk));
  Reply r = get("/app/kv/ld?class=nas");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("<html>not json", r.body);
  EXPECT_NE(std::string::npos, r.headers.find("Content-Type: text/html"));

  // Sends 10 bytes of the body and then closes, while Content-Length still announces the full
  // length. The client can tell the cut from a short answer by that difference alone.
  ServiceFault cut;
  cut.path = "/kv/gc/1";
  cut.cutBytes = 10;
  ASSERT_TRUE(service.addFault(cut));
  // Gateway 2 is outside the fault's path and serves as the yardstick. That works because its
  // answer is as long as gateway 1's, which the last check of this test confirms; a scenario edit
  // that changes either length breaks both checks.
  Reply whole = get("/app/kv/gc/2");
  Reply part = get("/app/kv/gc/1");
  EXPECT_TRUE(part.closed);
  EXPECT_EQ(10u, part.body.size());
  EXPECT_NE(std::string::npos, part.headers.find("Content-Length: " + std::to_string(whole.body.size())));
  // The log keeps the status that the fault produced. Index 2 is the first GET of gateway 1, after
  // the DELETE and the list request; the addFault calls do not appear in the log.
  EXPECT_EQ(500, service.requests()[2].status);

  // With the faults gone the list is JSON again and gateway 1 comes at full length.
  ASSERT_TRUE(service.clearFaults());
  EXPECT_TRUE(get("/app/kv/ld?class=nas").isJson);
  EXPECT_EQ(whole.body.size(), get("/app/kv/gc/1").body.size());
}

TEST_F(ServiceTest, SetCookieKnobAddsTheHeaderToMatchingAnswersOnly) {
  ServiceFault pref;
  // A fault that sets just a cookie leaves status and body alone, so the marked reply below is
  // still a 200 with JSON.
  pref.path = "/kv/ld";
  pref.times = 1;
  pref.setCookie = {"PREF", "blue", "127.0.0.1", "/app/kv", 30};
  ASSERT_TRUE(service.addFault(pref));
  // This request does not match the path and so must not use up the single time either.
  EXPECT_EQ(std::string::npos, get("/app/kv/gc/1").headers.find("Set-Cookie"));
  Reply marked = get("/app/kv/ld?class=nas");
  EXPECT_EQ(200, marked.status);
  EXPECT_TRUE(marked.isJson);
  // The line breaks on both sides pin the whole header line, so an extra attribute would fail the
  // check. As exchange cuts the last CRLF off, another header has to follow this one.
  EXPECT_NE(std::string::npos,
            marked.headers.find("\r\nSet-Cookie: PREF=blue; Domain=127.0.0.1; Path=/app/kv; Max-Age=30\r\n"))
      << marked.headers;
  EXPECT_EQ(std::string::npos, get("/app/kv/ld?class=nas").headers.find("Set-Cookie"));  // used up

  // Attributes left out are not sent; the header rides on a faulted status too.
  ServiceFault bare;
  // No path is set, and the fault still acts on the gateway request below. The cookie has no value
  // either, which gives "x=" with nothing after it.
  bare.status = 503;
  bare.setCookie.name = "x";
  ASSERT_TRUE(service.addFault(bare));
  Reply refused = get("/app/kv/gc/1");
  EXPECT_EQ(503, refused.status);
  EXPECT_NE(std::string::npos, refused.headers.find("\r\nSet-Cookie: x=\r\n")) << refused.headers;

  // In order: no name, an empty name, an age given as a string instead of a number, and a cookie
  // given as a string instead of an object. Each must be refused when the fault is added, not when
  // it would act.
  for (const char* bad : {"{\"setCookie\":{\"value\":\"v\"}}", "{\"setCookie\":{\"name\":\"\"}}",
                          "{\"setCookie\":{\"name\":\"a\",\"maxAge\":\"30\"}}", "{\"setCookie\":\"a=b\"}"}) {
    EXPECT_EQ(400, service.control("POST", "/fault", bad)) << bad;
  }
}

TEST_F(ServiceTest, DelayedAnswerDoesNotHoldUpOtherRequests) {
  ServiceFault slow;
  slow.path = "/";
  slow.delayMs = 1500;
  ASSERT_TRUE(service.addFault(slow));
  // The clock starts before the client thread does, so the measured time covers the whole delay
  // and the lower bound cannot fail through a late start.
  auto start = std::chrono::steady_clock::now();
  Reply late;
  std::thread client([&] { late = get("/app/"); });
  // Without this wait the control call could reach the service before the delayed request and
  // would show nothing about serving during the delay.
  ASSERT_TRUE(service.waitForRequests("/", 1));
  EXPECT_EQ(200, service.control("GET", "/log", ""));  // the loop still serves meanwhile
  // The thread writes late, so it may be read only after the join.
  client.join();
  EXPECT_EQ(200, late.status);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(ServiceTest, AccountEditsShowInTheNextAnswers) {
  // A null in a patch removes the member, while other values replace what was there.
  ASSERT_TRUE(service.patchGateway(1, R"({"status":"OFFLINE","localIpAddress":null})"));
  Reply g = get("/app/kv/gc/1");
  EXPECT_EQ("OFFLINE", g.json["gatewayClient"]["status"].asString());
  EXPECT_FALSE(g.json["gatewayClient"].isMember("localIpAddress"));

  // The changed class takes device 40 out of the nas filter, but it stays in the full list, where
  // index 4 is still its place.
  ASSERT_TRUE(service.patchDevice(40, R"({"port":-1,"deviceDesc":{"classDevice":"toaster"}})"));
  Reply all = get("/app/kv/ld");
  EXPECT_EQ(-1, all.json["devices"][4]["port"].asInt());
  EXPECT_EQ(std::set<uint32_t>({10, 30, 60, 71, 80}), deviceIds(get("/app/kv/ld?class=nas").json));

  // Moving changes a gateway's id and keeps the rest: device 20, second among the cameras, follows
  // to 102 with the same mac, and the old id is unknown from then on.
  ASSERT_TRUE(service.moveGateway(2, 102));
  Reply moved = get("/app/kv/ld?class=camera");
  EXPECT_EQ(102u, moved.json["devices"][1]["gatewayClient"]["gatewayClientId"].asUInt());
  EXPECT_EQ("02:00:00:00:00:02", moved.json["devices"][1]["gatewayClient"]["mac"].asString());
  EXPECT_EQ(404, get("/app/kv/gc/2").status);

  // Refused edits, in order: a move onto an id in use, an unknown gateway, a patch that is an
  // array instead of an object, and a scenario whose devices are an object instead of an array.
  EXPECT_FALSE(service.moveGateway(3, 102));  // id taken
  EXPECT_FALSE(service.patchGateway(99, "{}"));
  EXPECT_FALSE(service.patchDevice(10, "[1]"));
  EXPECT_FALSE(service.setScenario(R"({"devices":{}})"));
  EXPECT_EQ(200, get("/app/kv/gc/3").status);  // refused edits changed nothing

  // Replaces the whole account at run time. The ids are strings here, and "_gateway" as the number
  // 9 must still find the gateway "9"; the reply keeps the ids as strings. A device whose
  // description is null is listed under the class "generic".
  ASSERT_TRUE(service.setScenario(R"({"account":{"sessions":["S2"]},
      "gateways":[{"gatewayClientId":"9","status":"CONNECTED"}],
      "devices":[{"_gateway":9,"lanDeviceId":"90","deviceDesc":null}]})"));
  Reply fresh = get("/app/kv/ld?class=generic", "JSESSIONID=S2");
  ASSERT_EQ(1u, fresh.json["devices"].size());
  EXPECT_EQ("90", fresh.json["devices"][0]["lanDeviceId"].asString());
  EXPECT_EQ("9", fresh.json["devices"][0]["gatewayClient"]["gatewayClientId"].asString());
  EXPECT_EQ(401, get("/app/kv/ld").status);  // the old session went with the old account
}

TEST_F(ServiceTest, AccountOperationsAnswerByTheirOutcome) {
  struct Case {
    std::string method, target, status;
  };
  // The rows share one account and depend on their order. The successful unshare makes the same
  // request fail as not shared the next time, and the second DELETE of gateway 3 fails because the
  // first removed it. The HTTP status is 200 throughout; the outcome is in the JSON status.
  const Case cases[] = {
      {"GET", "/app/kv/ld/activate?code=NAS-0001", "SUCCESS"},
      {"GET", "/app/kv/ld/activate?code=WRONG", "INCORRECTCODE"},
      {"GET", "/app/kv/ld/activate", "ERROR"},
      {"POST", "/app/kv/ld/unshare?email=guest@example.org", "FAILED_DEVICEIDUNDEFINED"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=10", "FAILED_EMAILUNDEFINED"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=99&email=guest@example.org", "FAILED_DEVICENOTFOUND"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=11&email=guest@example.org", "FAILED_DEVICENOTSHARED"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=10&email=other@example.org", "FAILED_EMAILPROBLEM"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=10&email=guest@example.org", "SUCCESS"},
      {"POST", "/app/kv/ld/unshare?lanDeviceId=10&email=guest@example.org", "FAILED_DEVICENOTSHARED"},
      {"DELETE", "/app/kv/gc/3", "OK"},
      {"DELETE", "/app/kv/gc/3", "FAILED"},
      {"GET", "/app/kv/gc/4/icestatus?status=true&icetype=RELAY", "SUCCESS"},
      {"GET", "/app/gc/showactivationcode", "SUCCESS"},
      {"GET", "/app/kv/ld/connectivityerror/99/x", "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = exchange(service.port(), c.method, c.target, kSession);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.status, r.json["status"].asString());
  }
  // The escaped code stands for "CAM 7/x", so the space and the slash have to survive the way
  // through the query.
  Reply manual = get("/app/kv/ld/activate?code=CAM%207%2Fx");
  EXPECT_EQ("MANUAL", manual.json["cameraActivationStatus"].asString());
  EXPECT_EQ(404, get("/app/kv/gc/3").status);
  EXPECT_EQ(0u, deviceIds(get("/app/kv/ld").json).count(30));  // went with its gateway
  // Unlike the unknown device 99 above, a known one is returned in the reply together with its
  // gateway.
  Reply error = get("/app/kv/ld/connectivityerror/50/no%20answer");
  EXPECT_EQ("SUCCESS", error.json["status"].asString());
  EXPECT_EQ(50u, error.json["device"]["lanDeviceId"].asUInt());
  EXPECT_EQ(5u, error.json["device"]["gatewayClient"]["gatewayClientId"].asUInt());
  // The path exists but takes another method, so the answer is 405 and not 404.
  EXPECT_EQ(405, get("/app/kv/ld/unshare?lanDeviceId=10&email=a").status);
}

// The miniature of a device: a JPEG of its own for each known device, with
// the session only.
TEST_F(ServiceTest, CameraMiniatureIsAJpegPerDevice) {
  struct Case {
    const char* target;
    const char* cookie;
    int status;
  };
  // A missing device id is answered like an unknown one. The stored cookie pointers stay valid
  // because kSession lives as long as the program.
  const Case cases[] = {
      {"/app/camera/snapshot?lanDeviceId=10&resolution=320x240", kSession.c_str(), 200},
      {"/app/camera/snapshot?lanDeviceId=11&resolution=320x240", kSession.c_str(), 200},
      {"/app/camera/snapshot?lanDeviceId=10&resolution=320x240", "", 401},
      {"/app/camera/snapshot?lanDeviceId=99&resolution=320x240", kSession.c_str(), 404},
      {"/app/camera/snapshot?resolution=320x240", kSession.c_str(), 404},
  };
  std::set<std::string> pictures;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = get(c.target, c.cookie);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) continue;
    EXPECT_NE(r.headers.find("Content-Type: image/jpeg"), std::string::npos) << r.headers;
    // The length check comes first because substr below would throw on a body shorter than two
    // bytes. Four bytes are the least that hold the start and end markers of a JPEG without
    // overlap.
    ASSERT_GE(r.body.size(), 4u);
    EXPECT_EQ(r.body.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(r.body.substr(r.body.size() - 2), "\xFF\xD9");
    pictures.insert(r.body);
  }
  // Two rows answer 200, so two entries in the set mean that the pictures differ. One picture
  // served for both devices would leave a single entry.
  EXPECT_EQ(pictures.size(), 2u);
}

TEST_F(ServiceTest, HostileInputIsRefusedWithoutHarm) {
  bool closed = false;
  // What comes back for this and for the 200000-byte cookie is not checked; what counts is that
  // the service still answers the requests below and is running at the end.
  testsupport::exchangeUntilClose(service.port(), "\x01\x02 garbage\r\n\r\n", &closed);
  testsupport::exchangeUntilClose(
      service.port(), "GET /app/kv/ld HTTP/1.1\r\nCookie: " + std::string(200000, 'a') + "\r\n\r\n",
      &closed);
  EXPECT_EQ(400, service.control("POST", "/fault", "{\"status\":\"500\"}"));
  EXPECT_EQ(400, service.control("POST", "/fault", "not json"));
  // The new id is missing here, and in the next call the id is above 4294967295, the largest
  // 32-bit value. Both must end as 404 instead of reaching some gateway through a converted
  // number.
  EXPECT_EQ(404, service.control("POST", "/gateway/1/move/", ""));
  EXPECT_EQ(404, service.control("POST", "/gateway/99999999999", "{}"));
  // The name JSESSIONID appears without "=" or value among empty parts, which must not count as a
  // session. In the next request the broken escapes "%zz" and "%2" do not stop the path from being
  // answered.
  EXPECT_EQ(401, get("/app/kv/ld", "JSESSIONID, ; =, ,;;=x").status);
  EXPECT_EQ(200, get("/app/kv/ld/connectivityerror/10/%zz%2").status);
  EXPECT_TRUE(service.running());
}

// Beside "/app" the site answers the version file (any "v", the path as the
// application writes it or resolved), the terms page in the asked
// language and the licences page, without a session, logged like every
// other request.
TEST_F(ServiceTest, SiteAnswersTheVersionFileAndTheTermsPage) {
  struct Case {
    std::string target;
    int status;
    std::string contentType;
    std::string holds;  // in the body
  };
  // The "%3Cb%3E" row checks that the language is decoded and then escaped for HTML, so that it
  // cannot add markup to the page. An empty holds matches any body, so the 404 row checks just
  // status and type.
  const Case cases[] = {
      {"/files/StelvaneVersion.json?v=1765670400", 200, "application/json", "\"version\":\"1.9.14\""},
      {"/app/../files/StelvaneVersion.json?v=1765670401", 200, "application/json", "\"version\":\"1.9.14\""},
      {"/terms-and-conditions?mode=raw&lang=en", 200, "text/html", "lang=en"},
      {"/terms-and-conditions?mode=raw&lang=fr", 200, "text/html", "lang=fr"},
      {"/terms-and-conditions?mode=raw&lang=%3Cb%3E", 200, "text/html", "lang=&lt;b&gt;"},
      {"/files/Other.json", 404, "text/plain", ""},
      {"/licences", 200, "text/html", "<title>Licences</title>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = get(c.target, "");
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.headers.find("Content-Type: " + c.contentType)) << r.headers;
    EXPECT_NE(std::string::npos, r.body.find(c.holds)) << r.body;
  }
  Reply version = get("/files/StelvaneVersion.json?v=1", "");
  ASSERT_TRUE(version.isJson);
  EXPECT_EQ("https://example.org/ios", version.json["mobile"]["ios"]["url"].asString());
  // Row 3 is the French page. It must not mention English as well, or the lang checks in the table
  // would prove nothing.
  EXPECT_EQ(std::string::npos, get(cases[3].target, "").body.find("lang=en"));
  std::vector<ServiceRequest> log = service.requests();
  // Seven rows, the version request and the repeated French page make nine entries.
  ASSERT_EQ(9u, log.size());
  // The log keeps the path as it was sent, with ".." unresolved, and the query apart from it.
  EXPECT_EQ("/app/../files/StelvaneVersion.json", log[1].path);
  EXPECT_EQ("1765670401", log[1].queryParam("v"));
  EXPECT_EQ(404, log[5].status);
  EXPECT_EQ("/files/StelvaneVersion.json", log[0].path);
  EXPECT_EQ("1765670400", log[0].queryParam("v"));
}

// Faults name the site's paths relative to the base; each one acts once.
TEST_F(ServiceTest, FaultsReachTheVersionFile) {
  ServiceFault missing;
  missing.status = 404;
  ServiceFault notJson;
  notJson.replaceBody = true;
  notJson.body = "<html>maintenance</html>";
  notJson.contentType = "text/html";
  ServiceFault cut;
  cut.cutBytes = 5;
  struct Case {
    const char* name;
    ServiceFault fault;
    int status;
    bool isJson;
    bool closedEarly;
  };
  // The 404 fault changes the status alone, so the body still parses as JSON. The cut leaves
  // status 200 with a body that no longer parses.
  const Case cases[] = {{"404", missing, 404, true, false},
                        {"not JSON", notJson, 200, false, false},
                        {"cut", cut, 200, false, true}};
  // This fault stays in place for the whole test and must not touch the version file, which the
  // 200 of the undisturbed answer below confirms.
  ServiceFault elsewhere;
  elsewhere.path = "/kv/";
  elsewhere.status = 500;
  ASSERT_TRUE(service.addFault(elsewhere));
  const Reply whole = get("/files/StelvaneVersion.json?v=7", "");
  ASSERT_EQ(200, whole.status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFault f = c.fault;
    // Put after the base "/app" this gives "/app/../files/", the start of the target requested
    // below.
    f.path = "/../files/";
    f.method = "GET";
    f.times = 1;
    ASSERT_TRUE(service.addFault(f));
    Reply r = get("/app/../files/StelvaneVersion.json?v=8", "");
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.isJson, r.isJson) << r.body;
    if (c.closedEarly) {
      EXPECT_EQ(5u, r.body.size());
      EXPECT_NE(std::string::npos, r.headers.find("Content-Length: " + std::to_string(whole.body.size())));
    }
    EXPECT_EQ(whole.body, get("/files/StelvaneVersion.json?v=9", "").body);  // used up
    // The last entry is the follow-up request just made, so the faulted one is the second from the
    // end.
    EXPECT_EQ(c.status, service.requests().end()[-2].status);
  }
}

// Leaving a device shared with the account's own user takes it off the
// account's list; ending another user's share keeps it listed.
TEST_F(ServiceTest, LeavingASharedDeviceTakesItOffTheListOnlyForTheAccountsUser) {
  struct Case {
    const char* email;
    bool listedAfter;
  };
  const Case cases[] = {{"user@example.org", false}, {"guest@example.org", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // The scenario is set again for each row because the unshare changes it: the second row needs
    // device 7 back in the list and shared with both users.
    ASSERT_TRUE(service.setScenario(R"({"account":{"email":"user@example.org","sessions":["S"]},
        "devices":[{"lanDeviceId":7,"shared":true,"_sharedWith":["user@example.org","guest@example.org"]},
                   {"lanDeviceId":8}]})"));
    Reply r = exchange(service.port(), "POST", std::string("/app/kv/ld/unshare?lanDeviceId=7&email=") + c.email,
                       "JSESSIONID=S");
    EXPECT_EQ("SUCCESS", r.json["status"].asString());
    Reply list = get("/app/kv/ld", "JSESSIONID=S");
    // A vector, unlike deviceIds, also checks the order and would show a duplicate.
    std::vector<std::string> ids;
    for (const Json::Value& d : list.json["devices"]) ids.push_back(d["lanDeviceId"].asString());
    EXPECT_EQ(c.listedAfter ? (std::vector<std::string>{"7", "8"}) : (std::vector<std::string>{"8"}), ids);
  }
}

// A registration makes an account that logs in with the password as sent,
// into the scenario's session; the same e-mail cannot register twice.
TEST_F(ServiceTest, RegisteredAccountLogsInAndItsEmailIsTaken) {
  ASSERT_TRUE(service.setScenario(R"({"account":{"login":{"username":"owner@example.org","password":"p",
      "sessionId":"S-LOGIN"}},"devices":[{"lanDeviceId":5}]})"));
  // Sends no cookie, since registering and logging in come before there is a session.
  auto post = [&](const std::string& path, const Json::Value& body) {
    Json::StreamWriterBuilder writer;
    return exchange(service.port(), "POST", "/app/kv/user/" + path, "", Json::writeString(writer, body));
  };
  auto user = [](const std::string& email, const std::string& password) {
    Json::Value v;
    v["username"] = email;
    v["email"] = email;
    v["password"] = password;
    return v;
  };
  struct Step {
    std::string path, email, password, status;
  };
  // Each step builds on the state left by those before it. The password counts byte for byte, so
  // dropping its leading space fails, and the e-mail is case-sensitive at login. The refused
  // second registration must not replace the password, which the failed login with "other" shows.
  // The scenario's own login counts as taken too.
  const Step steps[] = {
      {"authenticate", "new@example.org", " Pass word\xc3\xa9", "FAILED"},
      {"register", "new@example.org", " Pass word\xc3\xa9", "OK"},
      {"authenticate", "new@example.org", " Pass word\xc3\xa9", "OK"},
      {"authenticate", "new@example.org", "Pass word\xc3\xa9", "FAILED"},
      {"authenticate", "NEW@example.org", " Pass word\xc3\xa9", "FAILED"},
      {"register", "new@example.org", "other", "FAILED_EMAILTAKEN"},
      {"authenticate", "new@example.org", "other", "FAILED"},
      {"register", "owner@example.org", "x", "FAILED_EMAILTAKEN"},
      {"register", "", "x", "FAILED_EMAILINVALID"},
      {"authenticate", "", "x", "FAILED"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.path + " " + s.email + " " + s.password);
    Reply r = post(s.path, user(s.email, s.password));
    ASSERT_TRUE(r.isJson) << r.body;
    EXPECT_EQ(s.status, r.json["status"].asString());
    // The session id must come with a successful login and with nothing else; a successful
    // registration alone does not log in.
    EXPECT_EQ(s.path == "authenticate" && s.status == "OK", r.json["sessionId"] == "S-LOGIN");
  }
  Reply list = get("/app/kv/ld", "JSESSIONID=S-LOGIN");
  EXPECT_EQ(std::set<uint32_t>({5}), deviceIds(list.json));
  // A new scenario also drops the accounts registered under the old one, so the login that worked
  // above fails.
  ASSERT_TRUE(service.setScenario(R"({"account":{"login":{"username":"owner@example.org"}}})"));
  EXPECT_EQ("FAILED", post("authenticate", user("new@example.org", " Pass word\xc3\xa9")).json["status"].asString());
}

// A code carrying a device lists it once used, and only once; the reply
// never shows the service's own members.
TEST_F(ServiceTest, ActivationCodeAddsItsDeviceToTheList) {
  EXPECT_EQ(0u, deviceIds(get("/app/kv/ld").json).count(81));
  // Codes are case-sensitive: the right code in lower case is refused, and the next line checks
  // that it added nothing.
  EXPECT_EQ("INCORRECTCODE", get("/app/kv/ld/activate?code=abcd-efgh-2345").json["status"].asString());
  EXPECT_EQ(0u, deviceIds(get("/app/kv/ld?class=nas").json).count(81));
  // The second use succeeds like the first, and the list must look the same after both.
  for (int use = 0; use < 2; use++) {
    SCOPED_TRACE(use);
    Reply r = get("/app/kv/ld/activate?code=ABCD-EFGH-2345");
    EXPECT_EQ("SUCCESS", r.json["status"].asString());
    EXPECT_EQ("OK", r.json["cameraActivationStatus"].asString());
    EXPECT_FALSE(r.json.isMember("_adds")) << r.body;
    Reply list = get("/app/kv/ld?class=nas");
    EXPECT_EQ(std::set<uint32_t>({10, 30, 40, 60, 71, 80, 81}), deviceIds(list.json));
    // The added device goes to the end, so it is the seventh of the nas list, at index 6, linked
    // to gateway 8.
    const Json::Value& added = list.json["devices"][6];
    EXPECT_EQ("New storage", added["name"].asString());
    EXPECT_EQ(8u, added["gatewayClient"]["gatewayClientId"].asUInt());
    EXPECT_FALSE(added.isMember("_gateway"));
  }
  // The other operations must know the added device as well, not just the list.
  EXPECT_EQ("SUCCESS", get("/app/kv/ld/connectivityerror/81/x").json["status"].asString());
}

}  // namespace
