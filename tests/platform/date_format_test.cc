/*
 * Checks DateFormat by turning instants, in whole seconds since the epoch, into text and back. A
 * pattern goes through create, which yields nothing for letters it does not support, and the
 * resulting object formats and parses in UTC unless a TimeZone is given. The last test changes the
 * process's TZ variable and has to put it back.
 */
#include "platform/DateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

constexpr int64_t kInstant = 1360073229;  // 2013-02-05 14:07:09 UTC

TEST(DateFormatTest, EachPatternBothWays) {
  const struct {
    const char* pattern;
    const char* text;
    // Fields the pattern lacks fall back to the start of 1970, so the text may read back as an
    // earlier instant. "February 2013" becomes the first of that month at midnight, and "14:07"
    // becomes 50820, that time on 1 January 1970.
    int64_t parsed;  // what the text reads back as
  } cases[] = {
      {"yyyy-MM-dd HH:mm:ss", "2013-02-05 14:07:09", kInstant},
      {"dd.MM.yy", "05.02.13", kInstant - (14 * 3600 + 7 * 60 + 9)},
      {"yy.MM", "13.02", kInstant - (4 * 86400 + 14 * 3600 + 7 * 60 + 9)},
      {"MMMM yyyy", "February 2013", kInstant - (4 * 86400 + 14 * 3600 + 7 * 60 + 9)},
      {"yy.MM.dd HH:mm:ss", "13.02.05 14:07:09", kInstant},
      {"HH:mm", "14:07", 14 * 3600 + 7 * 60},
      {"yyyyMMdd_HHmmss", "20130205_140709", kInstant},
      {"MMM dd, yyyy HH:mm", "Feb 05, 2013 14:07", kInstant - 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto f = DateFormat::create(c.pattern);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->format(kInstant), c.text);
    EXPECT_EQ(f->parse(c.text), c.parsed);
  }
  EXPECT_EQ(DateFormat::create("MMMM yyyy")->format(1451606400), "January 2016");
  // The two-digit year 99 means 1999, one minute before 2000 here, while 13 in the table above
  // means 2013.
  EXPECT_EQ(DateFormat::create("yy.MM.dd HH:mm:ss")->parse("99.12.31 23:59:00"), 946684740);
}

TEST(DateFormatTest, ParseIsStrict) {
  const auto f = DateFormat::create("yyyy-MM-dd");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->parse("2012-02-29"));
  // The digits must fill the pattern exactly and name a real day: 2013 has no 29 February, and a
  // one-digit month or a trailing space is refused.
  for (const char* bad : {"2013-02-30", "2013-02-29", "2013-13-01", "2013-00-10", "2013-2-05", "2013-02-05 ",
                          "2013/02/05", "13-02-05", "", "2013-02-0x"}) {
    EXPECT_FALSE(f->parse(bad)) << bad;
  }
  const auto time = DateFormat::create("HH:mm:ss");
  EXPECT_FALSE(time->parse("24:00:00"));
  EXPECT_FALSE(time->parse("12:60:00"));
  EXPECT_FALSE(DateFormat::create("MMM dd")->parse("Fex 05"));
  EXPECT_FALSE(DateFormat::create("yyyy-MM-dd hh:mm a"));  // letters it does not know
  EXPECT_FALSE(DateFormat::create("yyy"));
}

TEST(DateFormatTest, ZoneIsSettable) {
  const auto paris = DateFormat::create("yyyy-MM-dd HH:mm", TimeZone::fixed(3600));
  EXPECT_EQ(paris->format(kInstant), "2013-02-05 15:07");
  EXPECT_EQ(paris->parse("2013-02-05 15:07"), kInstant - 9);
  const auto west = DateFormat::create("dd.MM.yy HH:mm", TimeZone::fixed(-5 * 3600));
  EXPECT_EQ(west->format(1451606400), "31.12.15 19:00");

  const char* saved = std::getenv("TZ");
  // Copied because setenv below may invalidate the pointer that getenv returned.
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const auto local = DateFormat::create("yyyy-MM-dd HH:mm:ss", TimeZone::local());
  EXPECT_EQ(local->format(kInstant), "2013-02-05 15:07:09");      // winter, +1
  EXPECT_EQ(local->format(1372687200), "2013-07-01 16:00:00");    // summer, +2
  EXPECT_EQ(local->parse("2013-07-01 16:00:00"), 1372687200);
  EXPECT_FALSE(local->parse("2013-03-31 02:30:00"));  // skipped by the change to summer time
  if (saved) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace platform
