/*
 * Compiles a date pattern into a list of tokens, which format walks to write a time and parse
 * walks to read one back. Both pass through Civil, a plain calendar date and time, and day-count
 * arithmetic that ties it to seconds since 1970. A fixed zone is a number of seconds added when
 * formatting and subtracted when parsing; the local zone asks the C library, since its offset
 * depends on the date.
 */
#include "platform/DateFormat.h"

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace platform {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

struct Civil {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of a year and January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: -1 lies in era -1, where plain division would give 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
  // 61, 92 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4, doy 306 and doe
  // 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

Civil civilFromSeconds(int64_t t) {
  int64_t days = t / 86400;
  int64_t rest = t % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era,
  // 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year they open.
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

// The month must be 1 to 12, as it indexes the table; parse checks it before calling.
int daysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string twoDigits(int64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(v));
  return buffer;
}

// Reads exactly `width` digits.
bool readDigits(const std::string& text, std::size_t* at, std::size_t width, int64_t* out) {
  // Relies on *at never being past the end, or the subtraction would wrap. On failure neither *at
  // nor *out is changed.
  if (text.size() - *at < width) return false;
  int64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *at += width;
  *out = v;
  return true;
}

}  // namespace

std::optional<DateFormat> DateFormat::create(const std::string& pattern, TimeZone zone) {
  static const std::pair<const char*, Field> kFields[] = {
      {"yyyy", Field::kYear4}, {"yy", Field::kYear2},   {"MMMM", Field::kMonthName}, {"MMM", Field::kMonthShort},
      {"MM", Field::kMonth},   {"dd", Field::kDay},     {"HH", Field::kHour},        {"mm", Field::kMinute},
      {"ss", Field::kSecond},
  };
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      tokens.push_back({Field::kLiteral, std::string(1, c)});
      ++i;
      continue;
    }
    std::size_t run = i;
    while (run < pattern.size() && pattern[run] == c) ++run;
    // A whole run of one letter must be a known field: "yyyyMMdd" splits into three, while "yyy"
    // or a bare "T" fails the pattern. Other bytes stand for themselves.
    const std::string letters = pattern.substr(i, run - i);
    bool found = false;
    for (const auto& f : kFields) {
      if (letters == f.first) {
        tokens.push_back({f.second, ""});
        found = true;
      }
    }
    if (!found) return std::nullopt;
    i = run;
  }
  return DateFormat(std::move(tokens), zone);
}

std::string DateFormat::format(int64_t seconds) const {
  Civil c;
  if (zone_.isLocal()) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&t, &local)) return "";
    // The local offset is the one in force at this instant, summer time included.
    c = civilFromSeconds(seconds + local.tm_gmtoff);
  } else {
    c = civilFromSeconds(seconds + zone_.offset());
  }
  std::string out;
  for (const auto& token : tokens_) {
    switch (token.field) {
      case Field::kLiteral: out += token.literal; break;
      case Field::kYear4: {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(c.year));
        out += buffer;
        break;
      }
      // The second modulus keeps a year before 0 in range: -1 gives 99.
      case Field::kYear2: out += twoDigits((c.year % 100 + 100) % 100); break;
      case Field::kMonthName: out += kMonths[c.month - 1]; break;
      case Field::kMonthShort: out += std::string(kMonths[c.month - 1], 3); break;
      case Field::kMonth: out += twoDigits(c.month); break;
      case Field::kDay: out += twoDigits(c.day); break;
      case Field::kHour: out += twoDigits(c.hour); break;
      case Field::kMinute: out += twoDigits(c.minute); break;
      case Field::kSecond: out += twoDigits(c.second); break;
    }
  }
  return out;
}

std::optional<int64_t> DateFormat::parse(const std::string& text) const {
  // Fields the pattern lacks keep their defaults, so "01:30" under "HH:mm" is 01:30 on 1970-01-01.
  Civil c;
  std::size_t at = 0;
  int64_t v = 0;
  for (const auto& token : tokens_) {
    switch (token.field) {
      case Field::kLiteral:
        if (at >= text.size() || text[at] != token.literal[0]) return std::nullopt;
        ++at;
        // continue goes on to the next token; only the two-digit fields leave the switch and reach
        // the shared read below.
        continue;
      case Field::kMonthName:
      case Field::kMonthShort: {
        int month = 0;
        for (int m = 0; m < 12 && !month; ++m) {
          const std::string name =
              token.field == Field::kMonthName ? kMonths[m] : std::string(kMonths[m], 3);
          if (text.size() - at >= name.size() && strncasecmp(text.c_str() + at, name.c_str(), name.size()) == 0) {
            month = m + 1;
            at += name.size();
          }
        }
        if (!month) return std::nullopt;
        c.month = month;
        continue;
      }
      case Field::kYear4:
        if (!readDigits(text, &at, 4, &v)) return std::nullopt;
        c.year = v;
        continue;
      default:
        break;
    }
    if (!readDigits(text, &at, 2, &v)) return std::nullopt;
    switch (token.field) {
      // 68 becomes 2068 and 69 becomes 1969.
      case Field::kYear2: c.year = v < 69 ? 2000 + v : 1900 + v; break;
      case Field::kMonth: c.month = static_cast<int>(v); break;
      case Field::kDay: c.day = static_cast<int>(v); break;
      case Field::kHour: c.hour = static_cast<int>(v); break;
      case Field::kMinute: c.minute = static_cast<int>(v); break;
      case Field::kSecond: c.second = static_cast<int>(v); break;
      default: break;
    }
  }
  // Text left over after the last token makes the whole input invalid.
  if (at != text.size()) return std::nullopt;
  // The month is checked first because daysInMonth indexes with it.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59) {
    return std::nullopt;
  }
  const int64_t wall = daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  if (!zone_.isLocal()) return wall - zone_.offset();
  struct tm local = {};
  local.tm_year = static_cast<int>(c.year - 1900);
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  // Lets mktime work out whether summer time applies on that date.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  // mktime moves a wall time the zone skips (the hour of the change to
  // summer time) to one that exists: such a text names no instant.
  if (local.tm_hour != c.hour || local.tm_min != c.minute || local.tm_mday != c.day ||
      local.tm_mon != c.month - 1) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

}  // namespace platform
