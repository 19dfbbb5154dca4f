/*
 * Tests string, memory and error text helpers, mostly at their edges: sizes that cut the text
 * short, null or empty sources, and lengths on both sides of 1024. Blocks the helpers allocate
 * belong to the caller and go back through g_free, by a small scope holder or by hand. The error
 * text test adds a second thread.
 */
#include "tarnwick/util/gmem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Frees the text at the end of its scope, so each loop round releases its block. It must not be
// copied, or both copies would free it.
struct Owned {
  explicit Owned(char* p) : text(p) {}
  ~Owned() { g_free(text); }
  char* text;
};

TEST(GMemTest, StrdupPrintfKeepsTheWholeTextAcrossBufferSizes) {
  // With the terminator, 1023 characters fill 1024 bytes exactly, and 1024 characters need one
  // more.
  for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
    std::string expected(length, 'x');
    Owned got(g_strdup_printf("%s", expected.c_str()));
    EXPECT_EQ(std::string(got.text), expected) << "length " << length;
  }
  Owned formatted(g_strdup_printf("%d-%s-%c", 42, "ab", 'z'));
  EXPECT_STREQ(formatted.text, "42-ab-z");
}

TEST(GMemTest, StrndupCopiesAtMostNAndTerminates) {
  struct Case {
    const char* text;
    size_t n;
    const char* expected;
  } cases[] = {{"hello", 3, "hel"}, {"hello", 5, "hello"}, {"hi", 10, "hi"}, {"", 4, ""}};
  for (const Case& c : cases) {
    Owned got(g_strndup(c.text, c.n));
    EXPECT_STREQ(got.text, c.expected);
    // The block is n + 1 bytes, cleared past the copied text.
    for (size_t i = std::strlen(c.expected); i <= c.n; ++i) EXPECT_EQ(got.text[i], '\0');
  }
  EXPECT_EQ(g_strndup(nullptr, 3), nullptr);
  EXPECT_EQ(g_strdup(nullptr), nullptr);
}

// The result reveals a cut: "abcdef" into 4 bytes stores "abc" and returns 6, which is not below
// the size.
TEST(GMemTest, StrlcpyCutsShortTerminatesAndReturnsSourceLength) {
  struct Case {
    const char* source;
    size_t size;
    const char* expected;
  } cases[] = {{"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""}, {"", 8, ""}};
  for (const Case& c : cases) {
    char buffer[8];
    // The filler makes sure that a terminator found later was written by the call.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(g_strlcpy(buffer, c.source, c.size), std::strlen(c.source));
    EXPECT_STREQ(buffer, c.expected);
  }
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(g_strlcpy(untouched, "xyz", 0), 3u);
  EXPECT_EQ(untouched[0], '#');
}

TEST(GMemTest, SnprintfTruncatesAndTerminates) {
  char buffer[6];
  // Returns the 8 characters the full text needs, though only 5 and the terminator fit.
  EXPECT_EQ(g_snprintf(buffer, sizeof buffer, "%s", "abcdefgh"), 8);
  EXPECT_STREQ(buffer, "abcde");
}

TEST(GMemTest, MemdupCopiesAndNullSourceGivesClearedBlock) {
  const unsigned char source[5] = {1, 2, 0, 4, 5};
  unsigned char* copy = static_cast<unsigned char*>(g_memdup(source, sizeof source));
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);
  g_free(copy);
  unsigned char* cleared = static_cast<unsigned char*>(g_memdup(nullptr, 4));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cleared[i], 0);
  g_free(cleared);
}

TEST(GMemTest, AsciiStrncasecmpComparesPrefixIgnoringCase) {
  EXPECT_EQ(g_ascii_strncasecmp("HeLLo world", "hello there", 5), 0);
  // Raw bytes would put 'a' (97) after 'A' (65); with case ignored, c against D decides.
  EXPECT_LT(g_ascii_strncasecmp("abc", "ABD", 3), 0);
  EXPECT_GT(g_ascii_strncasecmp("b", "A", 1), 0);
}

TEST(GMemTest, StrerrorGivesSystemTextAndIsPerThread) {
  EXPECT_STREQ(g_strerror(ENOENT), std::strerror(ENOENT));
  // An unknown number still gets the system's generic text.
  std::string unknown = std::strerror(123456);
  EXPECT_EQ(std::string(g_strerror(123456)), unknown);

  // A text obtained on one thread survives calls on another thread.
  const char* mine = g_strerror(EACCES);
  std::string expected_mine = std::strerror(EACCES);
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) g_strerror(i % 2 ? EPIPE : ECONNRESET);
  });
  // Joining first means all calls on the other thread are done before mine is read again.
  other.join();
  EXPECT_EQ(std::string(mine), expected_mine);
}

}  // namespace
