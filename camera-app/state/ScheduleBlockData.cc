/*
 * Converts a block between the camera's parameter texts and times and day flags that can be
 * edited. A parsed Time holds minutes or the raw text, not both, and text() turns either back into
 * a parameter. Two day orders meet here: the parameter starts on Monday and days_ on Sunday, so
 * the constructor and weekdaysParam must shift in opposite directions.
 */
#include "camera-app/state/ScheduleBlockData.h"

#include <cstdio>

namespace {

platform::Value param(const std::string& name, const std::string& value) {
  platform::Value p = platform::Value::object();
  p.set("name", name);
  p.set("value", value);
  return p;
}

// Does no bounds check: the caller makes sure that from + count lies within the text.
bool digits(const std::string& text, size_t from, size_t count) {
  for (size_t i = from; i < from + count; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

ScheduleBlockData::Time ScheduleBlockData::Time::of(int minutes) {
  Time t;
  // The remainder of a negative number is negative in C++, hence the added day: -30 becomes 1410
  // (23:30), and 1500 becomes 60 (01:00).
  t.minutes = ((minutes % 1440) + 1440) % 1440;
  return t;
}

// "H:mm" or "HH:mm" within the day; anything else is kept as its text.
ScheduleBlockData::Time ScheduleBlockData::Time::parse(const std::optional<std::string>& text) {
  Time t;
  if (!text) return t;
  const std::string& s = *text;
  const size_t colon = s.find(':');
  // The length is tested before digits reads the characters, and the digit test keeps std::stoi
  // from throwing. "8:05" has its colon at 1 and size 4, and gives 485.
  if ((colon == 1 || colon == 2) && s.size() == colon + 3 && digits(s, 0, colon) && digits(s, colon + 1, 2)) {
    const int hours = std::stoi(s.substr(0, colon)), minutes = std::stoi(s.substr(colon + 1));
    if (hours < 24 && minutes < 60) {
      t.minutes = hours * 60 + minutes;
      return t;
    }
  }
  // Reached by texts such as "8:5" or "24:00"; minutes stays unset, so starts() or ends() reports
  // no value.
  t.raw = s;
  return t;
}

std::string ScheduleBlockData::Time::text() const {
  // The raw text wins, which returns an unreadable time unchanged. A readable one is normalised:
  // "9:05" comes back as "09:05".
  if (raw) return *raw;
  if (!minutes) return "";
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%02d:%02d", *minutes / 60, *minutes % 60);
  return buffer;
}

ScheduleBlockData::ScheduleBlockData() : starts_(Time::of(8 * 60)), ends_(Time::of(18 * 60)) { days_.fill(true); }

ScheduleBlockData::ScheduleBlockData(const std::optional<std::string>& start, const std::optional<std::string>& end,
                                     const std::optional<std::string>& days)
    : starts_(Time::parse(start)), ends_(Time::parse(end)) {
  // Without a weekday text all days stay off, unlike in a new block.
  if (!days) return;
  // The text runs Monday to Sunday; index 0 here is Sunday.
  for (size_t i = 0; i < 7 && i < days->size(); i++) days_[(i + 1) % 7] = (*days)[i] == '1';
}

void ScheduleBlockData::setDay(int index, bool selected) {
  if (index >= 0 && index < 7) days_[index] = selected;
}

bool ScheduleBlockData::validateDays() const {
  for (bool d : days_)
    if (d) return true;
  return false;
}

std::string ScheduleBlockData::daysAsText(const platform::Localization& strings) const {
  bool all = true;
  for (bool d : days_) all = all && d;
  if (all) return strings.text("Everyday");
  std::string text;
  for (int i = 0; i < 7; i++) {
    if (!days_[i]) continue;
    if (!text.empty()) text += " ";
    text += strings.text("DOW_" + std::to_string(i));
  }
  return text;
}

std::string ScheduleBlockData::weekdaysParam() const {
  std::string text;
  // Runs 1 to 7 so that Sunday, 7 % 7 = 0, is written last, undoing the constructor's shift.
  for (int i = 1; i <= 7; i++) text += days_[i % 7] ? '1' : '0';
  return text;
}

void ScheduleBlockData::updateWithScheduleBlockData(const ScheduleBlockData& other) {
  starts_ = other.starts_;
  ends_ = other.ends_;
  days_ = other.days_;
}

platform::Value ScheduleBlockData::asArrayAtIndex(int index) const {
  const std::string n = std::to_string(index);
  platform::Value array = platform::Value::array();
  array.append(param("no_alarm_start_time_" + n, startsAsText()));
  array.append(param("no_alarm_end_time_" + n, endsAsText()));
  array.append(param("no_alarm_weekdays_" + n, weekdaysParam()));
  return array;
}

std::string ScheduleBlockData::dayLabel(int index, const platform::Localization& strings) {
  static const char* const kNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return index >= 0 && index < 7 ? strings.text(kNames[index]) : "";
}
