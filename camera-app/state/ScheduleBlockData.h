// One period of the week in which a camera raises no alarms: a start and an
// end time of day and the week days it applies to, read from and written to
// the camera's settings as three parameters numbered by the block's
// position ("no_alarm_start_time_N", "no_alarm_end_time_N",
// "no_alarm_weekdays_N").
//
// Times are "HH:mm" on a 24-hour clock. A time the camera sent that does
// not read as one is kept as its text and written back unchanged until it
// is set; an absent one stays absent (the editor fills it). The weekday text
// holds "1" or "0" per day from Monday to Sunday; a text shorter than seven
// characters leaves the missing days off. Days are indexed 0 = Sunday to
// 6 = Saturday. No check relates start and end: a block may cross midnight.
#ifndef CAMERA_APP_STATE_SCHEDULEBLOCKDATA_H_
#define CAMERA_APP_STATE_SCHEDULEBLOCKDATA_H_

#include <array>
#include <optional>
#include <string>

#include "platform/Localization.h"
#include "platform/Value.h"

class ScheduleBlockData {
 public:
  // A new block: 08:00 to 18:00 on all seven days.
  ScheduleBlockData();
  // As read from the camera; a missing parameter is no value.
  ScheduleBlockData(const std::optional<std::string>& start, const std::optional<std::string>& end,
                    const std::optional<std::string>& days);

  // Minutes since midnight; none when absent or unreadable.
  std::optional<int> starts() const { return starts_.minutes; }
  std::optional<int> ends() const { return ends_.minutes; }
  void setStarts(int minutes) { starts_ = Time::of(minutes); }
  void setEnds(int minutes) { ends_ = Time::of(minutes); }

  bool day(int index) const { return index >= 0 && index < 7 && days_[index]; }
  void setDay(int index, bool selected);
  // True when at least one day applies.
  bool validateDays() const;

  // "HH:mm", the kept text of an unreadable time, or "" when absent.
  std::string startsAsText() const { return starts_.text(); }
  std::string endsAsText() const { return ends_.text(); }
  // "Everyday" for all seven days, else the days' "DOW_<index>" texts from
  // Sunday on, separated by blanks; "" for none.
  std::string daysAsText(const platform::Localization& strings) const;
  // Monday first: "1" when the day applies, else "0".
  std::string weekdaysParam() const;

  void updateWithScheduleBlockData(const ScheduleBlockData& other);
  // The three parameters as {"name", "value"} objects, numbered `index`.
  platform::Value asArrayAtIndex(int index) const;

  // "Sunday" ... "Saturday" localised; "" for another index.
  static std::string dayLabel(int index, const platform::Localization& strings);

 private:
  struct Time {
    std::optional<int> minutes;
    std::optional<std::string> raw;  // an unreadable text as it came
    static Time of(int minutes);
    static Time parse(const std::optional<std::string>& text);
    std::string text() const;
  };

  Time starts_;
  Time ends_;
  std::array<bool, 7> days_{};
};

#endif  // CAMERA_APP_STATE_SCHEDULEBLOCKDATA_H_
