// What the ICE tunnel reads from and writes for the service, without a
// network: the gateway's LAN address taken from its candidate text (which
// comes from the network), the search path, and the local ports handed out
// from the search answer's range.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/PercentEncode.h"
#include "support/datagram_tunnel.h"
#include "core/tunnel/TunnelViaICE.h"

namespace {

std::uint32_t address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(IceTextTest, LanAddressIsTheFirstHostItemsAddressOrNothing) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"h:192.168.1.20|40000:user|-:-|0:1000|1,a:1,k:AAAA", address("192.168.1.20")},
      {"h:10.0.0.7|1", address("10.0.0.7")},
      // Only a first item of type h counts: "1,h" is no piece "h".
      {"s:1.2.3.4|5:u|p:0:1|1,h:10.0.0.1|6", 0},
      {"h:300.1.2.3|1:u|p:-|0:1|1", 0},
      {"h:", 0},
      {"h", 0},
      {"", 0},
      {"r:1.2.3.4|5,h|h:9.9.9.9", address("9.9.9.9")},
  };
  for (const Case& c : cases) EXPECT_EQ(TunnelViaICE::lanAddressOf(c.text), c.expected) << c.text;
}

TEST(IceTextTest, SearchPathCarriesTheTextPercentEncodedWhole) {
  const std::string text = "h:127.0.0.1|5000:u+f/x|p=w:0:1|1,a:1,k:ab+/cd=";
  const std::string path = TunnelViaICE::searchPath(17, text);
  const std::string head = "/kv/ice/search/?gcId=17&candidates=";
  ASSERT_EQ(path.compare(0, head.size(), head), 0) << path;
  const std::string encoded = path.substr(head.size());
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos)
      << encoded;
  EXPECT_EQ(percentDecode(encoded), text);
}

TEST(IceTextTest, LocalPortsCycleThroughTheRangeWithoutItsEnd) {
  auto tunnel = std::make_shared<testsupport::DatagramTestTunnel>(nullptr, nullptr, nullptr);
  tunnel->setPortRange(5000, 5003);
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 5; ++i) ports.push_back(tunnel->nextLocalPort());
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{5000, 5001, 5002, 5000, 5001}));
  tunnel->setPortRange(65534, 65535);
  EXPECT_EQ(tunnel->nextLocalPort(), 65534);
  EXPECT_EQ(tunnel->nextLocalPort(), 65534);
}

}  // namespace
