#include "tarnwick/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TarnAddress parsed(const char* text, unsigned int port) {
  TarnAddress a;
  tarn_address_init(&a);
  EXPECT_TRUE(tarn_address_set_from_string(&a, text)) << text;
  tarn_address_set_port(&a, port);
  return a;
}

std::string text(const TarnAddress& a) {
  char buf[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&a, buf);
  return buf;
}

TEST(AddressTest, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* in;
    int family;
    const char* out;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"192.168.1.254", AF_INET, "192.168.1.254"},
      {"::1", AF_INET6, "::1"},
      {"fe80:0:0::1:2", AF_INET6, "fe80::1:2"},
  };
  for (const Case& c : cases) {
    TarnAddress a = parsed(c.in, 4242);
    EXPECT_EQ(a.s.addr.sa_family, c.family) << c.in;
    EXPECT_TRUE(tarn_address_is_valid(&a));
    EXPECT_EQ(text(a), c.out);
    EXPECT_EQ(tarn_address_get_port(&a), 4242u);
  }
}

TEST(AddressTest, RejectsNonAddressesAndKeepsOldValue) {
  TarnAddress a = parsed("10.0.0.1", 7);
  for (const char* bad : {"", "localhost", "1.2.3", "256.1.1.1", "::g", "10.0.0.1:80"}) {
    EXPECT_FALSE(tarn_address_set_from_string(&a, bad)) << bad;
    EXPECT_EQ(text(a), "10.0.0.1");
    EXPECT_EQ(tarn_address_get_port(&a), 7u);
  }
  EXPECT_FALSE(tarn_address_set_from_string(&a, nullptr));
}

TEST(AddressTest, ParsedAddressHasPortZeroAndNetworkOrderStorage) {
  TarnAddress a;
  tarn_address_init(&a);
  EXPECT_FALSE(tarn_address_is_valid(&a));
  EXPECT_EQ(tarn_address_get_port(&a), 0u);
  EXPECT_EQ(tarn_address_get_port(nullptr), 0u);
  ASSERT_TRUE(tarn_address_set_from_string(&a, "1.2.3.4"));
  EXPECT_EQ(tarn_address_get_port(&a), 0u);
  tarn_address_set_port(&a, 0x1234);
  EXPECT_EQ(a.s.ip4.sin_port, htons(0x1234));
}

TEST(AddressTest, EqualityComparesFamilyAddressPortAndScope) {
  TarnAddress v4 = parsed("127.0.0.1", 1000);
  TarnAddress v6 = parsed("::1", 1000);
  struct Case {
    TarnAddress a, b;
    bool equal;
  } cases[] = {
      {v4, parsed("127.0.0.1", 1000), true},
      {v4, parsed("127.0.0.1", 1001), false},
      {v4, parsed("127.0.0.2", 1000), false},
      {v4, v6, false},
      {v6, parsed("::1", 1000), true},
      {v6, parsed("::2", 1000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarn_address_equal(&c.a, &c.b), c.equal) << text(c.a) << " vs " << text(c.b);
  }
  TarnAddress scoped = v6;
  scoped.s.ip6.sin6_scope_id = 3;
  EXPECT_FALSE(tarn_address_equal(&v6, &scoped));
  TarnAddress none1, none2;
  tarn_address_init(&none1);
  tarn_address_init(&none2);
  EXPECT_FALSE(tarn_address_equal(&none1, &none2));
}

TEST(AddressTest, CopiesToAndFromSocketAddresses) {
  TarnAddress v4 = parsed("10.1.2.3", 5000);
  struct sockaddr_storage ss;
  memset(&ss, 0xAB, sizeof(ss));
  tarn_address_copy_to_sockaddr(&v4, reinterpret_cast<struct sockaddr*>(&ss));
  EXPECT_EQ(tarn_address_sockaddr_len(&v4), sizeof(struct sockaddr_in));
  const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(&ss);
  EXPECT_EQ(sin->sin_family, AF_INET);
  EXPECT_EQ(ntohs(sin->sin_port), 5000);
  EXPECT_EQ(ntohl(sin->sin_addr.s_addr), 0x0A010203u);
  // Bytes past the IPv4 record are untouched.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&ss)[sizeof(struct sockaddr_in)], 0xAB);

  TarnAddress back;
  tarn_address_set_from_sockaddr(&back, reinterpret_cast<struct sockaddr*>(&ss));
  EXPECT_TRUE(tarn_address_equal(&back, &v4));

  TarnAddress v6 = parsed("2001:db8::5", 6000);
  tarn_address_copy_to_sockaddr(&v6, reinterpret_cast<struct sockaddr*>(&ss));
  EXPECT_EQ(tarn_address_sockaddr_len(&v6), sizeof(struct sockaddr_in6));
  tarn_address_set_from_sockaddr(&back, reinterpret_cast<struct sockaddr*>(&ss));
  EXPECT_TRUE(tarn_address_equal(&back, &v6));

  struct sockaddr unix_sa;
  memset(&unix_sa, 0, sizeof(unix_sa));
  unix_sa.sa_family = AF_UNIX;
  tarn_address_set_from_sockaddr(&back, &unix_sa);
  EXPECT_FALSE(tarn_address_is_valid(&back));
  EXPECT_EQ(text(back), "");
}

TEST(AddressTest, NewDupFree) {
  TarnAddress* a = tarn_address_new();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(tarn_address_is_valid(a));
  ASSERT_TRUE(tarn_address_set_from_string(a, "::ffff:1.2.3.4"));
  tarn_address_set_port(a, 9);
  TarnAddress* b = tarn_address_dup(a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(tarn_address_equal(a, b));
  tarn_address_free(a);
  tarn_address_free(b);
  tarn_address_free(nullptr);
}

}  // namespace
