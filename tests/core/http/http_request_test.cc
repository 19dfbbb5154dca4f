/*
 * Builds requests from URLs and checks what the getters and serialize return, and which input is
 * turned away. A bad URL makes the constructor throw std::domain_error, while a setter handed bad
 * text returns false, so set-up calls that must succeed sit inside ASSERT_TRUE. Most tests are
 * tables of rows run through one loop, with the row named in the failure output. Every test
 * creates its own requests, so none depends on another having run.
 */
#include "core/http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The rows fix the defaults: a missing scheme reads as http, a missing port as 80 or, for https,
// 443, and a missing path as "/". Ports are compared as normalised numbers, so "0080" gives "80".
// Query and fragment stay part of the path.
TEST(HTTPRequestTest, ReadsUrls) {
  const struct {
    std::string url, scheme, host, port, path;
  } cases[] = {
      {"http://10.0.0.2:8080/cgi-bin/a?b=c", "http", "10.0.0.2", "8080", "/cgi-bin/a?b=c"},
      {"https://127.0.0.1:4080", "https", "127.0.0.1", "4080", "/"},
      {"example/x", "http", "example", "80", "/x"},
      {"http://host", "http", "host", "80", "/"},
      {"https://host", "https", "host", "443", "/"},
      {"HTTPS://host/a", "https", "host", "443", "/a"},  // scheme lower-cased
      {"ice://h:65535", "ice", "h", "65535", "/"},
      {"http://h:80abc/x", "http", "h", "80", "/x"},      // leading digits count
      {"http://h:0080/", "http", "h", "80", "/"},
      {"http://h:8080", "http", "h", "8080", "/"},
      {"http://h/a#frag", "http", "h", "80", "/a#frag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HTTPRequest r(c.url, 0);
    EXPECT_EQ(r.getScheme(), c.scheme);
    EXPECT_EQ(r.getHost(), c.host);
    EXPECT_EQ(r.getPort(), c.port);
    EXPECT_EQ(r.getPath(), c.path);
    // A new request starts as a keep-alive GET whatever its URL. The serialized texts expected
    // further down rely on both defaults.
    EXPECT_EQ(r.getMethod(), "GET");
    EXPECT_EQ(r.getHeader("Connection"), "Keep-Alive");
  }
  EXPECT_TRUE(HTTPRequest("https://h", 0).isHttps());
  EXPECT_FALSE(HTTPRequest("http://h", 0).isHttps());
}

// Messages are compared word for word, so rewording one breaks its rows. Ports run from 1 to
// 65535: 0 and 65536 sit just outside, and the 20-digit port must fail the same way instead of
// wrapping round to a valid number. "x80" fails because no digit comes first, unlike "80abc"
// above.
TEST(HTTPRequestTest, RefusesBadUrls) {
  const struct {
    std::string url, message;
  } cases[] = {
      {"http:///x", "bad url - hostname length is zero"},
      {"http://:80/", "bad url - hostname length is zero"},
      {"http://", "bad url - hostname length is zero"},
      {"h:65536/", "bad url - wrong port number"},
      {"h:0/", "bad url - wrong port number"},
      {"h:/x", "bad url - wrong port number"},
      {"h:x80", "bad url - wrong port number"},
      {"h:99999999999999999999", "bad url - wrong port number"},
      {"http://h/a\r\nX-Evil: 1", "bad url - invalid characters"},
      {"http://h/a b", "bad url - invalid characters"},
      {std::string("http://h/a\0b", 12), "bad url - invalid characters"},
      {"ht tp://h/", "bad url - invalid characters"},
      {"://h/", "bad url - invalid characters"},
      {"http://h?x=1", "bad url - invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      HTTPRequest r(c.url, 0);
      // Reached only when the constructor did not throw; the host shows how the URL was read. An
      // exception of another type would leave the loop and skip the remaining rows.
      ADD_FAILURE() << "accepted, host " << r.getHost();
    } catch (const std::domain_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The order of lines is fixed: Host, then the stored headers sorted by name, then the generated
// Content-Length. Names are not echoed as the caller spelled them: X-Foo is written as x-foo.
TEST(HTTPRequestTest, SerializesWithSortedHeadersAndLength) {
  HTTPRequest plain("http://h:81/a", 0);
  EXPECT_EQ(plain.serialize(false),
            "GET /a HTTP/1.1\r\nHost: h:81\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  // With true the request line holds the full URL, port included, which is the form HTTP proxies
  // take; nothing else in the text changes.
  EXPECT_EQ(plain.serialize(true),
            "GET http://h:81/a HTTP/1.1\r\nHost: h:81\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");

  HTTPRequest r("http://example/up", 3);
  ASSERT_TRUE(r.setHeader("Cookie", "a=1"));
  ASSERT_TRUE(r.setHeader("Authorization", "Basic x"));
  ASSERT_TRUE(r.setHeader("X-Foo", "bar"));
  // Setting a body has two effects on the text below: the method becomes POST and the generated
  // length becomes 5, the size of "hello".
  r.setBody("hello");
  EXPECT_EQ(r.serialize(false),
            "POST /up HTTP/1.1\r\nHost: example:80\r\nAuthorization: Basic x\r\nConnection: Keep-Alive\r\n"
            "Cookie: a=1\r\nx-foo: bar\r\nContent-Length: 5\r\n\r\nhello");

  // A caller's own length suppresses the generated one.
  ASSERT_TRUE(r.setHeader("Content-Length", "10"));
  // The search is case-sensitive and relies on spelling: the generated line says "Content-Length",
  // the caller's is written "Content-length". The caller's 10 stays although the body has 5 bytes,
  // which lets a caller announce bytes it will stream afterwards.
  EXPECT_EQ(r.serialize(false).find("Content-Length"), std::string::npos);
  EXPECT_NE(r.serialize(false).find("Content-length: 10\r\n"), std::string::npos);
}

// A non-empty body turns GET and DELETE into POST but leaves PUT and POST alone; an empty body
// changes nothing. The order matters: the method is set first here, since one set after the body
// is kept.
TEST(HTTPRequestTest, BodyTurnsMethodIntoPost) {
  const struct {
    std::string method, body, after;
  } cases[] = {
      {"GET", "x", "POST"}, {"DELETE", "x", "POST"}, {"PUT", "x", "PUT"}, {"POST", "x", "POST"}, {"GET", "", "GET"},
  };
  for (const auto& c : cases) {
    HTTPRequest r("http://h/", 0);
    ASSERT_TRUE(r.setMethod(c.method));
    r.setBody(c.body);
    EXPECT_EQ(r.getMethod(), c.after) << c.method << " with body '" << c.body << "'";
  }
}

TEST(HTTPRequestTest, HeadersAreCaseInsensitiveOneValueEach) {
  HTTPRequest r("http://h/", 0);
  ASSERT_TRUE(r.setHeader("Content-Type", "a"));
  // The second call differs only in case, so it must replace the first value, not add a line.
  ASSERT_TRUE(r.setHeader("CONTENT-TYPE", "b"));
  EXPECT_EQ(r.getHeader("content-type"), "b");
  r.removeHeader("Connection");
  // An absent header reads as an empty string. The serialized text below shows that the line
  // itself is gone, while Host and Content-Length are still generated.
  EXPECT_EQ(r.getHeader("connection"), "");
  EXPECT_EQ(r.serialize(false), "GET / HTTP/1.1\r\nHost: h:80\r\nContent-type: b\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(HTTPRequest::toLower("AbC-1"), "abc-1");
  EXPECT_EQ(HTTPRequest::toLower(""), "");
}

// Request splitting: nothing a caller passes may end a line early.
TEST(HTTPRequestTest, RefusesTextThatWouldSplitTheRequest) {
  HTTPRequest r("http://h/", 0);
  // Taken before the refused calls and compared after them, so a setter that returns false but has
  // already changed part of this text is caught.
  const std::string before = r.serialize(false);
  EXPECT_FALSE(r.setMethod("GET /x HTTP/1.1\r\nHost: evil\r\n\r\nGET"));
  EXPECT_FALSE(r.setMethod("GE T"));
  EXPECT_FALSE(r.setMethod(""));
  EXPECT_FALSE(r.setHeader("X-A", "v\r\nX-B: w"));
  EXPECT_FALSE(r.setHeader("X-A", std::string("v\0w", 3)));
  EXPECT_FALSE(r.setHeader("X-A\r\nX-B", "v"));
  EXPECT_FALSE(r.setHeader("X A", "v"));
  EXPECT_FALSE(r.setHeader("X:A", "v"));
  EXPECT_FALSE(r.setHeader("", "v"));
  EXPECT_FALSE(r.setHost("evil\r\nX: y"));
  EXPECT_FALSE(r.setHost(""));
  // A host may not bring its own port; that goes through setPort, which checks the range.
  EXPECT_FALSE(r.setHost("h:81"));
  EXPECT_FALSE(r.setPort("80\r\n"));
  EXPECT_FALSE(r.setPort("0"));
  EXPECT_FALSE(r.setPort("70000"));
  EXPECT_FALSE(r.setScheme("ht\ntp"));
  EXPECT_FALSE(r.setCookie("a", "1\r\nX: y"));
  EXPECT_FALSE(r.setCookie("a;b", "1"));
  // Commas separate cookies in the header, so this value would otherwise add a second cookie named
  // b.
  EXPECT_FALSE(r.setCookie("a", "1, b=2"));
  EXPECT_EQ(r.serialize(false), before);

  EXPECT_TRUE(r.setHeader("X-Tab", "a\tb c"));  // tabs and blanks are fine in values
  EXPECT_TRUE(r.setScheme("HTTPS"));
  EXPECT_EQ(r.getScheme(), "https");
  EXPECT_TRUE(r.setPort("0443"));
  EXPECT_EQ(r.getPort(), "443");
  EXPECT_TRUE(r.setHost("10.1.2.3"));
  EXPECT_EQ(r.getHost(), "10.1.2.3");
}

// A known name gets its new value in place, keeping its position and the separators around it; an
// unknown name is appended after ", ". An empty value leaves "b=" standing and does not remove the
// cookie.
TEST(HTTPRequestTest, SetsCookiesInOneHeader) {
  // Each row: the Cookie header before, the cookie set, the header after.
  const struct {
    std::string before, name, value, after;
  } cases[] = {
      {"", "a", "1", "a=1"},
      {"a=1", "b", "2", "a=1, b=2"},
      {"a=1, b=2", "a", "9", "a=9, b=2"},
      {"a=1, b=2", "b", "7", "a=1, b=7"},
      {"XID=3", "ID", "5", "XID=3, ID=5"},  // the tail of a longer name is no match
      {"XID=3, ID=4", "ID", "5", "XID=3, ID=5"},
      {"a=1; b=2; c=3", "b", "", "a=1; b=; c=3"},
      {"a=1,b=2", "b", "3", "a=1,b=3"},
      {"SERVICE=x, JSESSIONID=s", "GC_ID", "12", "SERVICE=x, JSESSIONID=s, GC_ID=12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " + " + c.name);
    HTTPRequest r("http://h/", 0);
    // The first row must start with no Cookie header at all, not with an empty one.
    if (!c.before.empty()) {
      ASSERT_TRUE(r.setHeader("Cookie", c.before));
    }
    ASSERT_TRUE(r.setCookie(c.name, c.value));
    EXPECT_EQ(r.getHeader("cookie"), c.after);
  }
  HTTPRequest r("http://h/", 0);
  // Numbers are accepted as well and written in decimal with their sign.
  ASSERT_TRUE(r.setCookie("LD_ID", -42));
  EXPECT_EQ(r.getHeader("Cookie"), "LD_ID=-42");
}

TEST(HTTPRequestTest, CloneCopiesVerbatim) {
  HTTPRequest r("https://h:8443/p?q=1", 7);
  r.setBody("data");
  ASSERT_TRUE(r.setMethod("PATCH"));  // set after the body: stays PATCH in the copy
  r.removeHeader("connection");
  ASSERT_TRUE(r.setHeader("X-Trace", "t"));
  r.setUser("u");
  r.setPassword("p");
  // The settings above would expose a copy rebuilt through the ordinary calls: the constructor
  // would bring Connection back, and setting the body after the method would turn PATCH into POST.
  auto copy = r.clone();
  EXPECT_EQ(copy->serialize(false), r.serialize(false));
  EXPECT_EQ(copy->getMethod(), "PATCH");
  EXPECT_EQ(copy->getHeader("connection"), "");
  EXPECT_EQ(copy->getLanDeviceId(), 7u);
  EXPECT_EQ(copy->getUser(), "u");
  EXPECT_EQ(copy->getPassword(), "p");
  EXPECT_EQ(copy->getScheme(), "https");
  // The copy is independent.
  ASSERT_TRUE(copy->setHost("other"));
  EXPECT_EQ(r.getHost(), "h");
}

}  // namespace
