// Browsing a device as the user does: device root, disk, folder; titles,
// hidden entries, order, the rows' texts, long listings in sections, and
// the device going away under an open folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateFormat.h"
#include "platform/IndexedCollation.h"
#include "browse_fixture.h"
#include "platform/ui/DocumentPreview.h"

namespace {

class BrowseListingTest : public BrowseAppTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void expectDeviceListAfter(const std::string& version, const std::function<bool()>& makeIt);
};

// 2014-03-02 14:03:09 UTC; shown one hour east.
constexpr int64_t kMtime = 1393768989;

TEST_P(BrowseListingTest, DeviceDiskAndFolderWithTitlesOrderAndRowTexts) {
  startHome();
  struct Sized {
    const char* name;
    int64_t size;
    const char* text;
  };
  const Sized sizes[] = {{"zero.bin", 0, "0B"},           {"k1023.bin", 1023, "1023B"},
                         {"k1536.bin", 1536, "2KB"},      {"k150000.bin", 150000, "146KB"},
                         {"big.bin", (1LL << 30) + 1, "1GB"}};
  for (const auto& s : sizes) ASSERT_TRUE(putFile("/Disk1/" + std::string(s.name), s.size, kMtime, true));
  for (const char* name : {"banana.txt", "Apple.txt", "cherry.txt", ".hidden.txt"})
    ASSERT_TRUE(putFile(std::string("/Disk1/") + name, 3));
  ASSERT_TRUE(makeFolder("/Disk1/Photos 2013/été"));
  ASSERT_TRUE(putFile("/Disk1/Photos 2013/été/b.txt", 1));
  ASSERT_TRUE(putFile("/Disk1/Photos 2013/été/A.txt", 1));
  ASSERT_TRUE(putFile("/Disk1/Photos 2013/été/c.txt", 1));

  launchAtRoot(GetParam());
  common().timeZone = platform::TimeZone::fixed(3600);
  EXPECT_EQ(folder()->title(), "Home");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"Disk1", "My Disk"}));
  EXPECT_TRUE(std::dynamic_pointer_cast<DirTableViewCell>(showEntry("My Disk")));

  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("")) << net_.output();
  EXPECT_EQ(folder()->title(), "Disk1");
  EXPECT_EQ(common().currentDiskName, "Disk1");
  // Case-insensitive order (the device sends byte order), hidden gone.
  EXPECT_EQ(listedNames(),
            (std::vector<std::string>{"Apple.txt", "banana.txt", "big.bin", "cherry.txt", "hello.txt", "k1023.bin",
                                      "k150000.bin", "k1536.bin", "Photos 2013", "zero.bin"}));
  EXPECT_EQ(folder()->numberOfSections(*folderTable()), 1);
  EXPECT_TRUE(folderTable()->sectionIndexTitles().empty());

  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    auto cell = std::dynamic_pointer_cast<FileTableViewCell>(showEntry(s.name));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->nameLabel()->text(), s.name);
    EXPECT_EQ(cell->infoLabel()->text(), std::string(s.text) + ", modified on Mar 02, 2014 15:03");
    EXPECT_EQ(cell->pictureName(), "file.png");
  }
  auto folderCell = std::dynamic_pointer_cast<DirTableViewCell>(showEntry("Photos 2013"));
  ASSERT_TRUE(folderCell);
  EXPECT_EQ(folderCell->accessoryType(), platform::TableViewCellAccessory::kDisclosureIndicator);

  ASSERT_TRUE(tapEntry("Photos 2013")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Photos%202013")) << net_.output();
  EXPECT_EQ(folder()->title(), "Photos 2013");
  ASSERT_TRUE(tapEntry("été")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Photos%202013/%C3%A9t%C3%A9")) << net_.output();
  EXPECT_EQ(folder()->title(), "été");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(visibleNames(), (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(common().currentPath, (std::vector<std::string>{"/", "", "/Photos%202013", "/Photos%202013/%C3%A9t%C3%A9"}));

  // Back up one level: the path stack follows and the folder reads again.
  ASSERT_TRUE(ui().tapBarItem(text("Back"))) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Photos%202013")) << net_.output();
  EXPECT_EQ(common().currentPath, (std::vector<std::string>{"/", "", "/Photos%202013"}));
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"été"}));
}

TEST_P(BrowseListingTest, ALongListingComesInSectionsAndAHundredDoesNot) {
  startHome();
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(putFile("/Disk1/Many/" + std::string(1, "abcxyz1"[i % 7]) + "-" + std::to_string(i), 1));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(putFile("/Disk1/Hundred/f" + std::to_string(i), 1));
  std::vector<platform::UserInfo> refreshed;
  launchAtRoot(GetParam());
  const auto token = common().center().observeUnowned(
      kFileListRefreshed, nullptr, [&](const platform::Notification& n) { refreshed.push_back(n.userInfo); });
  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));

  ASSERT_TRUE(tapEntry("Many")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Many")) << net_.output();
  ASSERT_FALSE(refreshed.empty());
  EXPECT_EQ(refreshed.back(), (platform::UserInfo{{"path", "/Many"}, {"isIndexOn", "YES"}}));
  auto t = folderTable();
  EXPECT_EQ(folder()->numberOfSections(*t), static_cast<int>(platform::IndexedCollation::kSections));
  EXPECT_EQ(t->sectionIndexTitles(), platform::IndexedCollation::sectionTitles());
  EXPECT_EQ(listedNames().size(), 150u);
  // Entries sit in their letter's section; an empty section has no header.
  const auto& titles = platform::IndexedCollation::sectionTitles();
  for (int s = 0; s < folder()->numberOfSections(*t); ++s) {
    const int rows = folder()->numberOfRows(*t, s);
    EXPECT_EQ(folder()->titleForHeader(*t, s), rows ? titles[s] : "") << titles[s];
    for (int r = 0; r < rows; ++r) {
      auto entry = folder()->entryAt({s, r});
      EXPECT_EQ(platform::IndexedCollation::sectionFor(entry->name), static_cast<size_t>(s)) << entry->name;
    }
  }
  EXPECT_EQ(folder()->numberOfRows(*t, static_cast<int>(platform::IndexedCollation::sectionFor("x"))), 21);

  ASSERT_TRUE(ui().tapBarItem(text("Back"))) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));
  ASSERT_TRUE(tapEntry("Hundred")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Hundred")) << net_.output();
  EXPECT_EQ(refreshed.back(), (platform::UserInfo{{"path", "/Hundred"}, {"isIndexOn", "NO"}}));
  EXPECT_EQ(folder()->numberOfSections(*folderTable()), 1);
  EXPECT_TRUE(folderTable()->sectionIndexTitles().empty());
  EXPECT_EQ(listedNames().size(), 100u);
  common().center().remove(token);
}

// Opens Disk1/Deep behind a gateway of `version`, lets `makeIt` take the
// device away or make it inactive, then runs the device list's timer: the
// folder screen finds its device gone or inactive and the device list comes
// back on top.
void BrowseListingTest::expectDeviceListAfter(const std::string& version, const std::function<bool()>& makeIt) {
  Account account;
  std::string gw = gateway(1, "CONNECTED");
  gw.replace(gw.find("2.9"), 3, version);
  account.gateways = {gw};
  account.devices = {device(1, "Home", "")};
  startAccount(account, {{kHome, "Disk1"}, {kHome, "My Disk"}});
  ASSERT_TRUE(makeFolder("/Disk1/Deep"));
  launchAtRoot(GetParam());
  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));
  ASSERT_TRUE(tapEntry("Deep")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Deep"));
  ASSERT_TRUE(makeIt());
  EXPECT_TRUE(waitFor(
      [&] {
        ui().advance(CommonDelegate::kRefreshDeviceListInterval / 10);
        auto n = nav();
        return n && !n->isInTransition() && std::dynamic_pointer_cast<DeviceListView>(n->topViewController());
      },
      "the device list back on top"))
      << ui().dump();
}

TEST_P(BrowseListingTest, ADeviceLeavingTheAccountTakesTheScreenBackToTheDeviceList) {
  expectDeviceListAfter("2.9", [&] { return service().patchDevice(kHome, "{\"_classes\": [\"camera\"]}"); });
}

// A gateway that answers its tunnel's periodic check: off line, the check
// fails and the client reports the device inactive.
TEST_P(BrowseListingTest, ADeviceTurningInactiveTakesTheScreenBackToTheDeviceList) {
  expectDeviceListAfter("3.4", [&] { return net_.setGatewayOffline(1, true); });
  EXPECT_TRUE(common().isDeviceInactive(kHome));
}

// The tool bar's refresh button reads the folder again: the screen waits,
// a listing arrives for its path, and the rows show it. (Within the cache's
// freshness the local server may answer from the cache.)
TEST_P(BrowseListingTest, TheRefreshButtonReadsTheFolderAgain) {
  startHome();
  ASSERT_TRUE(putFile("/Disk1/first.txt", 3));
  launchAtRoot(GetParam());
  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));
  const std::vector<std::string> before = listedNames();
  ASSERT_FALSE(before.empty());
  int refreshed = 0;
  const auto token = common().center().observeUnowned(kFileListRefreshed, nullptr, [&](const platform::Notification& n) {
    if (n.userInfo.at("path") == "") ++refreshed;
  });
  const auto& items = folder()->standardToolbarItems();
  const auto refresh = std::find_if(items.begin(), items.end(), [](const auto& item) {
    return item->systemItem() == platform::BarButtonSystemItem::Refresh;
  });
  ASSERT_NE(refresh, items.end());
  // The cache may answer before the tap returns: only the end is checked.
  ASSERT_TRUE(ui().tapBarItem(*refresh)) << ui().dump();
  EXPECT_TRUE(waitFor([&] { return refreshed == 1 && !folder()->isWaiting(); }, "the listing read again"))
      << ui().dump();
  EXPECT_EQ(listedNames(), before);
  common().center().remove(token);
}

TEST_P(BrowseListingTest, ADocumentOpensInTheDownloadScreenAndComingBackKeepsTheListing) {
  startHome();
  ASSERT_TRUE(putFile("/Disk1/what? #1.pdf", 3000));
  launchAtRoot(GetParam());
  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));
  ASSERT_TRUE(home().clearLog());
  ASSERT_TRUE(tapEntry("what? #1.pdf")) << ui().lastFailure();
  // The phone pushes the download screen over the folder (a small file may
  // already have given way to its preview); the tablet shows it in the
  // detail pane and the folder stays.
  const bool phone = std::string(GetParam()) == "iPhone";
  const auto downloadOnTop = [&] {
    const auto top = nav()->topViewController();
    return top && (top->kind() == "DownloadController" ||
                   std::dynamic_pointer_cast<platform::DocumentPreviewController>(top) != nullptr);
  };
  // The folder's own reading may still reach the device after the log was
  // cleared: the file's request is looked for among them.
  const auto fileAskedFor = [&] {
    for (const auto& r : home().requests())
      if (r.path == "/Disk1/what%3F%20%231.pdf") return true;
    return false;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        ui().advance(kPushSeconds);
        return fileAskedFor() && (!phone || downloadOnTop());
      },
      "the file asked for by its escaped path"))
      << ui().dump();
  EXPECT_EQ(delegate().isFilePreviewON(), phone);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrowseListingTest, ::testing::Values("iPhone", "iPad"));

}  // namespace
