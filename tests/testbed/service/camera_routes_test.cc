// The camera application's paths of testbed-service, spoken to over real
// HTTP: settings that a PUT replaces, the recording and light commands the
// status check reports, events with their pictures and clips, account
// messages and the maintenance notice of the login replies.
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/http_probe.h"
#include "support/peer_process.h"
#include "support/service_server.h"
#include "support/tree_paths.h"

namespace {

using testsupport::ServiceFault;
using testsupport::ServiceServer;

// cameraCall sends this cookie unless its caller passes another. An empty string leaves the Cookie
// header out, which is how the 401 case is made.
const std::string kCameraSession = "JSESSIONID=SESSION-CAMERAS";

// The defaults are what a caller sees when no complete HTTP/1.1 head came back: status stays -1,
// so a check for 200 or 404 fails as an ordinary mismatch.
struct CameraReply {
  int status = -1;
  std::string headers;
  std::string body;
  Json::Value json;
  bool isJson = false;
};

// The verdict of parse and its error text are dropped, so callers judge by the value alone;
// cameraCall takes a null one to mean the body was not JSON.
Json::Value parsedText(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

// Makes one connection for one request. The reply is whatever arrived before the close, so the
// request asks for "Connection: close"; the body is then the rest of the bytes, with
// Content-Length of the reply not consulted.
CameraReply cameraCall(int port, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::string& cookie = kCameraSession) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // The length is sent for an empty body too, as 0, so GET and DELETE take the same path as PUT
  // and POST.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  CameraReply r;
  bool closed = false;
  const std::string raw = testsupport::exchangeUntilClose(port, request, &closed);
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  // The prefix checked above is 9 characters long, so for "HTTP/1.1 404 Not Found" atoi starts at
  // "404" and stops at the space.
  r.status = atoi(raw.c_str() + 9);
  // This keeps the status line but not the final line break: a search for a header must not count
  // on "\r\n" after it, since it may be the last.
  r.headers = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  r.json = parsedText(r.body);
  // A body that is the literal null counts as not JSON as well.
  r.isJson = !r.json.isNull();
  return r;
}

// The first entry of that name wins. "(absent)" tells a missing parameter from one whose value is
// empty, and also comes back when the list itself is missing.
std::string paramOf(const Json::Value& settings, const std::string& name) {
  for (const Json::Value& p : settings["lanDeviceParams"])
    if (p["name"].asString() == name) return p["value"].asString();
  return "(absent)";
}

// GoogleTest builds a new fixture for each test, so each starts its own service from the "cameras"
// scenario, and settings put or events deleted in one test do not show in the next.
class CameraRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here keeps the test body from running against a service that did not start.
    ASSERT_TRUE(service.startWithFile(ServiceServer::scenarioFile("cameras"))) << service.output();
  }
  CameraReply call(const std::string& method, const std::string& target, const std::string& body = "") {
    return cameraCall(service.port(), method, target, body);
  }
  ServiceServer service;
};

TEST_F(CameraRoutesTest, SettingsPutReplacesWhatTheNextGetAnswers) {
  CameraReply first = call("GET", "/app/kv/ld/17/settings?appleDeviceId=0a1b");
  ASSERT_EQ(200, first.status);
  ASSERT_TRUE(first.isJson) << first.body;
  EXPECT_EQ("20", paramOf(first.json["settings"], "alarm_limit"));
  EXPECT_EQ("c@example.org", paramOf(first.json["settings"], "email_notification_2"));
  // A camera the scenario gives no settings has an empty parameter list.
  CameraReply none = call("GET", "/app/kv/ld/18/settings?appleDeviceId=");
  // Checked before the size, because a null value has size 0 too and would pass for an empty list.
  ASSERT_TRUE(none.json["settings"]["lanDeviceParams"].isArray());
  EXPECT_EQ(0u, none.json["settings"]["lanDeviceParams"].size());

  // This leaves out email_notification_2, which the first GET showed. If the service merged a PUT
  // into the old settings, the comparison below would find it still there.
  const std::string sent =
      R"({"name":"Porch","location":"Door","description":"","deleted":"false","configurationStatus":"OK",)"
      R"("lanDeviceParams":[{"name":"alarm_limit","value":"0"},{"name":"no_alarm_start_time_0","value":"08:00"}]})";
  EXPECT_EQ(200, call("PUT", "/app/kv/ld/17/settings?appleDeviceId=0a1b", sent).status);
  CameraReply after = call("GET", "/app/kv/ld/17/settings?appleDeviceId=0a1b");
  const Json::Value expected = parsedText(sent);
  // Json::Value compares by content, so the order of keys in the reply does not matter.
  EXPECT_EQ(expected, after.json["settings"]);

  // Refusals change nothing.
  EXPECT_EQ(400, call("PUT", "/app/kv/ld/17/settings?appleDeviceId=", "not json").status);
  // Well-formed JSON, but not an object: a different refusal from the text above that does not
  // parse.
  EXPECT_EQ(400, call("PUT", "/app/kv/ld/17/settings?appleDeviceId=", "[1]").status);
  EXPECT_EQ(expected, call("GET", "/app/kv/ld/17/settings").json["settings"]);
  EXPECT_EQ(404, call("GET", "/app/kv/ld/99/settings?appleDeviceId=").status);
  EXPECT_EQ(404, call("PUT", "/app/kv/ld/99/settings?appleDeviceId=", sent).status);
  EXPECT_EQ(401, cameraCall(service.port(), "GET", "/app/kv/ld/17/settings", "", "").status);

  // The log shows what was sent, query and body as they came.
  auto puts = service.requestsTo("/kv/ld/17/settings");
  // The list holds GETs as well, in order of arrival: index 0 is the first GET of camera 17 and
  // index 1 the PUT. A new request to that path placed before the PUT would shift the index.
  ASSERT_GE(puts.size(), 2u);
  EXPECT_EQ("PUT", puts[1].method);
  EXPECT_EQ("0a1b", puts[1].queryParam("appleDeviceId"));
  EXPECT_EQ(sent, puts[1].body);
}

TEST_F(CameraRoutesTest, RecordingAndLightCommandsShowInTheStatusCheck) {
  CameraReply before = call("GET", "/app/kv/ld/status");
  ASSERT_TRUE(before.isJson) << before.body;
  // Comparing with Json::Value(false) rather than calling asBool keeps false apart from null,
  // which here stands for unknown.
  EXPECT_EQ(Json::Value(false), before.json["17"]["recording"]);
  EXPECT_EQ(Json::Value(false), before.json["17"]["illumination"]);
  EXPECT_EQ(Json::Value(true), before.json["18"]["recording"]);
  EXPECT_TRUE(before.json["18"]["illumination"].isNull());  // no settings: unknown
  EXPECT_TRUE(before.json["19"]["recording"].isNull());

  struct Case {
    std::string target;
    std::string status;
  };
  // The order matters: the two FAILED commands for camera 17 follow its successful ones, so the
  // final check that it is still recording and lit also shows that refused commands changed
  // nothing.
  const Case cases[] = {
      {"/app/kv/ld/17/recording?isRecording=true", "SUCCESS"},
      {"/app/kv/ld/18/recording?isRecording=false", "SUCCESS"},
      {"/app/kv/ld/17/recording?isRecording=maybe", "FAILED"},
      {"/app/kv/ld/17/updateSingleSetting?paramName=illumination&paramValue=ON", "SUCCESS"},
      {"/app/kv/ld/18/updateSingleSetting?paramName=illumination&paramValue=OFF", "SUCCESS"},
      {"/app/kv/ld/17/updateSingleSetting?paramName=illumination", "FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CameraReply r = call("GET", c.target);
    // A refused command still answers 200, and its failure is told in the body; an unknown camera
    // gets a 404 instead.
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(c.status, r.json["status"].asString());
  }
  EXPECT_EQ(404, call("GET", "/app/kv/ld/99/recording?isRecording=true").status);

  CameraReply after = call("GET", "/app/kv/ld/status");
  EXPECT_EQ(Json::Value(true), after.json["17"]["recording"]);
  EXPECT_EQ(Json::Value(true), after.json["17"]["illumination"]);
  EXPECT_EQ(Json::Value(false), after.json["18"]["recording"]);
  // This was null before the commands: setting the light gave a camera without settings a known
  // state.
  EXPECT_EQ(Json::Value(false), after.json["18"]["illumination"]);
  // The light's setting is the one the settings answer.
  EXPECT_EQ("ON", paramOf(call("GET", "/app/kv/ld/17/settings").json["settings"], "illumination"));
}

TEST_F(CameraRoutesTest, EventsListGetDeleteAndTheirPictureAndClip) {
  CameraReply list = call("GET", "/app/kv/event");
  ASSERT_TRUE(list.json.isArray()) << list.body;
  ASSERT_EQ(2u, list.json.size());
  EXPECT_FALSE(list.json[0].isMember("_note"));
  EXPECT_EQ(204800, call("GET", "/app/kv/event/502").json["video_size"].asInt());

  CameraReply picture = call("GET", "/app/event/image?eventId=501");
  EXPECT_EQ(200, picture.status);
  EXPECT_NE(std::string::npos, picture.headers.find("Content-Type: image/jpeg"));
  // A JPEG starts with the bytes FF D8 and ends with FF D9. The search for the end marker must hit
  // the last two bytes, so a body of 100 bytes needs it at 98.
  EXPECT_EQ(0u, picture.body.find("\xFF\xD8"));
  // The picture carries its event's id in its bytes, which shows that the query chose it.
  EXPECT_NE(std::string::npos, picture.body.find("eventId=501"));
  EXPECT_EQ(picture.body.size() - 2, picture.body.rfind("\xFF\xD9"));

  CameraReply clip = call("GET", "/app/event/video?eventId=502");
  EXPECT_EQ(200, clip.status);
  EXPECT_NE(std::string::npos, clip.headers.find("Content-Type: video/mp4"));
  ASSERT_GT(clip.body.size(), 1000u);
  // An MP4 file opens with a four-byte box size followed by the box type, so "ftyp" sits at offset
  // 4. The size check above also keeps substr within the body.
  EXPECT_EQ("ftyp", clip.body.substr(4, 4));

  EXPECT_EQ(200, call("DELETE", "/app/kv/event/501").status);
  EXPECT_EQ(404, call("GET", "/app/kv/event/501").status);
  EXPECT_EQ(404, call("DELETE", "/app/kv/event/501").status);
  // Deleting the event takes its picture along, and the list drops from two entries to one.
  EXPECT_EQ(404, call("GET", "/app/event/image?eventId=501").status);
  EXPECT_EQ(1u, call("GET", "/app/kv/event").json.size());
}

TEST_F(CameraRoutesTest, MessagesCameraEntriesAndTheMaintenanceKnob) {
  CameraReply messages = call("GET", "/app/kv/messages?version=3.2.1&lang=en");
  ASSERT_TRUE(messages.json.isArray());
  EXPECT_EQ("Welcome", messages.json[0]["title"].asString());

  const Json::Value devices = call("GET", "/app/kv/ld").json["devices"];
  ASSERT_EQ(3u, devices.size());
  EXPECT_EQ("CONNECTED", devices[0]["gatewayClient"]["status"].asString());
  EXPECT_EQ("ON", devices[0]["product"]["features"]["PANTILT"].asString());
  EXPECT_EQ("friend@example.org", devices[1]["ownerEmail"].asString());
  EXPECT_EQ("OFFLINE", devices[2]["gatewayClient"]["status"].asString());

  const std::string good = R"({"username":"viewer@example.org","password":"lens-pass","rememberMe":true})";
  const std::string bad = R"({"username":"viewer@example.org","password":"wrong","rememberMe":false})";
  const std::string check = R"({"rememberMeCookie":"REMEMBER-1"})";
  // Has to run before the scenario is changed below, since it shows that the member is missing
  // while no notice is set.
  EXPECT_FALSE(call("POST", "/app/kv/user/authenticate", good).json.isMember("maintenance"));

  std::ifstream in(ServiceServer::scenarioFile("cameras"));
  std::ostringstream text;
  text << in.rdbuf();
  Json::Value root = parsedText(text.str());
  // Only the copy in memory changes, not the scenario file the other tests start from. Indexing
  // creates whatever members are missing on the way.
  root["account"]["login"]["maintenance"]["en"] = "<b>Back at noon</b>";
  ASSERT_TRUE(service.setScenario(Json::writeString(Json::StreamWriterBuilder(), root)));
  struct Case {
    std::string path, body, outcomeKey;
    // A Json::Value, so that one table can hold the text "OK" and the boolean true.
    Json::Value outcome;
  };
  const Case cases[] = {
      {"/app/kv/user/authenticate", good, "status", "OK"},
      {"/app/kv/user/authenticate", bad, "status", "FAILED"},
      {"/app/kv/user/check", check, "loggedIn", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    CameraReply r = call("POST", c.path, c.body);
    EXPECT_EQ(c.outcome, r.json[c.outcomeKey]);
    // The notice comes with the refused login as well as with the accepted ones.
    EXPECT_EQ("<b>Back at noon</b>", r.json["maintenance"]["en"].asString());
  }
}

TEST_F(CameraRoutesTest, FaultsReachTheCameraPaths) {
  ServiceFault failing;
  failing.path = "/kv/ld/17/settings";
  failing.method = "GET";
  failing.status = 500;
  failing.replaceBody = true;
  failing.body = R"({"status":"ERROR"})";
  // The fault is used up by one matching request, so the second GET below gets the real settings
  // again.
  failing.times = 1;
  ASSERT_TRUE(service.addFault(failing));
  CameraReply r = call("GET", "/app/kv/ld/17/settings?appleDeviceId=");
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("ERROR", r.json["status"].asString());
  EXPECT_TRUE(call("GET", "/app/kv/ld/17/settings?appleDeviceId=").json["settings"].isObject());

  // A dropped request: the connection closes without a byte of answer.
  ServiceFault dropped;
  dropped.path = "/kv/ld/status";
  dropped.drop = true;
  dropped.times = 1;
  ASSERT_TRUE(service.addFault(dropped));
  bool closed = false;
  // Done without cameraCall, which does not hand on the closed flag. The request does not ask for
  // the connection to be closed, so the close is the service's doing.
  const std::string raw = testsupport::exchangeUntilClose(
      service.port(), "GET /app/kv/ld/status HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + kCameraSession + "\r\n\r\n",
      &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ("", raw);
  EXPECT_EQ(200, call("GET", "/app/kv/ld/status").status);
  // The text "yes" is not taken for a boolean: the fault is refused.
  EXPECT_EQ(400, service.control("POST", "/fault", R"({"drop":"yes"})"));
}

// The clip is made where the program is told to keep it, by the build's
// --make-media or, when missing, by the first request for it.
TEST(CameraServiceMediaTest, TheClipIsMadeWhenMissingAndKeptForLaterRequests) {
  testsupport::TempDir scratch;
  const std::string program = std::string(testsupport::testbedDir()) + "/testbed-service";
  ASSERT_EQ(0, testsupport::runCommand({program, "--make-media=" + scratch.path() + "/built"}));
  const std::string built = testsupport::readFile(scratch.path() + "/built/event-clip.mp4");
  ASSERT_GT(built.size(), 1000u);
  EXPECT_EQ("ftyp", built.substr(4, 4));

  // Declared after scratch and so destroyed before it: the folder with the log and clips outlives
  // the process object.
  testsupport::PeerProcess service;
  const std::string portFile = scratch.path() + "/port";
  // The "lazy" folder is a different one from "built", so the clip made above cannot be what
  // answers the first request.
  ASSERT_TRUE(service.start({program, "--scenario=" + ServiceServer::scenarioFile("cameras"), "--port-file=" + portFile,
                             "--media-dir=" + scratch.path() + "/lazy"},
                            scratch.path() + "/service.log"));
  std::string port;
  // The service writes its port to this file, so waiting for it comes before the first request.
  ASSERT_TRUE(testsupport::waitForFile(portFile, &port));
  CameraReply first = cameraCall(atoi(port.c_str()), "GET", "/app/event/video?eventId=502");
  ASSERT_EQ(200, first.status) << first.body;
  EXPECT_EQ("ftyp", first.body.substr(4, 4));
  // The bytes served are those kept on disk, and the request below for another event gets the same
  // clip.
  EXPECT_EQ(first.body, testsupport::readFile(scratch.path() + "/lazy/event-clip.mp4"));
  EXPECT_EQ(first.body, cameraCall(atoi(port.c_str()), "GET", "/app/event/video?eventId=501").body);
}

}  // namespace
