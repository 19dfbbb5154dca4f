// The TURN socket in Google mode against a UDP socket standing where the
// relay server is: what goes out (Send requests with the datagram at its
// real length, the lock asked for the selected peer only, raw data after
// the lock, nothing sent past the relay) and how packets are unwrapped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "socket/turn.h"
#include "socket/udp_bsd.h"

namespace {

uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string attribute(uint16_t type, const std::string& value) {
  std::string out = be16(type) + be16(static_cast<uint16_t>(value.size())) + value;
  out.append((4 - value.size() % 4) % 4, '\0');
  return out;
}

std::string message(uint16_t type, const std::string& id, const std::string& attrs) {
  return be16(type) + be16(static_cast<uint16_t>(attrs.size())) + id + attrs;
}

// The plain IPv4 address attribute value of 127.0.0.1:port.
std::string address_value(uint16_t port) {
  return std::string("\x00\x01", 2) + be16(port) + std::string("\x7f\x00\x00\x01", 4);
}

const std::string kCookie = attribute(0x000F, std::string("\x72\xC6\x4B\xC6", 4));

// Attributes by type; each value at the length its field states.
std::map<uint16_t, std::string> attributes(const std::string& msg) {
  std::map<uint16_t, std::string> out;
  size_t pos = 20;
  while (pos + 4 <= msg.size()) {
    uint16_t len = get16(msg, pos + 2);
    out[get16(msg, pos)] = msg.substr(pos + 4, len);
    pos += 4 + ((len + 3u) & ~3u);
  }
  return out;
}

std::string payload(size_t len) {
  std::string data(len, '\0');
  for (size_t i = 0; i < len; i++) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

class TurnSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarn_address_init(&loopback_);
    ASSERT_TRUE(tarn_address_set_from_string(&loopback_, "127.0.0.1"));
    base_ = tarn_udp_bsd_socket_new(&loopback_);
    server_sock_ = tarn_udp_bsd_socket_new(&loopback_);
    ASSERT_NE(base_, nullptr);
    ASSERT_NE(server_sock_, nullptr);
    peer_ = loopback_;
    tarn_address_set_port(&peer_, 40001);
    other_peer_ = loopback_;
    tarn_address_set_port(&other_peer_, 40002);
    relayed_ = loopback_;
    tarn_address_set_port(&relayed_, 50000);
    turn_ = tarn_turn_socket_new(nullptr, &relayed_, base_, &server_sock_->addr, "relay-user",
                                 "unused", STUN_USAGE_TURN_COMPATIBILITY_GOOGLE);
    ASSERT_NE(turn_, nullptr);
  }
  void TearDown() override {
    tarn_socket_free(turn_);
    tarn_socket_free(base_);
    tarn_socket_free(server_sock_);
  }

  // The next datagram the server side got, or "" after the wait.
  std::string captured(int wait_ms = 2000) {
    struct pollfd pfd = {server_sock_->fileno, POLLIN, 0};
    if (poll(&pfd, 1, wait_ms) != 1) return "";
    char buf[70000];
    ssize_t n = recv(server_sock_->fileno, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  bool send(const TarnAddress* to, const std::string& data) {
    return tarn_socket_send(turn_, to, static_cast<unsigned>(data.size()), data.data());
  }

  // Unwraps a packet from `source` into a 1500-byte buffer.
  int unwrap(const TarnAddress* source, const std::string& packet, std::string* out,
             TarnAddress* from, TarnSocket** receiver) {
    char buf[1500];
    *receiver = base_;
    tarn_address_init(from);
    int n = tarn_turn_socket_parse_recv(turn_, receiver, from, sizeof(buf), buf, source,
                                        packet.data(), static_cast<unsigned>(packet.size()));
    if (n > 0) out->assign(buf, static_cast<size_t>(n));
    return n;
  }

  TarnAddress loopback_, peer_, other_peer_, relayed_;
  TarnSocket* base_ = nullptr;
  TarnSocket* server_sock_ = nullptr;
  TarnSocket* turn_ = nullptr;
};

TEST_F(TurnSocketTest, DatagramsAreWrappedUntilTheLockAndRawAfterIt) {
  // Before any peer is set: a Send request without the lock.
  std::string first = payload(101);
  ASSERT_TRUE(send(&peer_, first));
  std::string req = captured();
  ASSERT_GE(req.size(), 20u);
  EXPECT_EQ(get16(req, 0), 0x0004);
  auto attrs = attributes(req);
  EXPECT_EQ(attrs[0x0013], first) << "DATA carries its real length";
  EXPECT_EQ(attrs[0x0006], "relay-user");
  EXPECT_EQ(attrs[0x0011], address_value(40001));
  EXPECT_EQ(attrs.count(0x8001), 0u);

  // The selected peer: its datagrams ask for the lock, up to 1457 bytes.
  ASSERT_TRUE(tarn_turn_socket_set_peer(turn_, &peer_));
  std::string big = payload(1457);
  ASSERT_TRUE(send(&peer_, big));
  std::string lock_req = captured();
  attrs = attributes(lock_req);
  EXPECT_EQ(attrs[0x0013], big);
  EXPECT_EQ(attrs[0x8001], std::string("\x00\x00\x00\x01", 4));
  ASSERT_TRUE(send(&other_peer_, first));
  EXPECT_EQ(attributes(captured()).count(0x8001), 0u) << "only the selected peer is locked";

  // The relay's answer with OPTIONS bit 0 locks the peer.
  std::string answer = message(0x0104, lock_req.substr(4, 16),
                               kCookie + attribute(0x8001, std::string("\x00\x00\x00\x01", 4)));
  std::string out;
  TarnAddress from;
  TarnSocket* receiver;
  EXPECT_EQ(unwrap(&server_sock_->addr, answer, &out, &from, &receiver), 0);

  ASSERT_TRUE(send(&peer_, big));
  EXPECT_EQ(captured(), big) << "raw after the lock";
  ASSERT_EQ(unwrap(&server_sock_->addr, big, &out, &from, &receiver), 1457);
  EXPECT_EQ(out, big);
  EXPECT_TRUE(tarn_address_equal(&from, &peer_));
  EXPECT_EQ(receiver, turn_);
  // Other peers still go wrapped.
  ASSERT_TRUE(send(&other_peer_, first));
  EXPECT_EQ(get16(captured(), 0), 0x0004);
}

TEST_F(TurnSocketTest, NothingIsSentPastTheRelayWhenWrappingCannotFit) {
  // A payload whose Send request exceeds a STUN message: refused, not sent raw.
  EXPECT_FALSE(send(&peer_, payload(65535)));
  EXPECT_EQ(captured(300), "");
  // The largest that fits still goes wrapped.
  std::string large = payload(60000);
  ASSERT_TRUE(send(&peer_, large));
  EXPECT_EQ(attributes(captured())[0x0013], large);
}

TEST_F(TurnSocketTest, PacketsAreUnwrappedOnlyFromTheServerAndNeverCut) {
  std::string address = address_value(40002);
  struct Case {
    const char* name;
    bool from_server;
    size_t data_len;
    int expected;  // -2: delivered unchanged
  } cases[] = {
      {"data indication", true, 700, 700},
      {"data larger than the reader", true, 2000, 0},
      {"same bytes from elsewhere", false, 700, -2},
  };
  for (const Case& c : cases) {
    std::string data = payload(c.data_len);
    std::string packet = message(0x0115, std::string(16, 'D'),
                                 kCookie + attribute(0x0012, address) + attribute(0x0013, data));
    TarnAddress source = c.from_server ? server_sock_->addr : other_peer_;
    std::string out;
    TarnAddress from;
    TarnSocket* receiver;
    int n = unwrap(&source, packet, &out, &from, &receiver);
    if (c.expected == -2) {
      EXPECT_EQ(n, static_cast<int>(packet.size())) << c.name;
      EXPECT_EQ(out, packet) << c.name;
      EXPECT_EQ(receiver, base_) << c.name;
      continue;
    }
    EXPECT_EQ(n, c.expected) << c.name;
    if (c.expected > 0) {
      EXPECT_EQ(out, data) << c.name;
      EXPECT_TRUE(tarn_address_equal(&from, &other_peer_)) << c.name;
      EXPECT_EQ(receiver, turn_) << c.name;
    }
  }
}

}  // namespace
