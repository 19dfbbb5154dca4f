// What relay and forward tunnels send: the copy of each request re-addressed
// by kind and version, the cookies that mark gateway and device, and the
// update-cache mark on exactly one request.
#include <gtest/gtest.h>

#include "core/tunnel/tunnel_fixture.h"
#include "core/tunnel/TunnelViaHTTP.h"

namespace {

using testsupport::makeGateway;

// One row: the gateway's version and ports, the URL asked for, and the scheme, port and reporting
// name the copy must end up with. Ports are numbers on the gateway's side and text on the
// request's side.
struct Case {
  const char* kind;
  const char* version;
  int forwardPort;
  bool localForward;
  int relayPort;
  int relayPortTLS;
  const char* url;
  const char* scheme;
  const char* port;
  const char* reporting;
};

class ReaddressTest : public TunnelTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReaddressTest, SchemeHostAndPortByKindAndVersion) {
  const Case& c = GetParam();
  // The registry hands out plain Tunnel pointers, while readdress and reportingName are reached
  // here through TunnelViaHTTP; a kind of another class would give null and stop at the assertion.
  auto tunnel = std::dynamic_pointer_cast<TunnelViaHTTP>(
      make(c.kind, makeGateway(7, c.version, c.forwardPort, c.localForward, c.relayPort, c.relayPortTLS)));
  ASSERT_TRUE(tunnel);
  HTTPRequest request(c.url, 0);
  auto copy = tunnel->readdress(request);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getScheme(), c.scheme);
  EXPECT_EQ(copy->getHost(), "127.0.0.1");
  EXPECT_EQ(copy->getPort(), c.port);
  EXPECT_EQ(copy->getPath(), request.getPath());
  EXPECT_EQ(tunnel->reportingName(), c.reporting);
  EXPECT_EQ(request.getHost(), "192.168.1.20");  // the caller's request stays as it was
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReaddressTest,
    ::testing::Values(Case{"TunnelViaRelay", "3.2", 0, false, 1443, 1443, "https://192.168.1.20:80/a", "http", "1443", "RELAY"},
                      Case{"TunnelViaRelay", "3.2", 0, false, 9000, 8443, "http://192.168.1.20:80/a", "https", "8443", "RELAY"},
                      Case{"TunnelViaRelay", "2.9", 0, false, 9000, 8443, "http://192.168.1.20:80/a", "https", "9000", "RELAY"},
                      Case{"TunnelViaRelay", "2.9", 0, false, 1443, 8443, "https://192.168.1.20:80/a", "http", "1443", "RELAY"},
                      Case{"TunnelViaForward", "3.2", 15700, true, 0, 0, "http://192.168.1.20:80/a", "http", "15700", "LOCAL"},
                      Case{"TunnelViaForward", "3.2", 8080, false, 0, 0, "http://192.168.1.20:80/a", "https", "8080", "FORWARD"},
                      Case{"TunnelViaForward", "2.9", 8080, false, 0, 0, "https://192.168.1.20:80/a", "http", "8080", "FORWARD"},
                      Case{"TunnelViaForward", "3.2", 8080, false, 0, 0, "ice://192.168.1.20:80/a", "ice", "8080", "FORWARD"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST_F(TunnelTest, CookiesMarkGatewayAndDevice) {
  auto gc = makeGateway(7, "3.2", 8080, false, 0, 0);
  auto tunnel = std::dynamic_pointer_cast<TunnelViaHTTP>(make("TunnelViaForward", gc));
  HTTPRequest request("http://192.168.1.20:80/a", 10);
  // A session cookie already in the request must be replaced by the current one, not sent beside
  // it, while a cookie the tunnel does not know passes through unchanged.
  request.setCookie("JSESSIONID", "stale");
  request.setCookie("OWN", "kept");
  auto copy = tunnel->readdress(request);
  // The whole header is compared, so order and separator count too: the replaced session keeps its
  // place in front, and gateway 7 and device 10 are appended after the caller's own cookie.
  EXPECT_EQ(copy->getHeader("Cookie"), "JSESSIONID=SESSION-1, OWN=kept, GC_ID=7, LD_ID=10");

  // The verify request is re-addressed like any other, so it gains the session and the gateway
  // mark. It concerns no device and therefore has no LD_ID; its DST_PORT is the verify port for
  // version 3.2.
  auto verify = tunnel->readdress(*Tunnel::makeVerifyRequest(gc->version));
  EXPECT_EQ(verify->getHeader("Cookie"), "DST_PORT=4080, JSESSIONID=SESSION-1, GC_ID=7");
  EXPECT_EQ(verify->getPath(), "/verify");
}

TEST_F(TunnelTest, UpdateCacheMarksExactlyOneRequest) {
  auto gc = makeGateway(7, "3.2", 8080, false, 0, 0);
  auto device = std::make_shared<testsupport::TestLanDevice>(10, gc);
  // The request names its device only by the number 10, so the device has to be in the
  // configuration for its update-cache flag to reach the cookie.
  config_->addLanDevice(device);
  auto tunnel = std::dynamic_pointer_cast<TunnelViaHTTP>(make("TunnelViaForward", gc));
  HTTPRequest request("http://192.168.1.20:80/a", 10);
  EXPECT_EQ(tunnel->readdress(request)->getHeader("Cookie").find("UPDATE_CACHE"), std::string::npos);
  device->setUpdateCache(true);
  EXPECT_NE(tunnel->readdress(request)->getHeader("Cookie").find("UPDATE_CACHE=1"), std::string::npos);
  // Making the previous copy already used up the flag, although nothing was sent. Calling
  // readdress just to look at the result would therefore take the mark away from the real request.
  EXPECT_EQ(tunnel->readdress(request)->getHeader("Cookie").find("UPDATE_CACHE"), std::string::npos);
}

TEST_F(TunnelTest, UnusableAddressRefusesSessions) {
  // Forward port 0 leaves no address to send to: readdress then returns null, and a session
  // through the tunnel must still call its client back, with an error, or fetch would wait until
  // its bound.
  auto noForward = std::dynamic_pointer_cast<TunnelViaHTTP>(make("TunnelViaForward", makeGateway(7, "3.2", 0, false, 0, 0)));
  EXPECT_FALSE(noForward->readdress(HTTPRequest("http://192.168.1.20:80/a", 0)));
  auto client = fetch(noForward, "http://192.168.1.20:80/a");
  EXPECT_TRUE(client->hasError());
}

TEST(TunnelVerifyPort, ByVersion) {
  // The port changes between 3.4 and 3.5. Version 4.0 is there because its minor number is below
  // 5: comparing the minor alone would wrongly give 4080.
  const std::pair<GatewayClient::Version, const char*> cases[] = {
      {{2, 9}, "4080"}, {{3, 0}, "4080"}, {{3, 4}, "4080"}, {{3, 5}, "4848"}, {{4, 0}, "4848"}};
  for (const auto& c : cases) EXPECT_EQ(Tunnel::verifyPort(c.first), c.second) << c.first.major << "." << c.first.minor;
}

}  // namespace
