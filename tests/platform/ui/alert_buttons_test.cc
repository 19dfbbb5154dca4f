/*
 * Checks how AlertButtons orders its titles and reports the index of each role. An alert puts
 * cancel first and the others after it, while a sheet runs destructive, others, cancel. A button
 * added later goes to the end, so indexes already handed out stay true.
 */
#include "platform/ui/AlertButtons.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// The inputs of one set, followed by the expected titles in order and the expected indexes, where
// -1 means that no button has the role.
struct ButtonSet {
  const char* name;
  bool sheet;
  std::optional<std::string> cancel;
  std::optional<std::string> destructive;
  std::vector<std::string> others;
  std::vector<std::string> order;
  int cancelIndex;
  int destructiveIndex;
  int firstOther;
};

TEST(AlertButtonsTest, IndexesFollowThePlatformsOrder) {
  const ButtonSet sets[] = {
      {"alert cancel and two", false, "No", std::nullopt, {"Yes", "Later"}, {"No", "Yes", "Later"}, 0, -1, 1},
      {"alert no cancel", false, std::nullopt, std::nullopt, {"Yes", "Later"}, {"Yes", "Later"}, -1, -1, 0},
      {"alert cancel only", false, "OK", std::nullopt, {}, {"OK"}, 0, -1, -1},
      {"alert nothing", false, std::nullopt, std::nullopt, {}, {}, -1, -1, -1},
      {"sheet all", true, "Cancel", "Delete", {"Rename", "Move"}, {"Delete", "Rename", "Move", "Cancel"}, 3, 0, 1},
      {"sheet no destructive", true, "Cancel", std::nullopt, {"Rename"}, {"Rename", "Cancel"}, 1, -1, 0},
      {"sheet no cancel", true, std::nullopt, "Delete", {"Rename"}, {"Delete", "Rename"}, -1, 0, 1},
      {"sheet destructive and cancel", true, "Cancel", "Delete", {}, {"Delete", "Cancel"}, 1, 0, -1},
  };
  for (const ButtonSet& s : sets) {
    SCOPED_TRACE(s.name);
    AlertButtons b = s.sheet ? AlertButtons::forSheet(s.cancel, s.destructive, s.others)
                             : AlertButtons::forAlert(s.cancel, s.others);
    EXPECT_EQ(b.titles(), s.order);
    EXPECT_EQ(b.cancelIndex(), s.cancelIndex);
    EXPECT_EQ(b.destructiveIndex(), s.destructiveIndex);
    EXPECT_EQ(b.firstOtherIndex(), s.firstOther);
    // The round trip needs distinct titles within a set, since indexOf gives a single index for a
    // title.
    for (int i = 0; i < b.count(); ++i) EXPECT_EQ(b.indexOf(b.title(i)), i);
  }
}

TEST(AlertButtonsTest, AddedButtonsGoLastAndKeepTheCancelIndex) {
  AlertButtons alert = AlertButtons::forAlert(std::string("Cancel"), {"One"});
  EXPECT_EQ(alert.add("Two"), 2);
  EXPECT_EQ(alert.cancelIndex(), 0);

  AlertButtons sheet = AlertButtons::forSheet(std::string("Cancel"), std::string("Erase"), {});
  // Delete the idea that cancel is last: Erase is 0, Cancel stays 1, and the new button follows it
  // at 2.
  EXPECT_EQ(sheet.add("Extra"), 2);
  EXPECT_EQ(sheet.cancelIndex(), 1);
  EXPECT_EQ(sheet.destructiveIndex(), 0);
  EXPECT_EQ(sheet.title(2), "Extra");
  // With three buttons, 3 is one past the end. An index off either end gives an empty title.
  EXPECT_EQ(sheet.title(3), "");
  EXPECT_EQ(sheet.title(-1), "");
  EXPECT_EQ(sheet.indexOf("Missing"), -1);
}

}  // namespace
}  // namespace platform
