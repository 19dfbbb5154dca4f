/*
 * Pins down which text Url accepts, how it splits and normalizes it, and how bytes pass between
 * raw and percent-escaped form. The tests share no state; where a table or list drives one, the
 * input goes into the failure message so the failing row can be told apart. Escaping is checked
 * alone, then against unescape, then inside whole URLs, where path() stays escaped while
 * lastComponent() and filePath() give decoded text.
 */
#include "platform/Url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Escaping works on bytes, not characters: a two-byte letter gives two escapes, and a lone FF,
// which is no UTF-8, still gives %FF. The percent sign is escaped too, so a second pass changes
// the text again: "%20" would become "%2520".
TEST(UrlTest, PercentEscapeKeepsTheUrlSetsAndEscapesEveryOtherByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ABCXYZabcxyz0189", "ABCXYZabcxyz0189"},
      {"-_.!~*'()", "-_.!~*'()"},
      {";/?:@&=+$,", ";/?:@&=+$,"},
      {"My Disk", "My%20Disk"},
      {"\"%#", "%22%25%23"},
      {"<>[]\\^{|}", "%3C%3E%5B%5D%5C%5E%7B%7C%7D"},
      {"`", "%60"},
      {std::string("\x01\n\x1f\x7f\0", 5), "%01%0A%1F%7F%00"},
      {"\xC3\xA9", "%C3%A9"},          // é
      {"\xE6\x97\xA5", "%E6%97%A5"},   // 日
      {"\xFF", "%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Url::percentEscape(c.in), c.out) << c.in;
  }
}

TEST(UrlTest, UnescapeRoundTripsAndRefusesMalformedOrNonText) {
  for (const std::string text : {"My Disk/2013", "a%b#c", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "<>[]\\^{|}`", ""}) {
    EXPECT_EQ(Url::unescape(Url::percentEscape(text)), text) << text;
  }
  EXPECT_EQ(Url::unescape("a%2fb%2Fc"), "a/b/c");
  EXPECT_EQ(Url::unescape("%e6%97%a5"), "\xE6\x97\xA5");
  // Some of these are well-formed escapes that decode to invalid UTF-8: %C3%28 lacks its
  // continuation byte, %ED%A0%80 is a surrogate and %C0%AF an overlong slash.
  for (const char* bad : {"%zz", "%", "%C3", "%00", "%4", "a%2", "%C3%28", "%FF", "%ED%A0%80", "%C0%AF"}) {
    EXPECT_FALSE(Url::unescape(bad)) << bad;
  }
  // A raw NUL is no better than an escaped one.
  EXPECT_FALSE(Url::unescape(std::string("a\0b", 3)));
}

TEST(UrlTest, ParseSplitsPartsAndRefusesWhatAUrlCannotHold) {
  const auto url = Url::parse("HTTP://user:pw@localhost:8080/My%20Disk/a.txt?action=mkdir&x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "localhost");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->path(), "/My%20Disk/a.txt");
  EXPECT_EQ(url->query(), "action=mkdir&x=1");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->text(), "http://user:pw@localhost:8080/My%20Disk/a.txt?action=mkdir&x=1#top");
  const auto v6 = Url::parse("http://[::1]:9/x");
  ASSERT_TRUE(v6);
  // The brackets stay part of the host, which keeps its colons apart from the one before the port.
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->port(), 9);
  for (const char* bad : {"no scheme", "://x", "1http://x", "http://h/a b", "http://h:99999/", "http://h:80x/",
                          "http://h/%zz", "http://h/%", "http://h/\xC3\xA9", "http://h/\"", "http://h/a#b#c",
                          "http://[::1/", "http://h/[x]"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

// A trailing slash is skipped, and the query plays no part. The extension follows the last dot,
// unless that dot begins or ends the name.
TEST(UrlTest, LastComponentAndExtension) {
  const struct {
    const char* url;
    const char* last;
    const char* extension;
  } cases[] = {
      {"http://h/a/b.tar.gz", "b.tar.gz", "gz"},
      {"http://h/a/dir/", "dir", ""},
      {"http://h/", "/", ""},
      {"http://h", "", ""},
      {"http://h/My%20Film.MP4?x=1", "My Film.MP4", "MP4"},
      {"http://h/a/.hidden", ".hidden", ""},
      {"file:///tmp/x.", "x.", ""},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->lastComponent(), c.last) << c.url;
    EXPECT_EQ(url->extension(), c.extension) << c.url;
  }
}

// A ".." at the root is dropped, and one at the end leaves a slash. Dots in the query stay.
TEST(UrlTest, StandardizedRemovesDotSegments) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"file:///app/../files/v.json", "file:///files/v.json"},
      {"http://localhost:8080/data/app/../files/x?a=../b", "http://localhost:8080/data/files/x?a=../b"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/../x", "http://h/x"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->standardized().text(), c.out);
  }
  EXPECT_EQ(Url::removeDotSegments("/a/./b/../c"), "/a/c");
  EXPECT_EQ(Url::removeDotSegments("/../x"), "/x");
}

TEST(UrlTest, FileUrlsEscapeThePathAndGiveItBack) {
  // The '?' and '#' would start a query or fragment if left raw. percentEscape keeps '?', so a
  // file path needs more escaped than that function does.
  const std::string path = "/tmp/My Disk/\xC3\xA9t\xC3\xA9?#.txt";
  const auto url = Url::fileUrl(path);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text(), "file:///tmp/My%20Disk/%C3%A9t%C3%A9%3F%23.txt");
  EXPECT_TRUE(url->isFile());
  EXPECT_EQ(url->filePath(), path);
  EXPECT_EQ(url->extension(), "txt");
  EXPECT_FALSE(Url::fileUrl("relative/x"));
  EXPECT_FALSE(Url::parse("http://h/x")->filePath());
}

}  // namespace
}  // namespace platform
