/*
 * Checks the Authorization value built for HTTP digest authentication, and the client nonces made
 * for it. The tests of that value each start from a fresh copy of one example and change only what
 * they examine.
 */
#include "codec/DigestAnswer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

DigestAnswer rfcExample() {
  DigestAnswer a;
  a.user = "Mufasa";
  a.password = "Circle Of Life";
  a.realm = "testrealm@host.com";
  a.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  a.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  a.qop = "auth";
  // Appears in the value as eight digits, nc=00000001.
  a.nonceCount = 1;
  a.clientNonce = "0a4f113b";
  a.method = "GET";
  a.uri = "/dir/index.html";
  return a;
}

TEST(DigestAnswerTest, AnswersThePublishedExampleWithEveryField) {
  EXPECT_EQ(digestAuthorization(rfcExample()),
            "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
            "uri=\"/dir/index.html\",qop=auth,nc=00000001,cnonce=\"0a4f113b\","
            "response=\"6629fae49393a05397450978507c4ef1\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(DigestAnswerTest, EachInputChangesTheResponse) {
  const std::string base = digestAuthorization(rfcExample());
  // Cuts off what stands before the response: a changed nc or cnonce there would make two values
  // differ even if their hashes were equal.
  auto response = [](const std::string& value) { return value.substr(value.find("response=")); };
  const struct {
    const char* name;
    void (*change)(DigestAnswer&);
  } changes[] = {
      {"password", [](DigestAnswer& a) { a.password += "!"; }},
      {"nonce count", [](DigestAnswer& a) { a.nonceCount = 2; }},
      {"client nonce", [](DigestAnswer& a) { a.clientNonce = "0a4f113c"; }},
      {"method", [](DigestAnswer& a) { a.method = "PUT"; }},
      {"MD5-sess", [](DigestAnswer& a) { a.algorithm = "MD5-sess"; }},
      {"auth-int body", [](DigestAnswer& a) { a.qop = "auth-int", a.body = "x"; }},
      {"no qop", [](DigestAnswer& a) { a.qop.clear(); }},
  };
  // The set starts with the unchanged example, and insert reports false for a duplicate, so each
  // response must differ from the base and from those of the earlier changes.
  std::set<std::string> seen{response(base)};
  for (const auto& c : changes) {
    DigestAnswer a = rfcExample();
    c.change(a);
    EXPECT_TRUE(seen.insert(response(digestAuthorization(a))).second) << c.name;
  }
}

TEST(DigestAnswerTest, QuotedValuesEscapeQuotesAndBackslashes) {
  DigestAnswer a = rfcExample();
  a.user = "a\"b\\c";
  // Searching backwards from position 0 can match only at the very start, so this compares the
  // prefix and ignores the rest, where the response depends on the user too.
  EXPECT_EQ(digestAuthorization(a).rfind("Digest username=\"a\\\"b\\\\c\",", 0), 0u);
}

TEST(DigestAnswerTest, ClientNoncesAreFreshHex) {
  const std::string first = makeClientNonce(), second = makeClientNonce();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

}  // namespace
