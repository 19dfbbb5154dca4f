// The camera client on the simulated home network: commands, miniatures
// from the service, live video and still pictures, single snapshots, the
// connection check and the video failure machine over scaled timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/KorvistaClient.h"
#include "camera/MultipartCutter.h"
#include "camera/korvista_fixture.h"
#include "support/peak_resident.h"
#include "core/config/GatewayClient.h"
#include "support/privilege.h"
#include "support/service_server.h"
#include "core/tunnel/Tunnel.h"

using testsupport::HomeNetRequest;
using testsupport::ServiceFault;
using testsupport::ServiceRequest;

namespace {

const char kStream[] = "/video.mjpg";
const char kStreamLow[] = "/video.mjpg?size=low";
const char kMiniatureTarget[] = "/app/camera/snapshot?lanDeviceId=7&resolution=320x240";

using Clock = std::chrono::steady_clock;

// The camera's answers of one kind to requests that carried the login, in
// arrival order.
std::vector<HomeNetRequest> answered(const std::vector<HomeNetRequest>& log, const std::string& target, int status) {
  std::vector<HomeNetRequest> found;
  for (const HomeNetRequest& r : log)
    if (r.target == target && r.status == status && r.headerCount("Authorization") == 1) found.push_back(r);
  return found;
}

bool isJpegStart(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Every word of the control table reaches its path, logged in after the
// camera's challenge; words without a path send nothing.
TEST_F(KorvistaClientTest, CommandWordsReachTheirControlPaths) {
  start();
  struct Case {
    const char* word;
    const char* target;  // "" when nothing may be sent
  };
  const Case cases[] = {
      {"left", "/ptz?move=left"},   {"panLeft", "/ptz?move=left"},   {"right", "/ptz?move=right"},
      {"panRight", "/ptz?move=right"}, {"down", "/ptz?move=down"},   {"panDown", "/ptz?move=down"},
      {"center", "/ptz?move=home"}, {"panCenter", "/ptz?move=home"}, {"zoomIn", "/zoom?step=1"},
      {"zoomOut", "/zoom?step=-1"}, {"Left", ""},                    {"tilt", ""},
      {"", ""},                     {"up", ""},                      {"panUp", ""},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("word \"") + c.word + "\"");
    ASSERT_TRUE(camera_.clearLog());
    const std::string tag = std::string("tag-") + c.word;
    const bool expected = *c.target != '\0';
    EXPECT_EQ(client_->sendCommand(kCamera, c.word, tag), expected);
    if (!expected) {
      EXPECT_TRUE(camera_.requests().empty());
      continue;
    }
    ++sent;
    ASSERT_TRUE(eventually([&] { return signals_->commands().size() == sent; }));
    EXPECT_EQ(signals_->commands().back(), std::make_pair(tag, true));
    const std::vector<HomeNetRequest> log = camera_.requests();
    ASSERT_FALSE(log.empty());
    for (const HomeNetRequest& r : log) EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(log.back().status, 200);
    EXPECT_EQ(log.back().headerCount("Authorization"), 1);
    EXPECT_EQ(log.back().cookie("LD_ID"), "7");
    for (const HomeNetRequest& r : log) {
      if (r.header("Authorization").empty()) {
        EXPECT_EQ(r.status, 401);
      }
    }
  }
  // "center" with an empty tag.
  EXPECT_TRUE(client_->sendCommand(kCamera, "center", ""));
  ASSERT_TRUE(eventually([&] { return signals_->commands().size() == sent + 1; }));
  EXPECT_EQ(signals_->commands().back(), std::make_pair(std::string(), true));
}

// A wrong viewer password: the command's 401 is a failed command, and the
// connection check's 401 leaves the camera not ready.
TEST_F(KorvistaClientTest, RefusedLoginFailsCommandsAndTheCheck) {
  CameraNet net;
  net.clientPassword = "wrong";
  start(net);
  EXPECT_TRUE(client_->sendCommand(kCamera, "zoomIn", "z"));
  ASSERT_TRUE(eventually([&] { return !signals_->commands().empty(); }));
  EXPECT_EQ(signals_->commands().front(), std::make_pair(std::string("z"), false));

  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));
  ASSERT_TRUE(eventually([&] { return signals_->statuses().size() > before; }));
  const ClientSignals::Status reported = signals_->statuses()[before];
  EXPECT_EQ(reported.id, kCamera);
  EXPECT_FALSE(reported.ok);
  const std::vector<HomeNetRequest> checks = camera_.requestsFor("/check");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().status, 401);
}

// The miniature comes from the service with the session cookie, whether or
// not the gateway is on line; only a 2xx JPEG is raised.
TEST_F(KorvistaClientTest, MiniatureComesFromTheService) {
  start();
  struct Case {
    const char* name;
    bool offline;
    int status;
    const char* body;  // nullptr: the service's picture
    const char* contentType;
    int delayMs;
    bool raised;
  };
  const Case cases[] = {
      {"online", false, 0, nullptr, "", 0, true},
      {"gateway offline", true, 0, nullptr, "", 0, true},
      {"slow", false, 0, nullptr, "", 1500, true},
      {"error page", false, 500, "<html><body>Internal error</body></html>", "text/html", 0, false},
      {"not a picture", false, 200, "no picture here", "text/plain", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(net_.setGatewayOffline(kGateway, c.offline));
    ASSERT_TRUE(net_.service().clearLog());
    ASSERT_TRUE(net_.service().clearFaults());
    if (c.body || c.delayMs) {
      ServiceFault fault;
      fault.path = "/camera/snapshot";
      fault.status = c.status;
      fault.replaceBody = c.body != nullptr;
      fault.body = c.body ? c.body : "";
      fault.contentType = c.contentType;
      fault.delayMs = c.delayMs;
      ASSERT_TRUE(net_.service().addFault(fault));
    }
    const size_t before = signals_->miniatures().size();
    EXPECT_TRUE(client_->getMiniature(kCamera));
    // The call does not wait for the answer.
    if (c.delayMs) {
      EXPECT_EQ(signals_->miniatures().size(), before);
    }
    ASSERT_TRUE(net_.service().waitForRequests("/camera/snapshot", 1));
    const ServiceRequest r = net_.service().requestsTo("/camera/snapshot").front();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, kMiniatureTarget);
    EXPECT_EQ(r.cookie("JSESSIONID"), kSession);
    if (!c.raised) {
      // A good miniature afterwards is the only one raised.
      ASSERT_TRUE(net_.service().clearFaults());
      EXPECT_TRUE(client_->getMiniature(kCamera));
    }
    ASSERT_TRUE(eventually([&] { return signals_->miniatures().size() > before; }));
    drainLoop();
    const std::vector<ClientSignals::Frame> got = signals_->miniatures();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().id, kCamera);
    EXPECT_TRUE(isJpegStart(got.back().picture));
    EXPECT_NE(got.back().picture.find("lanDeviceId=7"), std::string::npos);
  }
  ASSERT_TRUE(net_.setGatewayOffline(kGateway, false));
}

// Live video from the path the resolution selects; pictures arrive as the
// camera sent them.
TEST_F(KorvistaClientTest, VideoUsesThePathOfTheResolution) {
  start();
  struct Case {
    bool low;
    const char* target;
  };
  for (const Case& c : {Case{true, kStreamLow}, Case{false, kStream}}) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(camera_.clearLog());
    const size_t before = signals_->frames().size();
    ASSERT_TRUE(client_->startVideo(kCamera, c.low, ""));
    ASSERT_TRUE(eventually([&] { return signals_->frames().size() >= before + 3; }));
    client_->stopVideo(kCamera);
    const std::vector<ClientSignals::Frame> frames = signals_->frames();
    for (size_t i = before; i < before + 3; ++i) {
      EXPECT_EQ(frames[i].id, kCamera);
      EXPECT_EQ(frames[i].type, kImageJPEG);
      EXPECT_TRUE(isJpegStart(frames[i].picture));
    }
    const std::vector<HomeNetRequest> log = camera_.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, c.target);
    EXPECT_EQ(log.back().headerCount("Authorization"), 1);
  }
}

// The connection check's answer decides readiness: a redirect still shows
// the camera answering, an error page does not.
struct CheckCase {
  const char* name;
  const char* checkPath;
  int status;  // the camera's answer on the stream path
  bool ready;
};

class KorvistaCheckTest : public KorvistaClientTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(KorvistaCheckTest, AnswerDecidesReadiness) {
  CameraNet net;
  net.connCheckUrl = GetParam().checkPath;
  net.knobs["streamStatus"] = GetParam().status;
  start(net);
  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));  // runs the check at once
  ASSERT_TRUE(eventually([&] { return !camera_.requestsFor(GetParam().checkPath).empty(); }));
  // The tunnel's event has been reported (start waited for it); what
  // follows is the check's report.
  ASSERT_TRUE(eventually([&] { return !statusesOf(kCamera, before).empty(); }));
  EXPECT_EQ(statusesOf(kCamera, before).front(), GetParam().ready);
  if (GetParam().ready) {
    EXPECT_TRUE(net_.service().requestsTo("/kv/ld/connectivityerror").empty());
  } else {
    EXPECT_TRUE(net_.service().waitForRequests("/kv/ld/connectivityerror/7/EOF", 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, KorvistaCheckTest,
                         testing::Values(CheckCase{"ok", "/check", 0, true},
                                         CheckCase{"redirect", "/video.mjpg", 302, true},
                                         CheckCase{"unavailable", "/video.mjpg", 503, false}),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A decoder name nothing is registered under, given or from the camera's
// encoding, is a failed start followed by a connection check.
struct UnknownDecoderCase {
  const char* encoding;
  const char* name;
};

class KorvistaUnknownDecoderTest : public KorvistaClientTest,
                                   public testing::WithParamInterface<UnknownDecoderCase> {};

TEST_P(KorvistaUnknownDecoderTest, IsAFailedStartWithACheck) {
  CameraNet net;
  net.videoEncoding = GetParam().encoding;
  start(net);
  bool started = true;
  EXPECT_NO_THROW(started = client_->startVideo(kCamera, false, GetParam().name));
  EXPECT_FALSE(started);
  ASSERT_TRUE(eventually([&] {
    const std::vector<HomeNetRequest> checks = camera_.requestsFor("/check");
    return !checks.empty() && checks.back().status == 200;
  }));
  EXPECT_TRUE(camera_.requestsFor(kStream).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, KorvistaUnknownDecoderTest,
                         testing::Values(UnknownDecoderCase{"MJPEG", "NoSuchDecoder"}, UnknownDecoderCase{"H265", ""}),
                         [](const testing::TestParamInfo<UnknownDecoderCase>& info) {
                           return std::string(*info.param.name ? "named" : "fromEncoding");
                         });

// A camera whose address, as a reload of the account gives it, makes no
// URL, at the next start or at the retry of an earlier failure: the start
// fails through the failure path, whose error reaches the interface once
// when the failures reach the limit.
struct BadAddressCase {
  const char* name;
  const char* address;
  bool atRetry;  // the address goes bad after a first failure, before its retry
};

class KorvistaBadAddressTest : public KorvistaClientTest, public testing::WithParamInterface<BadAddressCase> {};

TEST_P(KorvistaBadAddressTest, FailsThroughTheFailurePath) {
  std::shared_ptr<LanDeviceCamera> camera;
  if (GetParam().atRetry) {
    CameraTiming::setScaleForTesting(0.4f);  // a 2-s retry: time for the reload before it
    ASSERT_NO_FATAL_FAILURE(startFailingVideo(1, &camera));
  } else {
    ASSERT_NO_FATAL_FAILURE(start());
  }
  Json::Value address;
  address["ipAddress"] = GetParam().address;
  ASSERT_TRUE(net_.service().patchDevice(kCamera, Json::writeString(Json::StreamWriterBuilder(), address)));
  client_->reloadConfiguration();
  ASSERT_TRUE(eventually([&] {
    camera = std::dynamic_pointer_cast<LanDeviceCamera>(config_->getLanDevice(kCamera));
    return camera && camera->ipAddress == GetParam().address;
  }));
  CameraTiming::setScaleForTesting(kScale);
  if (!GetParam().atRetry) {
    bool started = true;
    EXPECT_NO_THROW(started = client_->startVideo(kCamera, false, ""));
    EXPECT_FALSE(started);
  }
  ASSERT_TRUE(eventually([&] { return !signals_->errors().empty(); }));
  drainLoop();
  EXPECT_EQ(signals_->errors(), (std::vector<std::pair<std::string, unsigned>>{{"", kCamera}}));
  EXPECT_GE(camera->getFailureCount(), 4);
  EXPECT_TRUE(signals_->frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, KorvistaBadAddressTest,
                         testing::Values(BadAddressCase{"emptyAtStart", "", false},
                                         BadAddressCase{"spaceAtStart", "127.0.0.1 x", false},
                                         BadAddressCase{"emptyAtRetry", "", true}),
                         [](const testing::TestParamInfo<BadAddressCase>& info) { return info.param.name; });

// The failure machine with a camera that stops serving: three retries, each
// after the retry interval, then one error with an empty text and a
// connection check after the check interval, which finds the camera
// answering; "EOF" reaches the service once.
struct FailureCase {
  const char* name;
  const char* clientPassword;
  int streamStatus;
  int failedStatus;  // what the camera answers the attempts
};

class KorvistaFailureTest : public KorvistaClientTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(KorvistaFailureTest, RetriesThenReportsThenChecks) {
  CameraNet net;
  net.clientPassword = GetParam().clientPassword;
  net.knobs["streamStatus"] = GetParam().streamStatus;
  start(net);
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_TRUE(net_.service().clearLog());
  const size_t before = signals_->statuses().size();
  ASSERT_TRUE(client_->startVideo(kCamera, false, ""));

  // The check's report ends the machine: no timer is left after it.
  ASSERT_TRUE(eventually([&] { return !statusesOf(kCamera, before).empty(); }));
  const std::vector<HomeNetRequest> log = camera_.requests();
  const std::vector<HomeNetRequest> attempts = answered(log, kStream, GetParam().failedStatus);
  ASSERT_EQ(attempts.size(), 4u);
  const int64_t retryMs = static_cast<int64_t>(CameraTiming::retrySeconds() * 1000 * 0.9);
  const int64_t checkMs = static_cast<int64_t>(CameraTiming::checkSeconds() * 1000 * 0.9);
  for (size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i].atMs - attempts[i - 1].atMs, retryMs) << i;
  const std::vector<HomeNetRequest> checks = camera_.requestsFor("/check");
  ASSERT_FALSE(checks.empty());
  EXPECT_GE(checks.front().atMs - attempts.back().atMs, checkMs);

  EXPECT_TRUE(signals_->frames().empty());
  // A 401 check leaves the camera not ready, and as a further failure it
  // raises the error again and schedules the next check; an answering
  // camera is ready and the machine rests.
  const bool ready = GetParam().failedStatus != 401;
  EXPECT_EQ(statusesOf(kCamera, before).front(), ready);
  const std::vector<std::pair<std::string, unsigned>> errors = signals_->errors();
  if (ready) {
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, unsigned>>{{"", kCamera}}));
  } else {
    ASSERT_FALSE(errors.empty());
    for (const auto& e : errors) EXPECT_EQ(e, std::make_pair(std::string(), kCamera));
  }
  ASSERT_TRUE(net_.service().waitForRequests("/kv/ld/connectivityerror", 1));
  const std::vector<ServiceRequest> reports = net_.service().requestsTo("/kv/ld/connectivityerror");
  ASSERT_EQ(reports.size(), 1u);  // four failures within 30 s
  EXPECT_EQ(reports[0].target, "/app/kv/ld/connectivityerror/7/EOF");
  if (!ready) return;  // its machine keeps checking

  // 31 s on, the next failure is reported again.
  const auto offset = std::chrono::seconds(31);
  LanDevice::setClockForTesting([offset] { return LanDevice::Clock::now() + offset; });
  ASSERT_TRUE(client_->startVideo(kCamera, false, ""));
  EXPECT_TRUE(net_.service().waitForRequests("/kv/ld/connectivityerror", 2));
  LanDevice::setClockForTesting(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KorvistaFailureTest,
                         testing::Values(FailureCase{"unavailable", "viewer-secret", 503, 503},
                                         FailureCase{"refusedLogin", "wrong", 0, 401}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A picture after two failures resets the count and drops the pending
// retry, which would have replaced the running video.
TEST_F(KorvistaClientTest, PictureAfterTwoFailuresResetsTheCount) {
  CameraTiming::setScaleForTesting(0.4f);  // a 2-s retry: time to start video by hand before it
  std::shared_ptr<LanDeviceCamera> camera;
  ASSERT_NO_FATAL_FAILURE(startFailingVideo(2, &camera));
  const Clock::time_point secondFailure = Clock::now();

  testsupport::CameraKnobs serving;
  serving.auth = "digest";
  serving.rate = 25;
  ASSERT_TRUE(camera_.setKnobs(serving));
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_TRUE(client_->startVideo(kCamera, false, ""));
  ASSERT_TRUE(eventually([&] { return !signals_->frames().empty(); }));
  EXPECT_EQ(camera->getFailureCount(), 0);
  // Pictures keep coming past the moment the retry was due.
  const auto due = secondFailure + std::chrono::milliseconds(static_cast<int>(CameraTiming::retrySeconds() * 1500));
  size_t seen = 0;
  ASSERT_TRUE(eventually([&] {
    if (Clock::now() < due) return false;
    if (seen == 0) seen = signals_->frames().size();
    return signals_->frames().size() > seen;
  }));
  EXPECT_EQ(answered(camera_.requests(), kStream, 200).size(), 1u);
  EXPECT_TRUE(signals_->errors().empty());
  EXPECT_EQ(camera->getFailureCount(), 0);
}

// A failed check through a gateway before 3.0 fails the tunnel (the
// verification reason) and reports no status; from 3.0 the status is
// reported and the tunnel stays.
struct OldGatewayCase {
  const char* version;
  bool tunnelFails;
};

class KorvistaGatewayVersionTest : public KorvistaClientTest, public testing::WithParamInterface<OldGatewayCase> {};

TEST_P(KorvistaGatewayVersionTest, FailedCheck) {
  CameraNet net;
  net.gatewayVersion = GetParam().version;
  net.connCheckUrl = kStream;
  net.knobs["streamStatus"] = 503;
  start(net);
  const std::shared_ptr<Tunnel> first = client_->getTunnel(kGateway);
  ASSERT_TRUE(first);
  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));
  // The failure path, which reports "EOF", runs after the check's report.
  ASSERT_TRUE(net_.service().waitForRequests("/kv/ld/connectivityerror/7/EOF", 1));
  const std::vector<bool> reported = statusesOf(kCamera, before);
  if (GetParam().tunnelFails) {
    EXPECT_EQ(std::count(reported.begin(), reported.end(), false), 0);
    EXPECT_TRUE(first->isClosed());
    EXPECT_TRUE(eventually([&] { return client_->getTunnel(kGateway) != first; }));
  } else {
    EXPECT_EQ(reported, std::vector<bool>{false});
    EXPECT_FALSE(first->isClosed());
    EXPECT_EQ(client_->getTunnel(kGateway), first);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, KorvistaGatewayVersionTest,
                         testing::Values(OldGatewayCase{"2.9", true}, OldGatewayCase{"3.0", false}),
                         [](const testing::TestParamInfo<OldGatewayCase>& info) {
                           return info.param.tunnelFails ? std::string("before3") : std::string("from3");
                         });

// Still pictures: the interval becomes the setting, the snapshot decoder
// asks at once and then every interval (scaled) from the low path.
TEST_F(KorvistaClientTest, StillPicturesEveryInterval) {
  start();
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_TRUE(client_->getSingleImage(kCamera, true, 15.0f));
  EXPECT_EQ(env_->getSetting("snapshotInterval"), "15");
  ASSERT_TRUE(eventually([&] { return signals_->frames().size() >= 4; }));
  client_->stopVideo(kCamera);
  const std::vector<HomeNetRequest> shots = answered(camera_.requests(), "/snapshot.jpg?size=low", 200);
  ASSERT_GE(shots.size(), 4u);
  const int64_t intervalMs = static_cast<int64_t>(15.0f * LongIntervals::scale() * 1000 * 0.8);
  // From the second on (the first waited for the login's challenge).
  for (size_t i = 2; i < shots.size(); ++i) EXPECT_GE(shots[i].atMs - shots[i - 1].atMs, intervalMs) << i;
  for (const ClientSignals::Frame& f : signals_->frames()) {
    EXPECT_EQ(f.id, kCamera);
    EXPECT_EQ(f.type, kImageJPEG);
  }
  EXPECT_TRUE(camera_.requestsFor(kStream).empty());
}

// A failed still picture is retried as a still picture, never as the
// camera's live stream, at either resolution.
class KorvistaStillRetryTest : public KorvistaClientTest, public testing::WithParamInterface<bool> {};

TEST_P(KorvistaStillRetryTest, StaysStill) {
  const bool low = GetParam();
  const std::string shot = low ? "/snapshot.jpg?size=low" : "/snapshot.jpg";
  CameraNet net;
  net.knobs["snapshot"] = "notFound";
  start(net);
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_TRUE(client_->getSingleImage(kCamera, low, 15.0f));
  // The retry after the first failure has asked for something.
  ASSERT_TRUE(eventually([&] {
    return answered(camera_.requests(), shot, 404).size() >= 2 || !camera_.requestsFor(kStream).empty() ||
           !camera_.requestsFor(kStreamLow).empty();
  }));
  client_->stopVideo(kCamera);
  EXPECT_TRUE(camera_.requestsFor(kStream).empty());
  EXPECT_TRUE(camera_.requestsFor(kStreamLow).empty());
  EXPECT_GE(answered(camera_.requests(), shot, 404).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, KorvistaStillRetryTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "low" : "high");
                         });

// A single snapshot raises a picture only for a whole JPEG in a 2xx answer.
TEST_F(KorvistaClientTest, SingleSnapshotNeedsAWholeJpeg) {
  start();
  struct Case {
    const char* snapshot;  // the camera's knob
    bool raised;
  };
  for (const Case& c : {Case{"jpeg", true}, Case{"html", false}, Case{"notFound", false}}) {
    SCOPED_TRACE(c.snapshot);
    testsupport::CameraKnobs knobs;
    knobs.auth = "digest";
    knobs.snapshot = c.snapshot;
    ASSERT_TRUE(camera_.setKnobs(knobs));
    ASSERT_TRUE(camera_.clearLog());
    const size_t before = signals_->frames().size();
    ASSERT_TRUE(client_->getSingleImage(kCamera, false, 0.0f));
    if (!c.raised) {
      // Once the camera's answer has left whole, a good snapshot follows;
      // it is the only picture raised.
      ASSERT_TRUE(eventually([&] {
        const std::vector<HomeNetRequest> log = camera_.requestsFor("/snapshot.jpg");
        return !log.empty() && log.back().doneMs != 0 && log.back().status != 401;
      }));
      knobs.snapshot = "jpeg";
      ASSERT_TRUE(camera_.setKnobs(knobs));
      ASSERT_TRUE(client_->getSingleImage(kCamera, false, 0.0f));
    }
    ASSERT_TRUE(eventually([&] { return signals_->frames().size() > before; }));
    drainLoop();
    const std::vector<ClientSignals::Frame> frames = signals_->frames();
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().id, kCamera);
    EXPECT_EQ(frames.back().type, kImageJPEG);
    EXPECT_TRUE(isJpegStart(frames.back().picture));
  }
}

// A single snapshot whose answer has no end (the camera's snapshot path
// streams, as fast as the client takes it): the request fails at the bound
// with its connection closed and raises nothing, and the process's memory
// rises by the bound and a little at most.
TEST_F(KorvistaClientTest, AnEndlessSingleSnapshotKeepsMemoryBounded) {
  CameraNet net;
  net.snapshotPath = kStream;
  net.knobs["rate"] = 0;
  ASSERT_NO_FATAL_FAILURE(start(net));
  ASSERT_TRUE(camera_.clearLog());
  PeakResident peak(MultipartCutter::kMaxPartBytes);
  ASSERT_TRUE(peak.reset());
  ASSERT_TRUE(client_->getSingleImage(kCamera, false, 0.0f));
  // Memory past the allowance ends the wait too: the test fails then
  // without taking the machine's memory.
  EXPECT_TRUE(eventually([&] {
    return (!answered(camera_.requests(), kStream, 200).empty() && camera_.openConnections() == 0) ||
           peak.overAllowance();
  }));
  EXPECT_FALSE(peak.overAllowance()) << peak.grownBytes() << " bytes";
  drainLoop();
  EXPECT_TRUE(signals_->frames().empty());
}

// A slot runs on the loop thread and may call the client back: stopping the
// video from the picture slot ends the stream.
TEST_F(KorvistaClientTest, PictureSlotMayStopTheVideo) {
  start();
  std::weak_ptr<KorvistaClient> weak = client_;
  client_->getNextVideoFrameSignal().connect([weak](std::string, unsigned id, ImageType) {
    if (auto client = weak.lock()) client->stopVideo(id);
  });
  ASSERT_TRUE(client_->startVideo(kCamera, false, ""));
  ASSERT_TRUE(eventually([&] { return !signals_->frames().empty(); }));
  EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; }));
  // Stopped: starting again works.
  const size_t before = signals_->frames().size();
  ASSERT_TRUE(client_->startVideo(kCamera, true, ""));
  EXPECT_TRUE(eventually([&] { return signals_->frames().size() > before; }));
}

// Stop ends the pending retry: nothing follows it, and the client can go.
TEST_F(KorvistaClientTest, StopEndsPendingRetries) {
  std::shared_ptr<LanDeviceCamera> camera;
  ASSERT_NO_FATAL_FAILURE(startFailingVideo(1, &camera));
  client_->stop();
  const size_t requests = camera_.requests().size();
  std::weak_ptr<KorvistaClient> weak = client_;
  client_.reset();
  EXPECT_TRUE(weak.expired());
  // Well past the moment the retry was due.
  const auto due = Clock::now() + std::chrono::milliseconds(static_cast<int>(CameraTiming::retrySeconds() * 4000));
  ASSERT_TRUE(eventually([&] { return Clock::now() > due; }));
  drainLoop();
  EXPECT_EQ(camera->getFailureCount(), 1);
  EXPECT_EQ(camera_.requests().size(), requests);
}

// Stop cancels a connection check still waiting for the camera: it reports
// nothing, although stop ends the exchanges of the closed tunnel.
TEST_F(KorvistaClientTest, StopCancelsAPendingCheck) {
  CameraNet net;
  net.connCheckUrl = "/snapshot.jpg?size=low";
  net.knobs["snapshotDelayMs"] = 3000;
  start(net);
  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));
  ASSERT_TRUE(eventually([&] { return answered(camera_.requests(), net.connCheckUrl, 0).size() == 1; }));
  client_->stop();
  drainLoop();
  EXPECT_EQ(signals_->statuses().size(), before);
  EXPECT_TRUE(signals_->errors().empty());
  EXPECT_TRUE(net_.service().requestsTo("/kv/ld/connectivityerror").empty());
}

// A reload that removes the camera while its retry is pending: the retry
// finds no camera and does nothing.
TEST_F(KorvistaClientTest, RetryOfARemovedCameraDoesNothing) {
  CameraTiming::setScaleForTesting(0.4f);  // a 2-s retry: time for the reload
  std::shared_ptr<LanDeviceCamera> camera;
  ASSERT_NO_FATAL_FAILURE(startFailingVideo(1, &camera));
  const auto due = Clock::now() + std::chrono::milliseconds(static_cast<int>(CameraTiming::retrySeconds() * 2000));

  std::string text = scenario(failingNet());
  Json::Value root;
  std::istringstream in(text);
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors));
  root["devices"] = Json::Value(Json::arrayValue);
  ASSERT_TRUE(net_.service().setScenario(Json::writeString(Json::StreamWriterBuilder(), root)));
  client_->reloadConfiguration();
  ASSERT_TRUE(eventually([&] { return config_->getLanDevice(kCamera) == nullptr; }));
  ASSERT_TRUE(camera_.clearLog());
  ASSERT_TRUE(net_.service().clearLog());

  ASSERT_TRUE(eventually([&] { return Clock::now() > due; }));
  drainLoop();
  EXPECT_EQ(camera->getFailureCount(), 1);
  EXPECT_TRUE(camera_.requests().empty());
  EXPECT_TRUE(net_.service().requestsTo("/kv/ld/connectivityerror").empty());
  EXPECT_TRUE(signals_->errors().empty());
}

// A gateway only ICE reaches: when its ICE tunnel is replaced by a new one,
// the running video moves to it with the same resolution choice, long
// before a retry could have restarted it.
TEST_F(KorvistaClientTest, VideoMovesToANewIceTunnel) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE side runs in a namespace
  Json::Value ice;
  std::ifstream file(testsupport::HomeNet::scenarioFile("ice-only"));
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), file, &ice, &errors));
  Json::Value cameraNet;
  std::istringstream in(scenario(CameraNet()));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &cameraNet, &errors));
  Json::Value gateway = ice["gateways"][0];
  ice["gateways"] = Json::Value(Json::arrayValue);
  ice["gateways"].append(gateway);
  ice["devices"] = cameraNet["devices"];
  ice["devices"][0]["_gateway"] = gateway["gatewayClientId"];
  ASSERT_TRUE(net_.startWithText(Json::writeString(Json::StreamWriterBuilder(), ice))) << net_.output();
  camera_.attach(net_.device(kCamera).port, net_.device(kCamera).control);
  CameraTiming::setScaleForTesting(4.0f);  // a 20-s retry
  config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kCamera);
  client_ = std::make_shared<KorvistaClient>(config_);
  signals_ = ClientSignals::attach(*client_);
  config_->load(kSession, "camera");
  const uint32_t gatewayId = gateway["gatewayClientId"].asUInt();
  std::shared_ptr<Tunnel> first;
  ASSERT_TRUE(eventually([&] {
    first = client_->getTunnel(gatewayId);
    return first && first->name() == "TunnelViaICE";
  })) << net_.output();

  ASSERT_TRUE(client_->startVideo(kCamera, true, ""));
  ASSERT_TRUE(eventually([&] { return !signals_->frames().empty(); }));
  ASSERT_TRUE(camera_.clearLog());
  const Clock::time_point replaced = Clock::now();
  onLoop([&] {
    client_->onTunnelFailed(first, Tunnel::kReasonVerificationFailed);
    return true;
  });
  ASSERT_TRUE(eventually([&] {
    std::shared_ptr<Tunnel> now = client_->getTunnel(gatewayId);
    return now && now != first && now->name() == "TunnelViaICE";
  })) << net_.output();
  ASSERT_TRUE(eventually([&] { return !answered(camera_.requests(), kStreamLow, 200).empty(); }));
  EXPECT_LT(Clock::now() - replaced, std::chrono::duration<float>(CameraTiming::retrySeconds()));
  EXPECT_TRUE(answered(camera_.requests(), kStream, 200).empty());
  const size_t before = signals_->frames().size();
  EXPECT_TRUE(eventually([&] { return signals_->frames().size() > before; }));
}

}  // namespace
