#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The time zone a DateFormat writes and reads in: a fixed offset from UTC,
// or the host's local zone (with its daylight saving rules, via TZ).
class TimeZone {
 public:
  static TimeZone utc() { return TimeZone(false, 0); }
  static TimeZone fixed(int secondsEastOfUtc) { return TimeZone(false, secondsEastOfUtc); }
  static TimeZone local() { return TimeZone(true, 0); }
  bool isLocal() const { return local_; }
  int offset() const { return offset_; }

 private:
  TimeZone(bool local, int offset) : local_(local), offset_(offset) {}
  bool local_;
  int offset_;
};

// Dates as the applications show and read them, with the pattern letters
// yyyy, yy, MMMM, MMM, MM, dd, HH, mm and ss (English month names) and any
// non-letter as itself. Parsing is strict: each field has its exact width,
// the whole text must match, and the date must exist ("2013-02-30" is
// refused). Fields a pattern lacks read as 1970-01-01 00:00:00; "yy" reads
// 69-99 as 19xx and 00-68 as 20xx. Times are seconds since 1970 (UTC).
class DateFormat {
 public:
  // No value for a pattern with letters other than the ones above.
  static std::optional<DateFormat> create(const std::string& pattern, TimeZone zone = TimeZone::utc());

  std::string format(int64_t seconds) const;
  std::optional<int64_t> parse(const std::string& text) const;

 private:
  enum class Field { kLiteral, kYear4, kYear2, kMonthName, kMonthShort, kMonth, kDay, kHour, kMinute, kSecond };
  struct Token {
    Field field;
    std::string literal;
  };
  DateFormat(std::vector<Token> tokens, TimeZone zone) : tokens_(std::move(tokens)), zone_(zone) {}

  std::vector<Token> tokens_;
  TimeZone zone_;
};

}  // namespace platform
