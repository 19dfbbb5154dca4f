/*
 * Checks the gateway record by itself, without a service or an event loop. JSON text goes through
 * the same reading function that fills a record, and the tests then look at what was derived from
 * it: the version, the forward address and port, and the connected flag. Further tests fix the
 * initial values, the tolerance of the version parser and which fields make two records differ.
 * The tests share no state, so they can run in any order.
 */
#include "core/config/GatewayClient.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/config/ConfigurationImpl.h"
#include "core/config/JsonRead.h"

namespace {

// A parse error is reported but does not stop the test, because the fatal ASSERT macros cannot be
// used in a function that returns a value.
GatewayClient fromJson(const std::string& text) {
  Json::Value obj;
  EXPECT_TRUE(jsonread::parse(text, &obj)) << text;
  GatewayClient gc;
  readGatewayClientObject(obj, &gc, true);
  return gc;
}

TEST(GatewayClientTest, DefaultConstructorInitialisesEveryField) {
  GatewayClient gc;
  EXPECT_EQ(gc.id, 0u);
  EXPECT_EQ(gc.stunPort, 0);
  EXPECT_EQ(gc.turnPort, 0);
  EXPECT_EQ(gc.relayPort, 0);
  EXPECT_EQ(gc.relayPortTLS, 0);
  EXPECT_EQ(gc.forwardPort, 0);
  EXPECT_TRUE(gc.stunAddress.empty());
  EXPECT_TRUE(gc.forwardAddress.empty());
  EXPECT_TRUE(gc.status.empty());
  EXPECT_FALSE(gc.tunnelConnected);
  EXPECT_EQ(gc.lastFailureReason, 0);
  EXPECT_TRUE(gc.tunnelReportingName.empty());
  EXPECT_TRUE(gc.lanDevices.empty());
  EXPECT_FALSE(gc.atLeastVersion3);
  EXPECT_EQ(gc.iceAttemptsLeft, 0);
  EXPECT_FALSE(gc.localForward);
  EXPECT_EQ(gc.version.major, 0);
  EXPECT_EQ(gc.version.minor, 0);
  EXPECT_FALSE(gc.connected);
  EXPECT_TRUE(gc.mac.empty());
  EXPECT_FALSE(gc.foundOnLan);
}

// Neighbouring parameters have the same type, so each gets a different value and a swap would
// show. Fields without a parameter keep their defaults.
TEST(GatewayClientTest, TenArgumentConstructor) {
  GatewayClient gc(9, "stun", 3478, "turn", 3479, "u", "p", "relay", 1443, 1444);
  EXPECT_EQ(gc.id, 9u);
  EXPECT_EQ(gc.stunAddress, "stun");
  EXPECT_EQ(gc.stunPort, 3478);
  EXPECT_EQ(gc.turnAddress, "turn");
  EXPECT_EQ(gc.turnPort, 3479);
  EXPECT_EQ(gc.turnUsername, "u");
  EXPECT_EQ(gc.turnPassword, "p");
  EXPECT_EQ(gc.relayIp, "relay");
  EXPECT_EQ(gc.relayPort, 1443);
  EXPECT_EQ(gc.relayPortTLS, 1444);
  EXPECT_EQ(gc.forwardPort, 0);
  EXPECT_FALSE(gc.connected);
  EXPECT_FALSE(gc.atLeastVersion3);
}

// The major number must be followed by a dot or the end of the text, so "3x" gives 0.0, while
// trailing characters after the minor are ignored and "3.1b" gives 3.1. A missing minor counts as
// 0. A number too large for int, such as 99999999999, gives 0.0 and not a wrapped value.
TEST(GatewayClientTest, VersionParse) {
  const struct {
    const char* text;
    int major, minor;
  } cases[] = {
      {"3.1", 3, 1}, {"3.1.2", 3, 1}, {"3.1b", 3, 1}, {"10.1", 10, 1}, {"2.9", 2, 9},  {"3", 3, 0},
      {"x", 0, 0},   {"", 0, 0},      {"3.", 3, 0},   {".5", 0, 0},    {" 3.4", 3, 4}, {"3x", 0, 0},
      {"99999999999.1", 0, 0},
  };
  for (const auto& c : cases) {
    GatewayClient::Version v(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
  }
}

TEST(GatewayClientTest, VersionComparisons) {
  GatewayClient::Version v34("3.4"), v101("10.1"), v29("2.9");
  EXPECT_TRUE(v34.atLeast(3, 0));
  EXPECT_TRUE(v34.atMost(3, 4));
  EXPECT_FALSE(v34.atLeast(3, 5));
  // Numbers are compared, not text: as strings, "10.1" would sort before "3.0".
  EXPECT_TRUE(v101.atLeast(3, 0));
  EXPECT_TRUE(v101.atLeast(3, 5));
  EXPECT_FALSE(v29.atLeast(3, 0));
  EXPECT_TRUE(v29.atMost(2, 9));
}

// A local address wins over a public one even when a mapped port is given: the first case yields
// 15700, not 8080.
TEST(GatewayClientTest, ForwardRule) {
  GatewayClient local =
      fromJson(R"({"localIpAddress":"192.168.1.5","publicIpAddress":"203.0.113.7","upnpPort":8080,"version":"3.0"})");
  EXPECT_EQ(local.forwardAddress, "192.168.1.5");
  EXPECT_EQ(local.forwardPort, 15700);
  EXPECT_TRUE(local.localForward);
  EXPECT_TRUE(local.hasForward());

  GatewayClient dns = fromJson(R"({"localIpAddressDns":"gw.home","publicIpAddress":"203.0.113.7","upnpPort":8080})");
  EXPECT_EQ(dns.forwardAddress, "gw.home");
  EXPECT_EQ(dns.forwardPort, 15700);
  EXPECT_TRUE(dns.localForward);

  GatewayClient pub = fromJson(R"({"publicIpAddress":"203.0.113.7","upnpPort":8080,"version":"2.9"})");
  EXPECT_EQ(pub.forwardAddress, "203.0.113.7");
  EXPECT_EQ(pub.forwardPort, 8080);
  EXPECT_FALSE(pub.localForward);
  EXPECT_TRUE(pub.hasForward());

  // The address alone is not enough: without a mapped port the port stays 0 and there is no
  // forward.
  GatewayClient noUpnp = fromJson(R"({"publicIpAddress":"203.0.113.7","version":"3.5"})");
  EXPECT_EQ(noUpnp.forwardPort, 0);
  EXPECT_FALSE(noUpnp.hasForward());

  GatewayClient oldLocal = fromJson(R"({"localIpAddress":"192.168.1.5","version":"2.9"})");
  EXPECT_FALSE(oldLocal.hasForward());

  // Wrong types count as absent.
  GatewayClient wrong = fromJson(R"({"localIpAddress":5,"publicIpAddress":[1],"upnpPort":"80","version":3.4})");
  EXPECT_EQ(wrong.forwardAddress, "");
  EXPECT_EQ(wrong.forwardPort, 0);
  // The version is the exception here: the JSON number 3.4 is read like the text "3.4", whereas
  // the port given as the string "80" is not.
  EXPECT_EQ(wrong.version.major, 3);
  EXPECT_EQ(wrong.version.minor, 4);
  GatewayClient negative = fromJson(R"({"publicIpAddress":"203.0.113.7","upnpPort":-5})");
  EXPECT_EQ(negative.forwardPort, 0);
}

TEST(GatewayClientTest, StatusAndConnected) {
  EXPECT_TRUE(fromJson(R"({"status":"CONNECTED"})").connected);
  EXPECT_FALSE(fromJson(R"({"status":"OFFLINE"})").connected);
  // A status that is not a string is not taken as connected, even if it is true.
  EXPECT_FALSE(fromJson(R"({"status":true})").connected);
  EXPECT_TRUE(fromJson(R"({"version":"3.0"})").atLeastVersion3);
  EXPECT_FALSE(fromJson(R"({"version":"2.9"})").atLeastVersion3);
}

// Status, connection, tunnel state and remaining attempts change while a gateway is in use and do
// not make records differ. The MAC, foundOnLan and the version do.
TEST(GatewayClientTest, Comparison) {
  GatewayClient a(1, "s", 1, "t", 2, "u", "p", "r", 3, 4), b(1, "s", 1, "t", 2, "u", "p", "r", 3, 4);
  b.status = "OFFLINE";
  b.connected = true;
  b.tunnelConnected = true;
  b.iceAttemptsLeft = 3;
  EXPECT_FALSE(a != b);
  b.mac = "m";
  EXPECT_TRUE(a != b);
  // Each change is undone before the next, so that every inequality has a single cause.
  b.mac.clear();
  b.foundOnLan = true;
  EXPECT_TRUE(a != b);
  b.foundOnLan = false;
  b.setVersion("3.1");
  EXPECT_TRUE(a != b);
}

}  // namespace
