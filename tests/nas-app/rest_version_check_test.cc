// The version check against the simulated service: the file beside the
// service's /app, asked with the time, and what its answers tell.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/REST.h"
#include "support/patience.h"
#include "support/service_server.h"

namespace rest_version_check_test {
namespace {

using testsupport::ServiceFault;
using testsupport::ServiceServer;

using testsupport::kPatienceSeconds;

// Checks the application's version check from request to verdict: the fixture starts the simulated
// service, points a Common at it, and check() sends one request and runs the main loop until the
// answer is in. announcesNewer() then takes the version out of the reply and lets Common compare
// it with the application's own. One test reads the request the service recorded; the other swaps
// the service's answer through faults, using this helper for the file's text.
std::string versionFile(const std::string& version) {
  return "{\"mobile\": {\"ios\": {\"version\": \"" + version + "\", \"url\": \"https://example.org/ios\"}}}";
}

class RestVersionCheckTest : public ::testing::Test {
 protected:
  // The service has to be up before its port can go into the launch settings. If it does not
  // start, the fatal failure keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(service_.startWithFile(ServiceServer::scenarioFile("basic"))) << service_.output();
    Common::Environment env;
    env.launch = LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(service_.port())).value();
    common_ = std::make_shared<Common>(env);
  }
  // The client's network thread is stopped before the service it talks to.
  void TearDown() override {
    platform::NetworkThread::stopShared();
    service_.stop();
  }

  // One check; the reply, once it came.
  REST::Reply check() {
    // A reply is itself optional, so there are two levels: the outer one is empty until the
    // callback runs, the inner one when the answer could not be parsed. Waiting on the outer level
    // lets a failed check end the wait as well.
    std::optional<REST::Reply> got;
    common_->rest().checkAppVersionAndNotify(common_, [&](const REST::Reply& r) { got = r; });
    EXPECT_TRUE(loop_->runUntil([&] { return got.has_value(); }, kPatienceSeconds));
    return got.value_or(std::nullopt);
  }

  // Whether a reply announces a version newer than the application's.
  bool announcesNewer(const REST::Reply& reply) const {
    // Every step falls back to an empty value, so {"mobile": {}} ends with no version and counts
    // as not newer instead of failing.
    auto version = reply ? reply->get("mobile").value_or(platform::Value()).get("ios").value_or(platform::Value())
                               .getString("version")
                         : std::nullopt;
    return version && common_->isNewerVersion(*version);
  }

  ServiceServer service_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<Common> common_;
};

TEST_F(RestVersionCheckTest, AsksTheFileBesideTheAppWithTheTime) {
  const long long before = std::time(nullptr);
  auto reply = check();
  const long long after = std::time(nullptr);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(announcesNewer(reply));  // the scenario's file holds 1.9.14
  auto requests = service_.requests();
  // Exactly one request: the check must not repeat itself or cause other traffic.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/files/StelvaneVersion.json");
  const long long v = std::atoll(requests[0].queryParam("v").c_str());
  EXPECT_GE(v, before);
  EXPECT_LE(v, after);
}

TEST_F(RestVersionCheckTest, OnlyANewerVersionIsAnnounced) {
  struct Case {
    const char* name;
    ServiceFault fault;
    bool replied;
    bool newer;
  };
  auto body = [](const std::string& text, int status = 0) {
    ServiceFault f;
    f.path = "/../files/";
    f.replaceBody = true;
    f.body = text;
    f.status = status;
    return f;
  };
  // The whole file would announce 1.10.0, so only the cut can explain that this case gives neither
  // a reply nor an announcement.
  ServiceFault cut = body(versionFile("1.10.0"));
  cut.cutBytes = 10;
  // Versions compare part by part as numbers: 1.10.0 is newer than 1.9.14 because 10 > 9, and
  // 1.9.9 is older because 9 < 14, though comparing them as text would say the opposite. An added
  // zero part changes nothing, an added 1 makes it newer. The 404 case shows that the status is
  // not looked at.
  const Case cases[] = {
      {"same", body(versionFile("1.9.14")), true, false},
      {"older", body(versionFile("1.9.9")), true, false},
      {"zero part", body(versionFile("1.9.14.0")), true, false},
      {"newer minor", body(versionFile("1.10.0")), true, true},
      {"newer part", body(versionFile("1.9.14.1")), true, true},
      {"not json", body("<html>update</html>"), false, false},
      {"no version", body("{\"mobile\": {}}"), true, false},
      {"cut", cut, false, false},
      {"404 with a newer file", body(versionFile("2.0"), 404), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's fault first, so that only this case's answer is in force.
    ASSERT_TRUE(service_.clearFaults());
    ASSERT_TRUE(service_.addFault(c.fault));
    auto reply = check();
    EXPECT_EQ(reply.has_value(), c.replied);
    EXPECT_EQ(announcesNewer(reply), c.newer);
  }
}

}  // namespace
}  // namespace rest_version_check_test
