// Moving an entry with the move chooser, on the phone and the tablet: what
// the user sees, the request the device gets and what its disk holds after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Format.h"
#include "chooser_fixture.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/screens/DeviceListView.h"

namespace {

// Drives a move from the folder screen through the chooser down to the device's disk, and compares
// the screens, the path stacks, the logged requests and the files against each other.
// openMoveChooser does the common way in: it launches, walks to /Photos, selects a.txt, and leaves
// the chooser at the top of the disk with an empty request log. Both tests run the phone and then
// the tablet within one fixture, so the second pass starts from the disk the first one left and
// has to close the app before launching again.
class ChooserMoveTest : public ChooserAppTest {
 protected:
  void SetUp() override {
    ChooserAppTest::SetUp();
    startHome();
    ASSERT_TRUE(putFile("/My Disk/Photos/a.txt", 5));
    ASSERT_TRUE(makeFolder("/My Disk/Docs"));
  }
  // Looks at the file on the test device's own disk rather than at the application's listing, so a
  // stale screen cannot hide a failed move.
  bool exists(const std::string& devicePath) const { return platform::FileManager::exists(home().pathOf(devicePath)); }

  // Opens /Photos on "My Disk", selects a.txt and taps "Move".
  void openMoveChooser(const std::string& kind) {
    launchAtRoot(kind);
    ASSERT_TRUE(tapEntry("My Disk")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder("")) << net_.output();
    ASSERT_TRUE(tapEntry("Photos")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder("/Photos")) << net_.output();
    // The screen and the path stack are taken before "Move" is tapped, because a finished move
    // must bring back this same screen object and an equal stack.
    photos_ = folder();
    pathsBefore_ = common().currentPath;
    ASSERT_TRUE(selectEntries({"a.txt"})) << ui().lastFailure();
    ASSERT_TRUE(ui().tapBarItem(text("Move"))) << ui().lastFailure();
    ASSERT_TRUE(waitForChooser("")) << net_.output() << ui().dump();
    // Cleared last, after the chooser's listing has arrived, so that the requests checked later
    // come from the choice and not from the way in.
    ASSERT_TRUE(home().clearLog());
  }

  std::shared_ptr<DirListView> photos_;
  std::vector<std::string> pathsBefore_;
};

TEST_F(ChooserMoveTest, MovesToTheDiskTopAndKeepsTheChooserOpenWhenTheTargetExists) {
  for (const std::string kind : {"iPhone", "iPad"}) {
    SCOPED_TRACE(kind);
    // The phone's pass moved a.txt to the top of the disk. It is put back into /Photos here, since
    // openMoveChooser has to find it there to select it.
    if (kind == "iPad") {
      closeApp();
      ASSERT_TRUE(platform::FileManager::remove(home().pathOf("/My Disk/a.txt")));
      ASSERT_TRUE(putFile("/My Disk/Photos/a.txt", 5));
    }
    openMoveChooser(kind);
    auto level = chooser();
    EXPECT_EQ(level->title(), "My Disk");
    EXPECT_TRUE(level->mainButton()->isEnabled());
    EXPECT_EQ(common().currentMovePath, std::vector<std::string>{""});
    if (kind == "iPad") {
      // chooserNav() falls back to nav() when no navigation is presented, so equal pointers mean
      // the tablet presents none, and different ones mean the phone does.
      EXPECT_EQ(chooserNav(), nav()) << "pushed on the master side";
      EXPECT_EQ(static_cast<AppDelegate_iPad&>(delegate()).viewControllerBeforeMove(), photos_);
    } else {
      EXPECT_NE(chooserNav(), nav()) << "presented over the folder screens";
    }

    // Files are greyed and cannot be chosen; a folder opens the next level,
    // which takes its own element of the path stack and gives it back.
    auto fileRow = chooserRowOf("hello.txt");
    ASSERT_TRUE(fileRow);
    auto fileCell = std::dynamic_pointer_cast<FileTableViewCell>(level->tableView()->cellForRow(*fileRow));
    ASSERT_TRUE(fileCell);
    EXPECT_TRUE(fileCell->isDisabled());
    ASSERT_TRUE(tapChooserEntry("hello.txt"));
    EXPECT_EQ(chooser(), level);
    ASSERT_TRUE(tapChooserEntry("Docs"));
    ASSERT_TRUE(waitForChooser("/Docs")) << ui().dump();
    EXPECT_EQ(common().currentMovePath, (std::vector<std::string>{"", "/Docs"}));
    ASSERT_TRUE(ui().tapBarItem(text("Back"))) << ui().lastFailure();
    ASSERT_TRUE(waitForChooser(""));
    EXPECT_EQ(common().currentMovePath, std::vector<std::string>{""});

    // The target holds a.txt: refused, the chooser stays for another choice.
    ASSERT_TRUE(putFile("/My Disk/a.txt", 2));
    // The two files differ in size to tell them apart: 2 bytes at the target mean it was left
    // alone, 5 bytes mean the moved file arrived.
    ASSERT_TRUE(tapMainButton()) << ui().lastFailure();
    ASSERT_TRUE(waitForAlert(text("ErrorHasOccurred"), platform::format(text("Failed_to_move_file_exists"), {"a.txt"})))
        << net_.output();
    ASSERT_TRUE(closeAlert());
    ASSERT_TRUE(waitForChooser(""));
    EXPECT_TRUE(exists("/My Disk/Photos/a.txt"));
    std::string bytes;
    ASSERT_TRUE(home().readFile("/My Disk/a.txt", &bytes));
    EXPECT_EQ(bytes.size(), 2u);

    ASSERT_TRUE(platform::FileManager::remove(home().pathOf("/My Disk/a.txt")));
    // Drops whatever the refused try sent, as the comparison below expects exactly one rename.
    ASSERT_TRUE(home().clearLog());
    ASSERT_TRUE(tapMainButton()) << ui().lastFailure();
    ASSERT_TRUE(waitForChooserClosed("/Photos")) << net_.output() << ui().dump();
    // The source names the disk, with its space as %20, while `to` starts below the disk: the top
    // "" and a.txt give /a.txt.
    EXPECT_EQ(deviceRequests("rename"),
              std::vector<std::string>{"/My%20Disk/Photos/a.txt?action=rename&to=/a.txt&replace=0"});
    EXPECT_FALSE(exists("/My Disk/Photos/a.txt"));
    ASSERT_TRUE(home().readFile("/My Disk/a.txt", &bytes));
    EXPECT_EQ(bytes.size(), 5u);
    // The screen the move started from is back, without the entry.
    EXPECT_EQ(folder(), photos_);
    ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting() && !rowOfEntry("a.txt"); }, "a.txt gone from /Photos"));
    EXPECT_TRUE(common().currentMovePath.empty());
    EXPECT_EQ(common().currentPath, pathsBefore_);
    if (kind == "iPad") {
      EXPECT_FALSE(static_cast<AppDelegate_iPad&>(delegate()).viewControllerBeforeMove());
    }
  }
}

TEST_F(ChooserMoveTest, AVanishedDeviceClosesTheChooser) {
  for (const std::string kind : {"iPhone", "iPad"}) {
    SCOPED_TRACE(kind);
    // Nothing was moved in the first pass, so the disk needs no repair before the second.
    if (kind == "iPad") closeApp();
    openMoveChooser(kind);
    reportHomeInactive();
    ASSERT_TRUE(waitFor(
        [&] {
          // Called for its effect, which is to run the clock through the transitions; the screens
          // themselves are judged below.
          settled();
          auto n = nav();
          return n && !n->presentedViewController() && !chooser() &&
                 std::dynamic_pointer_cast<DeviceListView>(n->topViewController());
        },
        "the device list instead of the chooser"))
        << net_.output() << ui().dump();
    EXPECT_TRUE(common().currentMovePath.empty());
    EXPECT_TRUE(exists("/My Disk/Photos/a.txt"));
    EXPECT_TRUE(deviceRequests("rename").empty());
  }
}

}  // namespace
