/*
 * Checks the cookie jar from a Set-Cookie header to the Cookie line sent back. The parse tests
 * call the static parseSetCookie with a fixed time and compare the resulting fields. The fixture
 * tests store into a jar of their own and read it back through cookieHeader or cookies(). Time
 * moves by hand on a VirtualClock, so expiry is tested to the half second without sleeping. One
 * test uses the process-wide shared jar, which it must clear before and after, and the last one
 * works on a jar from several threads.
 */
#include "platform/CookieStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace platform {
namespace {

// Seconds since the Unix epoch, 2020-09-13 12:26:40 UTC. The expiry test spells out dates a few
// seconds either side of this moment, so a new value here means new dates there.
constexpr double kWallStart = 1.6e9;

// A bad URL is recorded as a failure and the test goes on with a default Url. ASSERT_TRUE cannot
// be used here because it returns without a value.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Url();
}

class CookieStorageTest : public ::testing::Test {
 protected:
  // Must stay above jar_: members are built in the order they are declared, and the jar takes this
  // clock in its initializer. GoogleTest builds a new fixture for each test, so both start afresh.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>(kWallStart);
  CookieStorage jar_{clock_};
};

TEST(CookieParseTest, ReadsNameValueAndAttributesWithoutCaseOrRefuses) {
  struct Case {
    const char* from;
    const char* header;
    bool accepted;
    const char* name;
    const char* value;
    const char* domain;
    // True when no Domain attribute counted. An empty Domain and a lone dot are treated as if the
    // attribute were absent, while naming the exact host still gives false.
    bool hostOnly;
    const char* path;
    bool secure;
  };
  // Without a usable Path the request path is cut at its last slash: /app/login gives /app, /a/b/
  // gives /a/b and /x gives /. The value starts after the first equals sign, so a=1=2 holds 1=2. A
  // Domain has to be the host or a parent of it at a dot, so vc.example is refused for svc.example
  // although the text ends the same way.
  const Case cases[] = {
      {"http://svc.example/app/login", "JSESSIONID=abc", true, "JSESSIONID", "abc", "svc.example", true, "/app", false},
      {"http://Svc.Example/", " a = b c ; Secure; HttpOnly", true, "a", "b c", "svc.example", true, "/", true},
      {"http://svc.example/x", "a=; sEcUrE", true, "a", "", "svc.example", true, "/", true},
      {"http://svc.example/x", "a=1=2", true, "a", "1=2", "svc.example", true, "/", false},
      {"http://svc.example/x", "a=1; DOMAIN=.Example", true, "a", "1", "example", false, "/", false},
      {"http://svc.example/x", "a=1; domain=svc.example", true, "a", "1", "svc.example", false, "/", false},
      {"http://svc.example/x", "a=1; Domain=", true, "a", "1", "svc.example", true, "/", false},
      {"http://svc.example/x", "a=1; Domain=.", true, "a", "1", "svc.example", true, "/", false},
      {"http://svc.example/x", "a=1; PATH=/app/kv", true, "a", "1", "svc.example", true, "/app/kv", false},
      {"http://svc.example/a/b/c", "a=1; Path=relative", true, "a", "1", "svc.example", true, "/a/b", false},
      {"http://svc.example/a/b/", "a=1", true, "a", "1", "svc.example", true, "/a/b", false},
      {"http://svc.example", "a=1", true, "a", "1", "svc.example", true, "/", false},
      {"http://svc.example/x", "a=1; Unknown=2; =; ;", true, "a", "1", "svc.example", true, "/", false},
      {"http://svc.example/x", "a=1; Domain=other.example", false, "", "", "", false, "", false},
      {"http://svc.example/x", "a=1; Domain=vc.example", false, "", "", "", false, "", false},
      {"http://svc.example/x", "a=1; Domain=www.svc.example", false, "", "", "", false, "", false},
      {"http://127.0.0.1/x", "a=1; Domain=0.0.1", false, "", "", "", false, "", false},
      {"http://svc.example/x", "noequals", false, "", "", "", false, "", false},
      {"http://svc.example/x", "=v", false, "", "", "", false, "", false},
      {"http://svc.example/x", "", false, "", "", "", false, "", false},
      {"http://svc.example/x", "a=b\rc", false, "", "", "", false, "", false},
      {"http://.svc.example/x", "a=1", false, "", "", "", false, "", false},
      {"http://a..svc.example/x", "a=1; Domain=..svc.example", false, "", "", "", false, "", false},
  };
  for (const Case& c : cases) {
    const auto cookie = CookieStorage::parseSetCookie(url(c.from), c.header, kWallStart);
    ASSERT_EQ(cookie.has_value(), c.accepted) << c.header;
    // Refused rows hold nothing to compare, and reading through the empty optional below would be
    // undefined.
    if (!cookie) continue;
    EXPECT_EQ(cookie->name, c.name) << c.header;
    EXPECT_EQ(cookie->value, c.value) << c.header;
    EXPECT_EQ(cookie->domain, c.domain) << c.header;
    EXPECT_EQ(cookie->hostOnly, c.hostOnly) << c.header;
    EXPECT_EQ(cookie->path, c.path) << c.header;
    EXPECT_EQ(cookie->secure, c.secure) << c.header;
    // No header in this table carries Max-Age or Expires, so an accepted cookie has no end date.
    EXPECT_FALSE(cookie->expires) << c.header;
  }
}

TEST(CookieParseTest, ExpiryFromMaxAgeOverExpiresInTheUsualDateForms) {
  const double june9 = 1623233894;  // 2021-06-09 10:18:14 UTC
  const struct {
    const char* attributes;
    // Empty means the cookie is accepted but has no expiry, which is what an unreadable date leads
    // to. 0.0 is the epoch itself, long past, and stands for a Max-Age of zero or less. A valid
    // Max-Age wins on either side of Expires, and one that is not a whole number gives way to it.
    // A huge one is capped at 1e15 seconds from now.
    std::optional<double> expires;
  } cases[] = {
      {"Max-Age=60", kWallStart + 60},
      {"max-age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", kWallStart + 60},
      {"Expires=Wed, 09 Jun 2021 10:18:14 GMT; MAX-AGE=60", kWallStart + 60},
      {"Max-Age=abc; Expires=Wed, 09 Jun 2021 10:18:14 GMT", june9},
      {"Max-Age=; Expires=Wed, 09 Jun 2021 10:18:14 GMT", june9},
      {"Max-Age=1.5", std::nullopt},
      {"Max-Age=0", 0.0},
      {"Max-Age=-5", 0.0},
      {"Max-Age=99999999999999999999999999", kWallStart + 1e15},
      {"expires=Wed, 09 Jun 2021 10:18:14 GMT", june9},
      {"Expires=Wednesday, 09-Jun-21 10:18:14 GMT", june9},
      {"Expires=Wed Jun  9 10:18:14 2021", june9},
      {"Expires=Sun, 06 Nov 1994 08:49:37 GMT", 784111777.0},
      {"Expires=Sunday, 06-Nov-94 08:49:37 GMT", 784111777.0},
      {"Expires=Fri, 31 Apr 2021 10:18:14 GMT", std::nullopt},
      {"Expires=Wed, 09 Jun 2021 24:18:14 GMT", std::nullopt},
      {"Expires=Wed, 09 Jun 2021 GMT", std::nullopt},
      {"Expires=Wed, 09 Foo 2021 10:18:14 GMT", std::nullopt},
      {"Expires=Wed, 09 Jun 1600 10:18:14 GMT", std::nullopt},
      {"Expires=soon", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cookie =
        CookieStorage::parseSetCookie(url("http://svc.example/"), std::string("a=1; ") + c.attributes, kWallStart);
    ASSERT_TRUE(cookie) << c.attributes;
    // Exact comparison of doubles works here because the values are whole numbers below 2^53, even
    // the capped 1000001600000000.
    EXPECT_EQ(cookie->expires, c.expires) << c.attributes;
  }
}

TEST_F(CookieStorageTest, DomainCoversItsSubdomainsAndHostOnlyGoesToItsHostAlone) {
  const struct {
    const char* from;
    const char* header;
    const char* to;
    bool sent;
  } cases[] = {
      {"http://svc.example/", "a=1", "http://svc.example/", true},
      {"http://svc.example/", "a=1", "http://SVC.example:8080/", true},
      {"http://svc.example/", "a=1", "http://www.svc.example/", false},
      {"http://svc.example/", "a=1", "http://example/", false},
      {"http://svc.example/", "a=1; Domain=svc.example", "http://www.svc.example/", true},
      {"http://svc.example/", "a=1; Domain=.example", "http://other.example/", true},
      {"http://svc.example/", "a=1; Domain=.example", "http://example/", true},
      {"http://svc.example/", "a=1; Domain=example", "http://badexample/", false},
      {"http://svc.example/", "a=1; Domain=example", "http://example.other/", false},
      {"http://127.0.0.1/", "a=1", "http://127.0.0.1:9/", true},
      {"http://127.0.0.1/", "a=1", "http://127.0.0.2/", false},
      {"http://127.0.0.1/", "a=1; Domain=127.0.0.1", "http://127.0.0.1/", true},
      {"http://svc.example/", "a=1; Secure", "https://svc.example/", true},
      {"http://svc.example/", "a=1; Secure", "http://svc.example/", false},
  };
  for (const auto& c : cases) {
    // Each row stores a cookie named a. One left over from a row with a wider Domain could be sent
    // in a later row and hide a missing match.
    jar_.removeAll();
    ASSERT_TRUE(jar_.setCookieFromHeader(url(c.from), c.header)) << c.header;
    // The port plays no part in matching, and the host is compared without case. Domain=example
    // reaches other.example but not badexample, which has no dot before the match. A Secure cookie
    // may be set over http, yet is held back until the request is https.
    EXPECT_EQ(jar_.cookieHeader(url(c.to)), c.sent ? "a=1" : "") << c.header << " to " << c.to;
  }
  // Refused: the jar stays empty.
  EXPECT_FALSE(jar_.setCookieFromHeader(url("http://svc.example/"), "b=2; Domain=other.example"));
  // The last row's Secure cookie is still stored although it was not sent, so the jar has to be
  // emptied before cookies() can show that a refused header adds nothing.
  jar_.removeAll();
  EXPECT_FALSE(jar_.setCookieFromHeader(url("http://svc.example/"), "b=2; Domain=other.example"));
  EXPECT_TRUE(jar_.cookies().empty());
}

// A cookie path covers itself and whatever follows it after a slash: /app takes in /app/kv but not
// /apps. With a trailing slash, /app/ no longer covers /app. Case counts, the query does not, and
// an empty request path is treated as /.
TEST_F(CookieStorageTest, PathsMatchBySegment) {
  const struct {
    const char* cookiePath;
    const char* requestPath;
    bool sent;
  } cases[] = {
      {"/app", "/app", true},          {"/app", "/app/kv", true},   {"/app", "/app/", true},
      {"/app", "/apps", false},        {"/app", "/", false},        {"/app", "", false},
      {"/app", "/other/app", false},   {"/app", "/App", false},     {"/app/", "/app/kv", true},
      {"/app/", "/app", false},        {"/", "/anything", true},    {"/", "", true},
      {"/app/kv", "/app/kv?x=1", true}, {"/app/kv", "/app/kvx", false},
  };
  for (const auto& c : cases) {
    jar_.removeAll();
    // Built by hand so that the path is stored as the table gives it, with no default worked out
    // from a request URL.
    Cookie cookie;
    cookie.name = "a";
    cookie.value = "1";
    cookie.domain = "svc.example";
    cookie.path = c.cookiePath;
    jar_.setCookie(cookie);
    EXPECT_EQ(jar_.cookieHeader(url(std::string("http://svc.example") + c.requestPath)), c.sent ? "a=1" : "")
        << c.cookiePath << " for " << c.requestPath;
  }
}

TEST_F(CookieStorageTest, ExpiredCookiesAreNeverSentAndGoWhenSeen) {
  const Url svc = url("http://svc.example/app");
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "short=1; Max-Age=60"));
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "dated=2; Expires=Sun, 13 Sep 2020 12:26:50 GMT"));  // 1.6e9 + 10
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "kept=3"));
  // Storing a cookie that has already expired still reports true: the header was understood, there
  // is just nothing left to send.
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "gone=4; Expires=Sun, 13 Sep 2020 12:26:39 GMT"));  // 1.6e9 - 1
  EXPECT_EQ(jar_.cookieHeader(svc), "short=1; dated=2; kept=3");
  // The clock now stands exactly on the expiry of "dated", and the cookie is gone: a cookie lives
  // while now is less than its expiry, not up to and including it.
  clock_->advance(10);
  EXPECT_EQ(jar_.cookieHeader(svc), "short=1; kept=3");
  clock_->advance(49.5);
  EXPECT_EQ(jar_.cookieHeader(svc), "short=1; kept=3");
  // 10 + 49.5 + 0.5 is exactly the 60 seconds of "short", which was still sent half a second
  // earlier.
  clock_->advance(0.5);
  EXPECT_EQ(jar_.cookieHeader(svc), "kept=3");
  const auto left = jar_.cookies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "kept");
}

// A cookie is identified by name, domain and path. Whether it is host-only is not part of that, so
// a header with Domain can replace one without, and the other way round.
TEST_F(CookieStorageTest, ANewerCookieReplacesItsMatchAndAnExpiredOneRemovesIt) {
  const Url svc = url("http://svc.example/app/login");
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=1"));
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "b=2"));
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=3"));  // same name, host and path: replaced in place
  // The new a keeps the old one's place ahead of b; removing and appending it would give b=2
  // first.
  EXPECT_EQ(jar_.cookieHeader(svc), "a=3; b=2");
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=4; Path=/"));  // another path: a cookie of its own
  EXPECT_EQ(jar_.cookies().size(), 3u);
  EXPECT_EQ(jar_.cookieHeader(svc), "a=3; b=2; a=4");
  // The same name, domain and path with Domain given: replaced, now for subdomains too.
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=5; Domain=svc.example"));
  EXPECT_EQ(jar_.cookies().size(), 3u);
  EXPECT_EQ(jar_.cookieHeader(svc), "a=5; b=2; a=4");
  // Of the three stored cookies only a=5 was set with Domain. The other two are host-only and stay
  // off the subdomain.
  EXPECT_EQ(jar_.cookieHeader(url("http://www.svc.example/app")), "a=5");

  // Path=/ aims this at a=4 alone. The next header has no Path, so it falls back to /app and takes
  // out a=5, even though that one was stored with a Domain.
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=x; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
  EXPECT_EQ(jar_.cookieHeader(svc), "a=5; b=2");
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=x; Max-Age=0"));
  EXPECT_EQ(jar_.cookieHeader(svc), "b=2");
  ASSERT_TRUE(jar_.setCookieFromHeader(svc, "a=6"));
  jar_.remove("a", "svc.example", "/app");
  EXPECT_EQ(jar_.cookieHeader(svc), "b=2");
  jar_.remove("b", "svc.example", "/app");
  EXPECT_EQ(jar_.cookieHeader(svc), "");
  EXPECT_TRUE(jar_.cookies().empty());
}

// Stored in mixed order on a clock that is not advanced, so the order of app1 and app2 has to come
// from the order of storing and not from a time. For /app the kv cookie drops out because its path
// is deeper than the request.
TEST_F(CookieStorageTest, HeaderPutsLongerPathsFirstThenTheOlderCookie) {
  const struct {
    const char* name;
    const char* path;
  } stored[] = {{"root", "/"}, {"app1", "/app"}, {"kv", "/app/kv"}, {"app2", "/app"}, {"root2", "/"}};
  for (const auto& s : stored) {
    Cookie cookie;
    cookie.name = s.name;
    cookie.value = "v";
    cookie.domain = "svc.example";
    cookie.path = s.path;
    jar_.setCookie(cookie);
  }
  EXPECT_EQ(jar_.cookieHeader(url("http://svc.example/app/kv/x")), "kv=v; app1=v; app2=v; root=v; root2=v");
  EXPECT_EQ(jar_.cookieHeader(url("http://svc.example/app")), "app1=v; app2=v; root=v; root2=v");
}

TEST_F(CookieStorageTest, SetByHandKeepsTheScopeAndRefusesWhatWouldBreakTheHeader) {
  Cookie session;
  session.name = "JSESSIONID";
  session.value = "s1";
  // The leading dot and the capitals are removed on storing, as they are for a Domain attribute;
  // otherwise the lookup by svc.example would miss.
  session.domain = ".SVC.example";
  session.path = "/app";
  jar_.setCookie(session);
  const auto kept = jar_.cookies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].domain, "svc.example");
  EXPECT_EQ(jar_.cookieHeader(url("http://svc.example/app/account")), "JSESSIONID=s1");

  for (const std::pair<const char*, const char*>& bad : std::vector<std::pair<const char*, const char*>>{
           {"", "v"}, {"n", "v\r\nX-Injected: 1"}, {"n", "a;b"}, {"n;m", "v"}, {"n\n", "v"}}) {
    // Copying the valid session leaves the name or the value as the one reason for refusal. An
    // accepted pair would also raise the count below, since none of them is called JSESSIONID. A
    // line break would start a new header line, and a semicolon would begin another cookie.
    Cookie cookie = session;
    cookie.name = bad.first;
    cookie.value = bad.second;
    jar_.setCookie(cookie);
  }
  EXPECT_EQ(jar_.cookies().size(), 1u);
  EXPECT_EQ(jar_.cookieHeader(url("http://svc.example/app/account")), "JSESSIONID=s1");
}

TEST(CookieSharedTest, TheSharedJarJudgesExpiryOnTheCurrentLoopsClock) {
  auto clock = std::make_shared<VirtualClock>(kWallStart);
  auto loop = MainLoop::create(clock);
  CookieStorage& jar = CookieStorage::shared();
  // The shared jar outlives each test in the process, so cookies from elsewhere would upset at(0)
  // and the header checks.
  jar.removeAll();
  const Url svc = url("http://svc.example/");
  ASSERT_TRUE(jar.setCookieFromHeader(svc, "a=1; Max-Age=30"));
  EXPECT_EQ(jar.cookies().at(0).expires, kWallStart + 30);
  clock->advance(29);
  EXPECT_EQ(jar.cookieHeader(svc), "a=1");
  clock->advance(1);
  EXPECT_EQ(jar.cookieHeader(svc), "");

  // A newer loop's clock takes over.
  auto later = std::make_shared<VirtualClock>(kWallStart + 1000);
  // The new loop is created before the assignment releases the old one, so the two overlap for a
  // moment. The jar must follow the newer clock and still do so once the older loop is gone.
  loop = MainLoop::create(later);
  ASSERT_TRUE(jar.setCookieFromHeader(svc, "b=2; Max-Age=30"));
  EXPECT_EQ(jar.cookies().at(0).expires, kWallStart + 1030);
  jar.removeAll();
}

TEST_F(CookieStorageTest, ThreadsStoringAndReadingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The default path is /t0 to /t3, one for each thread. The threads reuse the names c0 to
      // c199, and without separate paths they would replace each other's cookies instead of adding
      // up to 800.
      const Url svc = url("http://svc.example/t" + std::to_string(t) + "/x");
      for (int i = 0; i < kEach; ++i) {
        jar_.setCookieFromHeader(svc, "c" + std::to_string(i) + "=" + std::to_string(t));
        (void)jar_.cookieHeader(svc);
      }
    });
  }
  // The count is final only after the joins, which also have to come before the fixture destroys
  // the jar.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(jar_.cookies().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform
