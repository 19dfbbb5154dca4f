#include "core/http/HTTPAuth.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/http/HTTPChallenge.h"

namespace {

std::shared_ptr<HTTPRequest> request(const std::string& url, const std::string& user, const std::string& password,
                                     const std::string& body = "") {
  auto r = std::make_shared<HTTPRequest>(url, 0);
  r->setUser(user);
  r->setPassword(password);
  if (!body.empty()) r->setBody(body);
  return r;
}

HTTPResponse answer(const std::string& status, const std::string& headers) {
  HTTPResponse response;
  std::string text = "HTTP/1.1 " + status + " X\r\n" + headers + "\r\n";
  std::size_t used = 0;
  EXPECT_EQ(response.feed(text.data(), text.size(), &used), HTTPResponse::ParseResult::kComplete);
  return response;
}

TEST(HTTPChallengeTest, ReadsChallengeLists) {
  auto list = parseChallenges(
      "Digest realm=\"Private Area\", nonce=\"a\\\"b\", qop=\"auth,auth-int\", algorithm=MD5-sess, "
      "Basic realm=\"x, y\",NTLM, Negotiate abc+/==,Bearer");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].scheme, "Digest");
  EXPECT_EQ(list[0].params.at("realm"), "Private Area");  // blanks kept
  EXPECT_EQ(list[0].params.at("nonce"), "a\"b");           // escapes resolved
  EXPECT_EQ(list[0].params.at("qop"), "auth,auth-int");
  EXPECT_EQ(list[0].params.at("algorithm"), "MD5-sess");
  EXPECT_EQ(list[1].scheme, "Basic");
  EXPECT_EQ(list[1].params.at("realm"), "x, y");
  EXPECT_EQ(list[2].scheme, "NTLM");
  EXPECT_TRUE(list[2].params.empty());
  EXPECT_EQ(list[3].scheme, "Negotiate");
  EXPECT_EQ(list[3].token68, "abc+/==");
  EXPECT_EQ(list[4].scheme, "Bearer");

  auto spaced = parseChallenges("  Digest   Realm = \"r\" ,NONCE=n  ");
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].params.at("realm"), "r");
  EXPECT_EQ(spaced[0].params.at("nonce"), "n");
  EXPECT_TRUE(parseChallenges("").empty());
  EXPECT_TRUE(parseChallenges("\"quoted\"").empty());
  EXPECT_EQ(parseChallenges("Digest realm=\"unterminated").at(0).params.at("realm"), "unterminated");
}

// The worked examples of the Digest RFCs, with their client nonces.
TEST(HTTPAuthTest, DigestWorkedExamples) {
  const struct {
    std::string user, password, url, challenge, cnonce, expected;
  } cases[] = {
      {"Mufasa", "Circle Of Life", "http://h/dir/index.html",
       "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "0a4f113b",
       "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
       "uri=\"/dir/index.html\",qop=auth,nc=00000001,cnonce=\"0a4f113b\","
       "response=\"6629fae49393a05397450978507c4ef1\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
      {"Mufasa", "Circle of Life", "http://h/dir/index.html",
       "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "Digest username=\"Mufasa\",realm=\"http-auth@example.org\",nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\","
       "uri=\"/dir/index.html\",qop=auth,nc=00000001,cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\","
       "response=\"8ca523f5e9506fed4657c9700eebdbec\",algorithm=MD5,"
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    HTTPAuth auth(request(c.url, c.user, c.password));
    auth.setClientNonceForTesting(c.cnonce);
    auth.parseChallenge(answer("401", "WWW-Authenticate: " + c.challenge + "\r\n"));
    ASSERT_TRUE(auth.isRequired());
    EXPECT_EQ(auth.getScheme(), "Digest");
    EXPECT_EQ(auth.getAuthorization(), c.expected);
    // The next use counts on.
    EXPECT_NE(auth.getAuthorization().find(",nc=00000002,"), std::string::npos);
  }
}

// Responses computed independently from the RFC formulas for user alice,
// password secret, realm "Private Area", nonce n1, cnonce c1.
TEST(HTTPAuthTest, DigestVariants) {
  const struct {
    std::string method, path, body, challenge, response, fields;
  } cases[] = {
      {"POST", "/upload", "hello", "algorithm=MD5-sess, qop=\"auth\"", "9f485b209b46e88fc61b68d4bdcad23e",
       "qop=auth,nc=00000001"},
      {"POST", "/upload", "hello", "qop=\"auth-int\"", "fa1822aef5d4b6def189266eea30f583",
       "qop=auth-int,nc=00000001"},
      {"GET", "/x", "", "", "72febe394e07d8300e4f98f4db308c4f", "uri=\"/x\",response="},  // no qop, no nc
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    auto req = request("http://h" + c.path, "alice", "secret", c.body);
    ASSERT_EQ(req->getMethod(), c.method);
    HTTPAuth auth(req);
    auth.setClientNonceForTesting("c1");
    auth.parseChallenge(
        answer("401", "WWW-Authenticate: Digest realm=\"Private Area\", nonce=\"n1\", " + c.challenge + "\r\n"));
    std::string value = auth.getAuthorization();
    EXPECT_NE(value.find("realm=\"Private Area\""), std::string::npos) << value;
    EXPECT_NE(value.find("response=\"" + c.response + "\""), std::string::npos) << value;
    EXPECT_NE(value.find(c.fields), std::string::npos) << value;
  }
}

TEST(HTTPAuthTest, TenthUseCountsInHex) {
  HTTPAuth auth(request("http://h/x", "alice", "secret"));
  auth.setClientNonceForTesting("c1");
  auth.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"Private Area\", nonce=\"n1\", qop=auth\r\n"));
  std::string value;
  for (int i = 0; i < 10; ++i) value = auth.getAuthorization();
  EXPECT_NE(value.find(",nc=0000000a,"), std::string::npos) << value;
  EXPECT_NE(value.find("response=\"470d9ac717a74e1662fe79156f3f3c42\""), std::string::npos) << value;
}

TEST(HTTPAuthTest, ChoosesTheScheme) {
  const struct {
    std::string status, headers, scheme;
    bool required, givenUp;
  } cases[] = {
      {"200", "WWW-Authenticate: Basic realm=x\r\n", "Basic", false, false},
      {"401", "WWW-Authenticate: Basic realm=\"x\"\r\n", "Basic", true, false},
      {"403", "WWW-Authenticate: basic realm=\"x\"\r\n", "Basic", true, false},
      {"401", "WWW-Authenticate: Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\"\r\n", "Digest", true, false},
      {"401", "WWW-Authenticate: Basic realm=\"b\"\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n",
       "Digest", true, false},
      {"401", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256\r\nWWW-Authenticate: Basic realm=b\r\n",
       "Basic", true, false},
      {"401", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=SHA-256, "
              "Digest realm=\"d\", nonce=\"m\", algorithm=MD5\r\n",
       "Digest", true, false},
      {"401", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", qop=\"auth-conf\"\r\n", "None", false, true},
      {"401", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\", algorithm=MD5-sess\r\n", "None", false, true},
      {"401", "WWW-Authenticate: Digest realm=\"d\"\r\n", "None", false, true},  // no nonce
      {"401", "WWW-Authenticate: NTLM\r\n", "NTLM", false, true},
      {"401", "WWW-Authenticate: NTLM TlRMTVNTUAACAAAA==\r\n", "NTLM", false, true},
      {"401", "WWW-Authenticate: Negotiate\r\n", "None", false, true},
      {"401", "", "None", false, true},
      {"407", "WWW-Authenticate: Basic realm=x\r\n", "Basic", false, false},
      {"401", "Proxy-Authenticate: Basic realm=x\r\n", "None", false, true},  // the server's header counts
      {"500 ", "WWW-Authenticate: Basic realm=x\r\n", "Basic", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.headers);
    HTTPAuth auth(request("http://h/", "u", "p"));
    auth.parseChallenge(answer(c.status, c.headers));
    EXPECT_EQ(auth.getScheme(), c.scheme);
    EXPECT_EQ(auth.isRequired(), c.required);
    EXPECT_EQ(auth.hasGivenUp(), c.givenUp);
    EXPECT_EQ(auth.getAuthorization().empty(), !c.required);
    EXPECT_EQ(auth.getError(), "");
  }
}

TEST(HTTPAuthTest, ProxyAnswersOnly407) {
  auto req = request("https://dest:8443/x", "", "");
  HTTPProxyDef proxy;
  proxy.direct = false;
  proxy.user = "Aladdin";
  proxy.password = "open sesame";
  HTTPAuth auth(req, proxy);
  auth.parseChallenge(answer("401", "Proxy-Authenticate: Basic realm=p\r\n"));
  EXPECT_FALSE(auth.isRequired());
  auth.parseChallenge(answer("407", "Proxy-Authenticate: Basic realm=p\r\n"));
  ASSERT_TRUE(auth.isRequired());
  EXPECT_EQ(auth.getAuthorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  // Digest towards the proxy of an https request answers for CONNECT host:port.
  HTTPAuth digest(req, proxy);
  digest.setClientNonceForTesting("c");
  digest.parseChallenge(answer("407", "Proxy-Authenticate: Digest realm=p, nonce=n, qop=auth\r\n"));
  EXPECT_NE(digest.getAuthorization().find("uri=\"dest:8443\""), std::string::npos);
}

TEST(HTTPAuthTest, BasicCredentials) {
  const struct {
    std::string user, password, value, error;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", ""},  // RFC 7617
      {"user", "pa:ss", "Basic dXNlcjpwYTpzcw==", ""},                         // ':' is fine in a password
      {"us:er", "pass", "", "username contains illegal chars"},
  };
  for (const auto& c : cases) {
    HTTPAuth auth(request("http://h/", c.user, c.password));
    auth.parseChallenge(answer("401", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
    EXPECT_EQ(auth.getAuthorization(), c.value) << c.user;
    EXPECT_EQ(auth.getError(), c.error) << c.user;
  }
}

TEST(HTTPAuthTest, DigestValuesAreQuotedSafely) {
  HTTPAuth auth(request("http://h/", "a\"b\\c", "p"));
  auth.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"r\\\"q\", nonce=\"n\"\r\n"));
  std::string value = auth.getAuthorization();
  EXPECT_NE(value.find("username=\"a\\\"b\\\\c\""), std::string::npos) << value;
  EXPECT_NE(value.find("realm=\"r\\\"q\""), std::string::npos) << value;

  HTTPAuth evil(request("http://h/", "a\r\nX: y", "p"));
  evil.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
  EXPECT_EQ(evil.getAuthorization(), "");
  EXPECT_EQ(evil.getError(), "username contains illegal chars");

  HTTPAuth badChallenge(request("http://h/", "u", "p"));
  badChallenge.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"r\rX\", nonce=\"n\"\r\n"));
  EXPECT_EQ(badChallenge.getAuthorization(), "");
  EXPECT_EQ(badChallenge.getError(), "invalid authentication challenge");
}

TEST(HTTPAuthTest, ClientNoncesAreRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    HTTPAuth auth(request("http://h/", "u", "p"));
    auth.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=r, nonce=n, qop=auth\r\n"));
    std::string value = auth.getAuthorization();
    std::string::size_type at = value.find("cnonce=\"");
    ASSERT_NE(at, std::string::npos);
    std::string cnonce = value.substr(at + 8, value.find('"', at + 8) - at - 8);
    EXPECT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(cnonce);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(HTTPAuthTest, CopiesStartAfresh) {
  HTTPAuth auth(request("http://h/x", "alice", "secret"));
  auth.setClientNonceForTesting("c1");
  auth.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"Private Area\", nonce=\"n1\", qop=auth\r\n"));
  auth.getAuthorization();
  auth.setRetried();
  auth.setCredentialsSent();
  HTTPAuth copy(auth);
  EXPECT_FALSE(copy.isRequired());
  EXPECT_FALSE(copy.isRetried());
  EXPECT_FALSE(copy.isCredentialsSent());
  EXPECT_EQ(copy.getScheme(), "Digest");
  HTTPAuth assigned;
  assigned = auth;
  assigned.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=\"Private Area\", nonce=\"n1\", qop=auth\r\n"));
  EXPECT_NE(assigned.getAuthorization().find(",nc=00000001,"), std::string::npos);
  EXPECT_TRUE(auth.isRetried());

  HTTPAuth empty(nullptr);
  empty.parseChallenge(answer("401", "WWW-Authenticate: Digest realm=r, nonce=n, qop=auth-int\r\n"));
  EXPECT_NE(empty.getAuthorization().find("username=\"\",realm=\"r\""), std::string::npos);
}

// The next request on a connection answers the same challenge at once
// (same credentials), with its own method and path and the next count.
TEST(HTTPAuthTest, RetargetKeepsAnAnsweredChallengeForTheSameCredentials) {
  const std::string challenge = "WWW-Authenticate: Digest realm=\"Private Area\", nonce=\"n1\", qop=auth\r\n";
  HTTPAuth auth(request("http://h/first", "alice", "secret"));
  auth.setClientNonceForTesting("c1");
  auth.parseChallenge(answer("401", challenge));
  ASSERT_NE(auth.getAuthorization().find(",nc=00000001,"), std::string::npos);
  auth.setRetried();
  auth.setCredentialsSent();

  auto second = request("http://h/second", "alice", "secret");
  second->setMethod("DELETE");
  auth.retarget(second);
  EXPECT_TRUE(auth.isRequired());
  EXPECT_FALSE(auth.isRetried());
  EXPECT_FALSE(auth.isCredentialsSent());
  const std::string value = auth.getAuthorization();
  EXPECT_NE(value.find("uri=\"/second\""), std::string::npos) << value;
  EXPECT_NE(value.find(",nc=00000002,"), std::string::npos) << value;
  // DELETE:/second enters the response hash: a fresh object that answers the
  // same challenge for the same request agrees on everything but the count.
  HTTPAuth fresh(second);
  fresh.setClientNonceForTesting("c1");
  fresh.parseChallenge(answer("401", challenge));
  std::string expected = fresh.getAuthorization();
  EXPECT_EQ(value.substr(0, value.find(",nc=")), expected.substr(0, expected.find(",nc=")));

  auth.retarget(request("http://h/third", "bob", "other"));
  EXPECT_FALSE(auth.isRequired());
  EXPECT_EQ(auth.getAuthorization(), "");
}

}  // namespace
