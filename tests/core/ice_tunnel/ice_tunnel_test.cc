// The ICE tunnel on its own: set-up through the service's search, the path
// it selects, what it tells the gateway by version, its failure reasons and
// its teardown from any thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "codec/PercentEncode.h"
#include "core/ice_tunnel/ice_fixture.h"
#include "support/homenet.h"
#include "support/privilege.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/ice/IcePortMap.h"

using testsupport::IceHomeNetOptions;
using testsupport::IceSearchFault;
using testsupport::IceSessionInfo;

namespace {

class IceTunnelTest : public IceTest {
 protected:
  // A tunnel to the gateway, made with configuration (the loaded one when
  // none is given).
  std::shared_ptr<TunnelViaICE> connectTunnel(uint32_t gatewayId, std::shared_ptr<Configuration> configuration = nullptr) {
    if (!configuration) configuration = config_;
    auto tunnel = std::dynamic_pointer_cast<TunnelViaICE>(TunnelRegistry::instance().Create(
        "TunnelViaICE", configuration, config_->getGatewayClient(gatewayId), events_));
    EXPECT_TRUE(tunnel);
    if (tunnel) tunnel->connect();  // posts itself to the loop thread
    return tunnel;
  }
  // The network with one gateway, and the configuration loaded from it.
  void startWith(const testsupport::IceGatewaySpec& spec, bool turn = true) {
    IceHomeNetOptions options;
    options.gateways = {spec};
    options.turn = turn;
    startNet(options);
    loadConfiguration();
  }
  bool eventsAre(const std::vector<std::string>& expected) {
    return eventually([&] { return events_->events() == expected; });
  }

  std::shared_ptr<IceEvents> events_ = std::make_shared<IceEvents>();
};

struct VersionCase {
  const char* name;
  const char* version;
  bool gatewayKey;
  bool prune;
  bool sealed;         // the datagrams travel as records
  bool clientKey;      // the client's text carries its key
  bool verified;       // "/verify" went through the tunnel before it counted as established
};

class IceTunnelVersionTest : public IceTunnelTest, public ::testing::WithParamInterface<VersionCase> {};

// The tunnel gets ready on host candidates ("P2P"), names its pair, carries
// a device request byte-exact, seals its datagrams exactly when the gateway
// is 3.x and gave a key, and tells the gateway its key from 3.0 and "a:1"
// from 3.5; a gateway before 3.0 counts as reached without a verification.
// A close from the test's thread ends the gateway's session by
// the close notice and leaves no port of the tunnel.
TEST_P(IceTunnelVersionTest, ReachesTheGatewayAndCarriesRequests) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  const VersionCase& c = GetParam();
  testsupport::IceGatewaySpec spec = gateway(5, c.version);
  spec.keyPresent = c.gatewayKey;
  spec.prune = c.prune;
  startWith(spec, false);  // with a relay the relayed pair may win a race on a loaded machine
  config_->getGatewayClient(5)->iceAttemptsLeft = 1;
  std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(5);
  ASSERT_TRUE(eventsAre({"established"})) << testing::PrintToString(events_->events()) << net_.output();

  EXPECT_EQ(tunnel->reportingName(), "P2P");
  EXPECT_TRUE(std::regex_match(tunnel->selectedPair(), std::regex(R"(127\.0\.0\.1:\d+:127\.0\.0\.1:\d+)")))
      << tunnel->selectedPair();
  EXPECT_EQ(tunnel->gcLocalIP(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(tunnel->deviceType(), 2);
  TunnelViaICE::Phases phases = tunnel->phases();
  EXPECT_LT(phases.connectNs, phases.gatheredNs);
  EXPECT_LE(phases.gatheredNs, phases.answeredNs);
  EXPECT_LE(phases.answeredNs, phases.readyNs);

  // Only the verification may have opened a stream yet.
  EXPECT_EQ(net_.sessions(5)[0].counters.streamsAccepted, c.verified ? 1u : 0u);

  const std::string body = "/bytes/300000";
  std::shared_ptr<HTTPClient> answer = fetch(tunnel, deviceUrl(50, body), 50);
  ASSERT_FALSE(answer->hasError());
  EXPECT_TRUE(answer->getBody() == testsupport::HomeNet::patternBytes(0, 300000));

  std::vector<IceSessionInfo> sessions = net_.sessions(5);
  ASSERT_EQ(sessions.size(), 1u);
  const IceSessionInfo& s = sessions[0];
  EXPECT_EQ(s.clientKey, c.clientKey);
  EXPECT_EQ(s.clientPrune, c.prune && std::string(c.version) >= "3.5");
  EXPECT_EQ(s.keyAgreed, c.sealed);
  EXPECT_EQ(s.counters.recordsOpened > 0, c.sealed);
  EXPECT_EQ(s.counters.plainDropped, 0u);
  // The search carried the text percent-encoded whole; the gateway read it
  // as the client wrote it.
  std::vector<testsupport::ServiceRequest> searches = net_.searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].queryParam("gcId"), "5");
  EXPECT_EQ(percentDecode(searches[0].queryParam("candidates")), s.clientText);
  EXPECT_EQ(searches[0].queryParam("candidates").find_first_of(":|,="), std::string::npos);

  const std::uint16_t port = 40000;
  std::thread([tunnel] { tunnel->close(); }).join();
  ASSERT_TRUE(net_.waitForSessions(5, [](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && all[0].endReason == "closeNotice";
  })) << net_.output();
  EXPECT_TRUE(eventually([&] { return !IcePortMap::instance().findTunnel(port); }));
  std::weak_ptr<TunnelViaICE> weak = tunnel;
  tunnel.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_EQ(events_->events(), std::vector<std::string>({"established"}));  // nothing after close
}

INSTANTIATE_TEST_SUITE_P(
    Gateways, IceTunnelVersionTest,
    ::testing::Values(VersionCase{"Sealed35", "3.5", true, true, true, true, true},
                      VersionCase{"Unkeyed32", "3.2", false, false, false, true, true},
                      VersionCase{"Old29", "2.9", false, true, false, false, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct SearchFaultCase {
  const char* name;
  IceSearchFault fault;
  int reason;
};

// Each spoiled search answer fails the tunnel once, with its reason, and
// closes it (the gateway's session, if one started, ends).
TEST_F(IceTunnelTest, SearchFailuresGiveTheirReasons) {
  const SearchFaultCase cases[] = {
      {"http error", IceSearchFault::kHttpError, 2},     {"not JSON", IceSearchFault::kNotJson, 3},
      {"empty body", IceSearchFault::kEmptyBody, 3},     {"no candidates", IceSearchFault::kEmptyCandidates, 3},
      {"port bound 0", IceSearchFault::kPortZero, 3},    {"unreadable text", IceSearchFault::kUnreadableText, 4},
      {"status FAILED", IceSearchFault::kFailed, 6},
  };
  startWith(gateway(1, "3.5"));
  for (const SearchFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    events_ = std::make_shared<IceEvents>();
    ASSERT_TRUE(net_.setSearchFault(c.fault));
    std::weak_ptr<TunnelViaICE> weak = connectTunnel(1);
    EXPECT_TRUE(eventsAre({"failed " + std::to_string(c.reason)})) << testing::PrintToString(events_->events());
    // Torn down: nothing holds it any more.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    ASSERT_TRUE(net_.clearSearchFaults());
  }
}

// A search answer later than the search's 30-s watchdog is reason 2; the
// set-up deadline (60 s) does not come first. Both run at the fixture's
// scale.
TEST_F(IceTunnelTest, SearchAnswerLaterThanTheWatchdogGivesReasonTwo) {
  LongIntervals::setReplyScaleForTesting(kScale);
  const float watchdog = LongIntervals::iceSearchSeconds();
  startWith(gateway(1, "3.5"));
  // Answered between the watchdog and the set-up deadline.
  ASSERT_TRUE(net_.setSearchFault(IceSearchFault::kLate, 1, static_cast<int>(watchdog * 1000 * 4 / 3)));
  const auto start = std::chrono::steady_clock::now();
  std::weak_ptr<TunnelViaICE> weak = connectTunnel(1);
  while (events_->events().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(events_->events(), std::vector<std::string>({"failed 2"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<float>(watchdog * 0.95f));
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// A gateway that falls silent fails the tunnel with reason 1 within two
// liveness windows, also when the tunnel got ready later than one window
// after connect (the search answer came late), and hears its close notice.
TEST_F(IceTunnelTest, SilentGatewayGivesReasonOneAlsoAfterALateStart) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  startWith(gateway(1, "3.5"));
  const int lateMs = static_cast<int>(LongIntervals::iceLivenessSeconds() * 1000) + 1000;
  for (int late : {0, lateMs}) {
    SCOPED_TRACE(late);
    events_ = std::make_shared<IceEvents>();
    ASSERT_TRUE(net_.setSilent(1, false));
    if (late > 0) {
      ASSERT_TRUE(net_.setSearchFault(IceSearchFault::kLate, 1, late));
    }
    std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(1);
    ASSERT_TRUE(eventsAre({"established"})) << testing::PrintToString(events_->events()) << net_.output();
    ASSERT_TRUE(net_.setSilent(1, true));
    const auto silentAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventsAre({"established", "failed 1"}));
    EXPECT_LT(std::chrono::steady_clock::now() - silentAt,
              std::chrono::duration<float>(2 * LongIntervals::iceLivenessSeconds() + 5));
    // The silent gateway still hears: the tunnel's close notice ends its session.
    EXPECT_TRUE(net_.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
      return !all.empty() && all.back().endReason == "closeNotice" && all.back().counters.closeNoticesReceived == 1;
    })) << net_.output();
    ASSERT_TRUE(net_.clearSearchFaults());
  }
}

// A gateway before 3.0 that sends nothing of its own (no keep-alives, and
// no verification asks it to answer): reason 1 after one quiet liveness
// window, and the close notice reaches the gateway, which ends its session.
TEST_F(IceTunnelTest, QuietGatewayGivesReasonOneAndHearsTheCloseNotice) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  testsupport::IceGatewaySpec spec = gateway(1, "2.9");
  spec.keepAliveMs = 0;
  startWith(spec);
  std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(1);
  EXPECT_TRUE(eventsAre({"established", "failed 1"})) << testing::PrintToString(events_->events());
  EXPECT_TRUE(net_.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && all[0].endReason == "closeNotice" && all[0].counters.closeNoticesReceived == 1;
  })) << net_.output();
}

// A gateway before 3.0 with a tunnel nobody uses yet: nothing verifies it
// and the client has nothing to send, yet the gateway keeps it alive and
// the client answers, so it outlives its liveness window.
TEST_F(IceTunnelTest, IdleTunnelToAnOldGatewayIsKeptAliveByTheGateway) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  testsupport::IceGatewaySpec spec = gateway(1, "2.9");
  startWith(spec);
  std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(1);
  ASSERT_TRUE(eventsAre({"established"})) << testing::PrintToString(events_->events()) << net_.output();
  // Answers to keep-alives spanning more than one window.
  const auto answers = static_cast<uint64_t>(LongIntervals::iceLivenessSeconds() * 1000 / spec.keepAliveMs) + 2;
  EXPECT_TRUE(net_.waitForSessions(1, [&](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && all.back().counters.keepAlivesReceived >= answers;
  })) << net_.output();
  EXPECT_EQ(events_->events(), std::vector<std::string>({"established"}));
  EXPECT_FALSE(tunnel->isClosed());
  // Closed, it is torn down and lets go of itself.
  tunnel->close();
  std::weak_ptr<TunnelViaICE> weak = tunnel;
  tunnel.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// A failed periodic verification while datagrams keep arriving: ignored by
// the storage profile's tunnel, reason 8 in the camera profile's.
TEST_F(IceTunnelTest, FailedReverificationWhileDataArrivesCountsOnlyForTheCamera) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  struct Case {
    ConfigurationImpl::Profile profile;
    std::vector<std::string> events;
  };
  const Case cases[] = {{ConfigurationImpl::Profile::kStorage, {"established"}},
                        {ConfigurationImpl::Profile::kCamera, {"established", "failed 8"}}};
  startWith(gateway(1, "3.5"), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.profile));
    events_ = std::make_shared<IceEvents>();
    // The tunnel reads the profile and the session from its configuration.
    auto configuration = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), c.profile);
    configuration->load(testsupport::IceHomeNet::kSessionId, "nas");
    std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(1, configuration);
    ASSERT_TRUE(eventsAre({"established"})) << net_.output();
    auto failed = std::make_shared<HTTPClient>([](std::shared_ptr<HTTPClient>) {}, false);
    failed->errorString("timeout");
    // Handed in while the gateway's keep-alives have just been seen.
    ASSERT_TRUE(eventually([&] {
      return onLoop([&] {
        if (!tunnel->dataSeen()) return false;
        tunnel->verifyResult(failed);
        return true;
      });
    }));
    EXPECT_TRUE(eventsAre(c.events)) << testing::PrintToString(events_->events());
    EXPECT_EQ(tunnel->isClosed(), c.events.size() == 2);
    tunnel->close();
  }
}

// No pair can succeed (the gateway hears only relayed checks and there is
// no relay): the component fails, or the set-up deadline ends the attempt,
// with reason 7 either way; the tunnel never stays "trying".
TEST_F(IceTunnelTest, NoPathGivesReasonSevenWithinTheSetUpDeadline) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  testsupport::IceGatewaySpec spec = gateway(1, "3.5");
  spec.relayedOnly = true;
  startWith(spec, false);
  const auto start = std::chrono::steady_clock::now();
  std::weak_ptr<TunnelViaICE> weak = connectTunnel(1);
  EXPECT_TRUE(eventsAre({"failed 7"})) << testing::PrintToString(events_->events());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<float>(LongIntervals::iceSetupSeconds() + 5));
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// Twenty set-ups in a row, each closed from another thread at a different
// moment (at once, mid-gathering or searching, when ready): every tunnel
// goes, the gateways' sessions and namespaces end, no port stays mapped,
// and the loop keeps running. ASan/LSan builds see anything left.
TEST_F(IceTunnelTest, SetUpsClosedFromAnotherThreadLeaveNothing) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  testsupport::IceGatewaySpec spec = gateway(1, "3.5");
  spec.silenceMs = 2000;  // sessions whose client left before the checks end by silence
  startWith(spec);
  std::vector<std::weak_ptr<TunnelViaICE>> made;
  for (int i = 0; i < 20; ++i) {
    events_ = std::make_shared<IceEvents>();
    std::shared_ptr<TunnelViaICE> tunnel = connectTunnel(1);
    made.push_back(tunnel);
    switch (i % 4) {
      case 0: break;  // closed at once
      case 1: ASSERT_TRUE(eventually([&] { return tunnel->phases().gatheredNs != 0; })); break;
      case 2: ASSERT_TRUE(eventually([&] { return tunnel->phases().answeredNs != 0; })); break;
      case 3: ASSERT_TRUE(eventually([&] { return tunnel->isReady(); })); break;
    }
    std::thread([tunnel] { tunnel->close(); }).join();
  }
  for (auto& weak : made) EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  for (std::uint16_t port = 40000; port < 40064; ++port) EXPECT_FALSE(IcePortMap::instance().findTunnel(port)) << port;
  EXPECT_TRUE(eventually([&] { return net_.namespaces(1).empty(); })) << net_.output();
  EXPECT_EQ(onLoop([] { return 7; }), 7);
}

}  // namespace
