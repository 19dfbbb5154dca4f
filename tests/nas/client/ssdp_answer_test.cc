// Reading the LAN search's answers: the LOCATION's host and the "/info"
// reply, with hostile input.
#include <gtest/gtest.h>

#include <string>

#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/client/SsdpAnswer.h"
#include "core/http/HTTPRequest.h"

namespace {

// Runs two tables of input through the answer parsers. A datagram goes through SsdpAnswer to its
// host and then through the discoverer to an info request, and both must agree on which answers
// are usable. A reply body goes through readInfo to its mac, version and ownership flag. This
// helper adds the status line and the blank line that ends the headers, so callers close each
// header with its own CRLF.
std::string answerWith(const std::string& headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

TEST(SsdpAnswerTest, LocationHost) {
  const struct {
    std::string datagram;
    // Empty means the datagram yields no host, and then no request either.
    std::string host;
  } cases[] = {
      {answerWith("LOCATION: http://192.168.1.20:49152/rootDesc.xml\r\n"), "192.168.1.20"},
      {answerWith("location: http://nas.home:80/\r\n"), "nas.home"},
      {answerWith("ST: upnp:rootdevice\r\n"), ""},
      {answerWith("LOCATION: \r\n"), ""},
      {answerWith("LOCATION: http:///x\r\n"), ""},
      {answerWith("LOCATION: http://10.0.0.1:99999/\r\n"), ""},
      {answerWith("LOCATION: http://10.0.0.1:-1/\r\n"), ""},
      {"\xff\xfe garbage without lines", ""},
      {"", ""},
      // Only the first 2048 bytes are read: a LOCATION within them counts.
      {answerWith("LOCATION: http://10.0.0.7/\r\nX-PAD: " + std::string(4000, 'p') + "\r\n"), "10.0.0.7"},
      {answerWith("X-PAD: " + std::string(4000, 'p') + "\r\nLOCATION: http://10.0.0.7/\r\n"), ""},
  };
  for (const auto& c : cases) {
    // The message is cut to 80 bytes because two rows carry 4000 bytes of padding.
    EXPECT_EQ(SsdpAnswer::locationHost(c.datagram), c.host) << c.datagram.substr(0, 80);
    auto request = BrennockLanDeviceDiscoverer::infoRequestFor(c.datagram);
    if (c.host.empty()) {
      EXPECT_FALSE(request);
      continue;
    }
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getHost(), c.host);
    // Only the host is taken from LOCATION: rows naming port 49152, port 80 or no port all lead to
    // 15700.
    EXPECT_EQ(request->getPort(), "15700");
    EXPECT_EQ(request->getPath(), "/info");
    EXPECT_EQ(request->getHeader("cookie"), "SERVICE=VERIFY");
  }
}

TEST(SsdpAnswerTest, InfoReply) {
  const struct {
    std::string body;
    std::string mac;
    std::string version;
    // Goes by truthiness, not by type: 0.5, "yes" and [0] count as true, while 0, "", [], {}, null
    // and a missing member count as false.
    bool ours;
  } cases[] = {
      {R"({"mac":"00:11:22:33:44:55","version":"3.4","stelvane":true})", "00:11:22:33:44:55", "3.4", true},
      {R"({"mac":"m","stelvane":false})", "m", "", false},
      {R"({"mac":"m","stelvane":1})", "m", "", true},
      {R"({"mac":"m","stelvane":0})", "m", "", false},
      {R"({"mac":"m","stelvane":0.5})", "m", "", true},
      {R"({"mac":"m","stelvane":"yes"})", "m", "", true},
      {R"({"mac":"m","stelvane":""})", "m", "", false},
      {R"({"mac":"m","stelvane":[0]})", "m", "", true},
      {R"({"mac":"m","stelvane":[]})", "m", "", false},
      {R"({"mac":"m","stelvane":{"a":1}})", "m", "", true},
      {R"({"mac":"m","stelvane":{}})", "m", "", false},
      {R"({"mac":"m","stelvane":null})", "m", "", false},
      {R"({"mac":"m"})", "m", "", false},
      // Wrong types count as absent.
      {R"({"mac":12345,"version":3.4,"stelvane":true})", "", "", true},
      {R"({"mac":{"a":"b"},"version":["3"],"stelvane":true})", "", "", true},
      {R"(["mac","stelvane"])", "", "", false},
      {"not json", "", "", false},
  };
  for (const auto& c : cases) {
    SsdpAnswer::Info info = SsdpAnswer::readInfo(c.body);
    EXPECT_EQ(info.mac, c.mac) << c.body;
    EXPECT_EQ(info.version, c.version) << c.body;
    EXPECT_EQ(info.ours, c.ours) << c.body;
    // Both halves are needed: a mac of 12345 reads as empty though the host is ours, and "m" with
    // stelvane false is not ours.
    EXPECT_EQ(info.identifies(), c.ours && !c.mac.empty()) << c.body;
  }
}

}  // namespace
