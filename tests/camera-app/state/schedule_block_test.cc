// One no-alarm period: read from the camera's three parameters, shown, and
// written back; and the camera's limit of blocks.
#include "camera-app/state/ScheduleBlockData.h"

#include <gtest/gtest.h>

#include "camera-app/state/CameraObject.h"

namespace {

// Day numbers start at Sunday (DOW_0), while the weekday parameter starts at Monday and ends with
// Sunday. So "0000011" is Saturday and Sunday, and is shown as "Su Sa" because the text runs in
// day-number order.
const platform::Localization kDayTexts({{"Everyday", "Every day"}, {"DOW_0", "Su"}, {"DOW_1", "Mo"}, {"DOW_2", "Tu"},
                                        {"DOW_3", "We"}, {"DOW_4", "Th"}, {"DOW_5", "Fr"}, {"DOW_6", "Sa"},
                                        {"Sunday", "Sunday"}, {"Saturday", "Saturday"}});

TEST(ScheduleBlockTest, ReadShownAndWrittenBack) {
  struct Case {
    const char* name;
    // std::nullopt stands for a parameter the camera did not send; it reads back as empty text, or
    // as no weekday at all.
    std::optional<std::string> start, end, days;
    std::string startText, endText, daysText, weekdays;
  };
  const Case cases[] = {
      {"weekend night", "22:30", "06:00", "0000011", "22:30", "06:00", "Su Sa", "0000011"},
      {"working days", "7:05", "18:00", "1111100", "07:05", "18:00", "Mo Tu We Th Fr", "1111100"},
      {"every day", "00:00", "23:59", "1111111", "00:00", "23:59", "Every day", "1111111"},
      {"short weekday text", "08:00", "09:00", "11", "08:00", "09:00", "Mo Tu", "1100000"},
      {"no weekday text", "08:00", "09:00", std::nullopt, "08:00", "09:00", "", "0000000"},
      {"unreadable times kept", "25:00", "noon", "0000001", "25:00", "noon", "Su", "0000001"},
      {"absent end", "10:00", std::nullopt, "1000000", "10:00", "", "Mo", "1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleBlockData block(c.start, c.end, c.days);
    EXPECT_EQ(c.startText, block.startsAsText());
    EXPECT_EQ(c.endText, block.endsAsText());
    EXPECT_EQ(c.daysText, block.daysAsText(kDayTexts));
    EXPECT_EQ(c.weekdays, block.weekdaysParam());
    // A block is valid with at least one weekday chosen; its times play no part, so the rows with
    // "25:00" or an absent end still pass.
    EXPECT_EQ(c.weekdays != "0000000", block.validateDays());
    const platform::Value params = block.asArrayAtIndex(4);
    ASSERT_EQ(3u, params.size());
    EXPECT_EQ(std::optional<std::string>("no_alarm_start_time_4"), params.at(0)->getString("name"));
    // The written value is the shown text: "7:05" goes back padded as "07:05", while "25:00" goes
    // back unchanged.
    EXPECT_EQ(std::optional<std::string>(c.startText), params.at(0)->getString("value"));
    EXPECT_EQ(std::optional<std::string>("no_alarm_end_time_4"), params.at(1)->getString("name"));
    EXPECT_EQ(std::optional<std::string>("no_alarm_weekdays_4"), params.at(2)->getString("name"));
    EXPECT_EQ(std::optional<std::string>(c.weekdays), params.at(2)->getString("value"));
  }
}

TEST(ScheduleBlockTest, ANewBlockAndEditsOfAnUnreadableTime) {
  ScheduleBlockData fresh;
  EXPECT_EQ("08:00", fresh.startsAsText());
  EXPECT_EQ("18:00", fresh.endsAsText());
  EXPECT_EQ("Every day", fresh.daysAsText(kDayTexts));
  EXPECT_EQ("1111111", fresh.weekdaysParam());

  ScheduleBlockData odd("9:7x", "18:00", "1111111");
  EXPECT_FALSE(odd.starts());
  // Times are set as minutes after midnight: 9 * 60 + 7 = 547 gives "09:07" and replaces the text
  // kept from "9:7x".
  odd.setStarts(9 * 60 + 7);
  EXPECT_EQ("09:07", odd.startsAsText());
  // Day 0 is Sunday, the last digit, so "1111111" becomes "1111110". Day 9 does not exist and the
  // call changes nothing.
  odd.setDay(0, false);
  odd.setDay(9, true);
  EXPECT_EQ("1111110", odd.weekdaysParam());

  // Cancel restores from a copy taken before the edits.
  ScheduleBlockData copy = fresh;
  fresh.setEnds(60);
  for (int d = 0; d < 7; d++) fresh.setDay(d, false);
  EXPECT_FALSE(fresh.validateDays());
  // The copy shares nothing with the edited block, so it still holds 18:00 and all seven days.
  fresh.updateWithScheduleBlockData(copy);
  EXPECT_EQ("18:00", fresh.endsAsText());
  EXPECT_TRUE(fresh.validateDays());

  EXPECT_EQ("Sunday", ScheduleBlockData::dayLabel(0, kDayTexts));
  EXPECT_EQ("Saturday", ScheduleBlockData::dayLabel(6, kDayTexts));
  EXPECT_EQ("", ScheduleBlockData::dayLabel(7, kDayTexts));
}

TEST(ScheduleBlockTest, ACameraRefusesTheHundredAndFirstBlock) {
  auto camera = CameraObject::fromDictionary(*platform::Value::parse(R"({"lanDeviceId":3})"), {});
  ASSERT_TRUE(camera);
  // The assertion on each call shows that the camera starts without blocks and takes exactly
  // kMaxScheduleBlocks.
  for (size_t i = 0; i < CameraObject::kMaxScheduleBlocks; i++) ASSERT_TRUE(camera->addScheduleBlock({}));
  EXPECT_FALSE(camera->addScheduleBlock({}));
  EXPECT_EQ("100", camera->scheduleCountAsText());
}

}  // namespace
