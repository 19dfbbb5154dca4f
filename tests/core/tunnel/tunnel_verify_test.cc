// Verification of a tunnel against a scripted gateway: established only on
// a complete 2xx, at once and without a request for gateways before 3.0,
// checked again periodically, and a failure (first or later) reported once
// as reason 8 with the tunnel closed and silent afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/tunnel/tunnel_fixture.h"
#include "support/scripted_server.h"

namespace {

using testsupport::makeGateway;
using testsupport::makeReply;
using testsupport::ScriptedServer;

// In these answers Content-Length matches the body, 2, 11 and 4 bytes, so a failed verification
// comes from the status and not from a body cut short.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
const char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 11\r\n\r\nno gateway!";
const char kUnavailable[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\ndown";

using Events = std::vector<std::string>;

TEST_F(TunnelTest, VerifiedOnCompleteAnswerThenCheckedPeriodically) {
  ScriptedServer gateway({makeReply(kOk)});
  ASSERT_TRUE(gateway.start());
  auto tunnel = make("TunnelViaForward", makeGateway(7, "3.2", gateway.port(), true, 0, 0));
  // connect is run on the loop, and onLoop returns only when it has run. The 0 is merely a value
  // for it to hand back.
  onLoop([&] { tunnel->connect(); return 0; });
  ASSERT_TRUE(eventually([&] { return events_->events() == Events{"established"}; }));
  // Three requests are the first verification and two periodic checks. The single "established"
  // expected below shows that later successes are not reported again.
  ASSERT_TRUE(eventually([&] { return gateway.requests().size() >= 3; }));  // 0.15 s apart
  const std::string first = gateway.requests()[0];
  // rfind with position 0 can match only at the start, so this is a prefix test on the request
  // line.
  EXPECT_EQ(first.rfind("GET /verify HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("DST_PORT=4080"), std::string::npos);
  EXPECT_NE(first.find("GC_ID=7"), std::string::npos);
  EXPECT_EQ(gateway.connections(), 1);  // the checks reuse the connection
  EXPECT_EQ(events_->events(), Events{"established"});
  tunnel->close();
  const size_t seen = gateway.requests().size();
  // Two more periods pass without a check.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(gateway.requests().size(), seen + 1);  // at most one already under way
}

TEST_F(TunnelTest, FirstVerificationNot2xxIsReasonEight) {
  for (const char* answer : {kBadGateway, kUnavailable, "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!"}) {
    // Each answer gets its own recorder, put in place before the tunnel is made, so that events
    // from an earlier round cannot be taken for this round's.
    events_ = std::make_shared<EventRecorder>();
    ScriptedServer relay({makeReply(answer)});
    ASSERT_TRUE(relay.start());
    // Version 3.5 is the first with verify port 4848, which the DST_PORT check at the end of the
    // round looks for.
    auto tunnel = make("TunnelViaForward", makeGateway(7, "3.5", relay.port(), true, 0, 0));
    onLoop([&] { tunnel->connect(); return 0; });
    ASSERT_TRUE(eventually([&] { return !events_->events().empty(); })) << answer;
    EXPECT_EQ(events_->events(), Events{"failed 8"}) << answer;
    // The failure is told before the tunnel closes itself, on its loop.
    EXPECT_TRUE(eventually([&] { return tunnel->isClosed(); }));
    EXPECT_NE(relay.requests()[0].find("DST_PORT=4848"), std::string::npos);
  }
}

TEST_F(TunnelTest, AnswerCutShortIsNotVerified) {
  // The head promises 10 bytes, but only 2 arrive before the connection closes. The status is 200,
  // so a tunnel that judged by the status line alone would wrongly be established.
  ScriptedServer gateway({makeReply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nOK", testsupport::ScriptedReply::After::kClose)});
  ASSERT_TRUE(gateway.start());
  auto tunnel = make("TunnelViaForward", makeGateway(7, "3.2", gateway.port(), true, 0, 0));
  onLoop([&] { tunnel->connect(); return 0; });
  ASSERT_TRUE(eventually([&] { return !events_->events().empty(); }));
  EXPECT_EQ(events_->events(), Events{"failed 8"});
}

TEST_F(TunnelTest, PeriodicFailureReportedOnceThenSilent) {
  // The first verification gets the 200 and the first periodic check the 503, so the failure hits
  // a tunnel already reported as established.
  ScriptedServer gateway({makeReply(kOk), makeReply(kUnavailable)});
  ASSERT_TRUE(gateway.start());
  auto tunnel = make("TunnelViaForward", makeGateway(7, "3.2", gateway.port(), true, 0, 0));
  onLoop([&] { tunnel->connect(); return 0; });
  ASSERT_TRUE(eventually([&] { return events_->events().size() == 2; }));
  EXPECT_EQ(events_->events(), (Events{"established", "failed 8"}));
  EXPECT_TRUE(eventually([&] { return tunnel->isClosed(); }));
  // Counted only after the tunnel is closed. At 0.15 s a period, the 500 ms below would bring
  // three more checks if the timer were still running.
  const size_t seen = gateway.requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // over three periods
  EXPECT_EQ(gateway.requests().size(), seen);
  EXPECT_EQ(events_->events().size(), 2u);
}

TEST_F(TunnelTest, OldGatewayEstablishedAtOnceWithoutRequest) {
  ScriptedServer gateway({makeReply(kOk)});
  ASSERT_TRUE(gateway.start());
  auto tunnel = make("TunnelViaForward", makeGateway(7, "2.9", gateway.port(), false, 0, 0));
  onLoop([&] { tunnel->connect(); return 0; });
  // Read without waiting: the event must have been reported inside connect itself, before onLoop
  // returned.
  EXPECT_EQ(events_->events(), Events{"established"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // two periods
  // Connections are counted, not requests, so even an attempt to connect that sends nothing would
  // fail the test; this covers the periodic checks too.
  EXPECT_EQ(gateway.connections(), 0);
}

TEST_F(TunnelTest, ClosedTunnelDropsLateReplyAndRefusesSessions) {
  testsupport::ScriptedReply slow = makeReply(kOk);
  slow.prefix = "HTTP/1.1 200 OK\r\n";
  slow.bytes = "Content-Length: 2\r\n\r\nOK";
  slow.pause = std::chrono::milliseconds(300);
  ScriptedServer gateway({slow});
  ASSERT_TRUE(gateway.start());
  auto tunnel = make("TunnelViaForward", makeGateway(7, "3.2", gateway.port(), true, 0, 0));
  onLoop([&] { tunnel->connect(); return 0; });
  // Waits until the gateway has the request, so that the close falls into the 300 ms pause and the
  // answer arrives at a closed tunnel.
  ASSERT_TRUE(eventually([&] { return gateway.requests().size() == 1; }));
  tunnel->close();
  // Longer than the pause, so the late answer has had time to come; neither success nor failure
  // may be reported for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(events_->events().empty());
  EXPECT_EQ(gateway.requests().size(), 1u);
  // The gateway is still up and would answer, so the error comes from the closed tunnel refusing
  // the session.
  EXPECT_TRUE(fetch(tunnel, "http://192.168.1.20:80/a")->hasError());
}

}  // namespace
