// The UDP base socket on loopback: binding, datagrams both ways with their
// source, batches in order up to the first that fails, batches of runs of
// one size arriving as the same datagrams, batches read with
// each datagram's boundaries and source, joined reads that split back into
// the same datagrams, and oversized datagrams dropped whole instead of
// delivered cut.
#include "socket/udp_bsd.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TarnAddress loopback(unsigned port = 0) {
  TarnAddress addr;
  tarn_address_init(&addr);
  EXPECT_TRUE(tarn_address_set_from_string(&addr, "127.0.0.1"));
  tarn_address_set_port(&addr, port);
  return addr;
}

void wait_readable(TarnSocket* sock) {
  struct pollfd pfd = {sock->fileno, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
}

struct SocketPair {
  TarnSocket* a;
  TarnSocket* b;
  SocketPair() {
    TarnAddress addr = loopback();
    a = tarn_udp_bsd_socket_new(&addr);
    b = tarn_udp_bsd_socket_new(&addr);
  }
  ~SocketPair() {
    tarn_socket_free(a);
    tarn_socket_free(b);
  }
};

TEST(UdpBsdSocketTest, BindsOnLoopbackWithAChosenPort) {
  SocketPair s;
  ASSERT_NE(s.a, nullptr);
  ASSERT_NE(s.b, nullptr);
  EXPECT_NE(tarn_address_get_port(&s.a->addr), 0u);
  EXPECT_NE(tarn_address_get_port(&s.a->addr), tarn_address_get_port(&s.b->addr));
  EXPECT_FALSE(tarn_socket_is_reliable(s.a));
  char buf[16];
  // Nothing waiting is not an error.
  EXPECT_EQ(tarn_socket_recv(s.a, nullptr, sizeof(buf), buf), 0);
  tarn_socket_free(nullptr);
}

TEST(UdpBsdSocketTest, RefusesUnknownFamilies) {
  TarnAddress bad;
  tarn_address_init(&bad);
  bad.s.addr.sa_family = AF_UNIX;
  EXPECT_EQ(tarn_udp_bsd_socket_new(&bad), nullptr);
  // No address at all binds the IPv4 any-address.
  TarnSocket* any = tarn_udp_bsd_socket_new(nullptr);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->addr.s.addr.sa_family, AF_INET);
  tarn_socket_free(any);
}

TEST(UdpBsdSocketTest, DatagramsArriveWholeWithTheirSource) {
  SocketPair s;
  for (size_t len : {1u, 7u, 500u, 1500u}) {
    std::string payload(len, '\0');
    for (size_t i = 0; i < len; i++) payload[i] = static_cast<char>(i * 31 + len);
    ASSERT_TRUE(tarn_socket_send(s.a, &s.b->addr, len, payload.data()));
    wait_readable(s.b);
    std::vector<char> buf(1500);
    TarnAddress from;
    tarn_address_init(&from);
    int n = tarn_socket_recv(s.b, &from, buf.size(), buf.data());
    ASSERT_EQ(n, static_cast<int>(len));
    EXPECT_EQ(std::string(buf.data(), n), payload);
    EXPECT_TRUE(tarn_address_equal(&from, &s.a->addr));
  }
}

// One and a half TCP windows of the ICE tunnel (163840 bytes) in datagrams
// of the tunnel's size arrive at once while nobody reads: the socket holds
// them all (the system's default buffer drops about half).
TEST(UdpBsdSocketTest, BurstOfAWindowAndAHalfWaitsWhole) {
  SocketPair s;
  const size_t kDatagram = 1440;
  const int kCount = 163840 * 3 / 2 / kDatagram;
  const std::string payload(kDatagram, 'w');
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tarn_socket_send(s.a, &s.b->addr, kDatagram, payload.data()));
  std::vector<char> buf(kDatagram);
  int received = 0;
  while (tarn_socket_recv(s.b, nullptr, buf.size(), buf.data()) == static_cast<int>(kDatagram)) ++received;
  EXPECT_EQ(received, kCount);
}

// A batch leaves in one call in order; it stops at the first datagram the
// kernel refuses (one above UDP's limit), and none after that one leaves.
TEST(UdpBsdSocketTest, BatchLeavesInOrderUpToTheFirstRefused) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // 0: one the kernel refuses
    unsigned int sent;
  };
  const std::vector<Case> cases = {
      {"all", {1, 1414, 7, 1500, 300}, 5},
      {"more than one call takes", std::vector<size_t>(150, 1200), 150},
      {"refused in the middle", {40, 41, 0, 43}, 2},
      {"refused first", {0, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    std::vector<std::string> payloads;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      const size_t len = c.lengths[i] == 0 ? 70000 : c.lengths[i];
      payloads.emplace_back(len, static_cast<char>('a' + i % 26));
    }
    std::vector<TarnOutputMessage> messages;
    for (const std::string& p : payloads) messages.push_back({p.data(), static_cast<unsigned int>(p.size())});
    ASSERT_EQ(tarn_socket_send_batch(s.a, &s.b->addr, messages.data(), messages.size()), c.sent);
    std::vector<char> buf(1500);
    for (unsigned int i = 0; i < c.sent; ++i) {
      wait_readable(s.b);
      int n = tarn_socket_recv(s.b, nullptr, buf.size(), buf.data());
      ASSERT_EQ(n, static_cast<int>(payloads[i].size())) << "datagram " << i;
      EXPECT_EQ(std::string(buf.data(), n), payloads[i]) << "datagram " << i;
    }
    // Nothing behind the refused one left.
    EXPECT_EQ(tarn_socket_recv(s.b, nullptr, buf.size(), buf.data()), 0);
  }
}

TEST(UdpBsdSocketTest, OversizedDatagramIsDroppedNotCut) {
  SocketPair s;
  std::string big(1501, 'x');
  std::string next = "after";
  ASSERT_TRUE(tarn_socket_send(s.a, &s.b->addr, big.size(), big.data()));
  ASSERT_TRUE(tarn_socket_send(s.a, &s.b->addr, next.size(), next.data()));
  wait_readable(s.b);
  char buf[1500];
  EXPECT_EQ(tarn_socket_recv(s.b, nullptr, sizeof(buf), buf), 0);
  wait_readable(s.b);
  int n = tarn_socket_recv(s.b, nullptr, sizeof(buf), buf);
  ASSERT_EQ(n, static_cast<int>(next.size()));
  EXPECT_EQ(std::string(buf, n), next);
}

// Datagrams from two senders read in batches: each keeps its boundaries, its
// source and its place; one above the room is dropped whole (length 0) in
// its place; no call returns more than it was asked for.
// Runs of one size leave as segmented sends; the receiver still gets each
// datagram alone, whole and in order, whatever the runs: the last of a run
// shorter, runs longer than one send may carry, sizes that never repeat.
TEST(UdpBsdSocketTest, BatchOfRunsArrivesAsTheSameDatagrams) {
  auto repeat = [](size_t count, size_t len) { return std::vector<size_t>(count, len); };
  auto join = [](std::vector<std::vector<size_t>> parts) {
    std::vector<size_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
  };
  const std::vector<Case> cases = {
      {"one size, more than one send's datagrams", repeat(150, 1414)},
      {"runs ending shorter", join({repeat(5, 1414), {600}, repeat(4, 1414), {200, 200, 1}})},
      {"a run beyond one send's bytes", repeat(60, 1500)},
      {"sizes rising", {10, 20, 30, 1500}},
      {"one datagram", {1414}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    std::vector<std::string> payloads;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string p(c.lengths[i], '\0');
      for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<char>(i * 13 + j);
      payloads.push_back(p);
    }
    std::vector<TarnOutputMessage> messages;
    for (const std::string& p : payloads) messages.push_back({p.data(), static_cast<unsigned int>(p.size())});
    ASSERT_EQ(tarn_socket_send_batch(s.a, &s.b->addr, messages.data(), messages.size()), payloads.size());
    std::vector<char> buf(2000);
    for (size_t i = 0; i < payloads.size(); ++i) {
      wait_readable(s.b);
      int n = tarn_socket_recv(s.b, nullptr, buf.size(), buf.data());
      ASSERT_EQ(n, static_cast<int>(payloads[i].size())) << "datagram " << i;
      EXPECT_EQ(std::string(buf.data(), n), payloads[i]) << "datagram " << i;
    }
    EXPECT_EQ(tarn_socket_recv(s.b, nullptr, buf.size(), buf.data()), 0);
  }
}

TEST(UdpBsdSocketTest, BatchReadKeepsBoundariesSourcesAndOrder) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // sent alternately by the two senders
    unsigned int count;           // asked for per call
  };
  const std::vector<Case> cases = {
      {"mixed sizes", {1, 1414, 7, 1500, 300}, 64},
      {"oversized in the middle", {40, 1501, 42, 65000, 43}, 64},
      {"fewer asked than wait", std::vector<size_t>(10, 200), 4},
      {"more wait than one call reads", std::vector<size_t>(150, 1000), 150},
  };
  const unsigned int kRoom = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    TarnAddress addr = loopback();
    TarnSocket* other = tarn_udp_bsd_socket_new(&addr);
    ASSERT_NE(other, nullptr);
    TarnSocket* senders[2] = {s.a, other};
    std::vector<std::string> payloads;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string p(c.lengths[i], '\0');
      for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<char>(i * 7 + j);
      ASSERT_TRUE(tarn_socket_send(senders[i % 2], &s.b->addr, p.size(), p.data()));
      payloads.push_back(p);
    }
    std::vector<std::vector<char>> rooms(c.count, std::vector<char>(kRoom));
    std::vector<TarnInputMessage> messages(c.count);
    size_t next = 0;
    while (next < payloads.size()) {
      wait_readable(s.b);
      for (unsigned int i = 0; i < c.count; ++i) {
        messages[i].buf = rooms[i].data();
        messages[i].len = kRoom;
        tarn_address_init(&messages[i].from);
      }
      const int got = tarn_socket_recv_batch(s.b, messages.data(), c.count);
      ASSERT_GT(got, 0);
      ASSERT_LE(static_cast<unsigned int>(got), c.count);
      for (int i = 0; i < got; ++i, ++next) {
        ASSERT_LT(next, payloads.size());
        const std::string& want = payloads[next];
        const size_t len = want.size() > kRoom ? 0 : want.size();
        ASSERT_EQ(messages[i].len, len) << "datagram " << next;
        EXPECT_EQ(std::string(messages[i].buf, len), want.substr(0, len)) << "datagram " << next;
        EXPECT_TRUE(tarn_address_equal(&messages[i].from, &senders[next % 2]->addr)) << "datagram " << next;
      }
    }
    EXPECT_EQ(tarn_socket_recv_batch(s.b, messages.data(), c.count), 0);
    tarn_socket_free(other);
  }
}

// A socket that takes joined reads gets a sender's segmented runs as few
// reads; cut at each read's segment size they give back every datagram,
// in order.
TEST(UdpBsdSocketTest, JoinedReadsSplitIntoTheSameDatagrams) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    bool joins;  // a run long enough that some read must hold several
  };
  std::vector<size_t> mixed(40, 1414);
  for (size_t tail : {600, 1414, 1414, 200, 200, 1}) mixed.push_back(tail);
  const std::vector<Case> cases = {
      {"one size, more than one send's datagrams", std::vector<size_t>(150, 1414), true},
      {"runs ending shorter and sizes changing", mixed, true},
      {"single datagrams", {10, 20, 30, 1500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    if (!tarn_udp_bsd_socket_take_joined(s.b)) {
      GTEST_SKIP() << "this kernel does not join UDP datagrams";
    }
    EXPECT_TRUE(s.b->joined);
    std::vector<std::string> payloads;
    std::vector<TarnOutputMessage> out;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string p(c.lengths[i], '\0');
      for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<char>(i * 11 + j);
      payloads.push_back(p);
    }
    for (const std::string& p : payloads) out.push_back({p.data(), static_cast<unsigned int>(p.size())});
    ASSERT_EQ(tarn_socket_send_batch(s.a, &s.b->addr, out.data(), out.size()), payloads.size());
    const unsigned int kRoom = 65536, kCount = 8;
    std::vector<std::vector<char>> rooms(kCount, std::vector<char>(kRoom));
    std::vector<TarnInputMessage> messages(kCount);
    std::vector<std::string> got;
    bool joined = false;
    while (got.size() < payloads.size()) {
      wait_readable(s.b);
      for (unsigned int i = 0; i < kCount; ++i) messages[i] = {rooms[i].data(), kRoom, {}, 0};
      const int n = tarn_socket_recv_batch(s.b, messages.data(), kCount);
      ASSERT_GT(n, 0);
      for (int i = 0; i < n; ++i) {
        const TarnInputMessage& m = messages[i];
        ASSERT_GT(m.len, 0u);
        if (m.segment == 0) {
          got.emplace_back(m.buf, m.len);
          continue;
        }
        joined = true;
        for (unsigned int at = 0; at < m.len; at += m.segment) {
          got.emplace_back(m.buf + at, std::min(m.segment, m.len - at));
        }
        EXPECT_TRUE(tarn_address_equal(&m.from, &s.a->addr));
      }
    }
    EXPECT_TRUE(got == payloads) << got.size() << " datagrams for the " << payloads.size()
                                 << " sent: not each whole, alone, in order";
    if (c.joins) {
      EXPECT_TRUE(joined) << "no read held more than one datagram";
    }
    EXPECT_EQ(tarn_socket_recv_batch(s.b, messages.data(), kCount), 0);
  }
}

TEST(UdpBsdSocketTest, SendToAnUnreachableFamilyFails) {
  SocketPair s;
  TarnAddress v6;
  tarn_address_init(&v6);
  ASSERT_TRUE(tarn_address_set_from_string(&v6, "::1"));
  tarn_address_set_port(&v6, 9);
  EXPECT_FALSE(tarn_socket_send(s.a, &v6, 3, "abc"));
}

}  // namespace
