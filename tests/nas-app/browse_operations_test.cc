// Folder operations from the folder screen on "My Disk": what the user
// types, what reaches the device (its log and its disk) and what the
// screen shows after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "browse_fixture.h"
#include "nas-app/screens/CommonListView.h"

namespace {

using testsupport::NasDeviceKnobs;
using testsupport::NasDeviceReply;

// The base fixture supplies the app and the simulated network, and SetUp starts the device. A test
// then puts its files on the device and calls openMyDisk, and from there the log holds what the
// test's own actions cause.
class BrowseOperationsTest : public BrowseAppTest {
 protected:
  void SetUp() override {
    BrowseAppTest::SetUp();
    observeLocalRequests();
    startHome();
  }
  // Opens "My Disk" on the phone, with its log emptied.
  void openMyDisk() {
    launchAtRoot("iPhone");
    ASSERT_TRUE(tapEntry("My Disk")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder("")) << net_.output();
    ASSERT_TRUE(home().clearLog());
  }
  bool exists(const std::string& devicePath) const { return platform::FileManager::exists(home().pathOf(devicePath)); }
  // The targets of the device's requests other than listings.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& r : home().requests())
      if (r.target.find("?action=") != std::string::npos && r.target.find("action=props") == std::string::npos)
        out.push_back(r.target);
    return out;
  }
  // Empties the field before typing, so the name is the whole text whatever the alert offered, and
  // an empty name really submits nothing. False when no such alert comes or it has no text field.
  bool answerAlert(const std::string& title, const std::string& name) {
    auto f = folder();
    if (!waitForAlert(title, " ") || !f->alertTextField()) return false;
    f->alertTextField()->setText("");
    return ui().type(name) && ui().tapAlertButton("OK");
  }
  // Found by position, the fourth standard item, so reordering that toolbar changes what the test
  // taps.
  const std::shared_ptr<platform::BarButtonItem>& addItem() { return folder()->standardToolbarItems()[3]; }
};

TEST_F(BrowseOperationsTest, CreateAndRenameWithSpacesAndAccents) {
  ASSERT_TRUE(putFile("/My Disk/a b.txt", 4));
  ASSERT_TRUE(putFile("/My Disk/é.txt", 2));
  openMyDisk();

  ASSERT_TRUE(ui().tapBarItem(addItem())) << ui().dump();
  // The outer spaces are typed on purpose: the row, the folder on disk and the request must all
  // lack them, while the inner ones stay.
  ASSERT_TRUE(answerAlert(text("Create_folder"), "  New é folder "));
  ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting() && rowOfEntry("New é folder").has_value(); },
                      "the new folder listed"))
      << net_.output();
  EXPECT_TRUE(platform::FileManager::isDirectory(home().pathOf("/My Disk/New é folder")));
  EXPECT_EQ(operations(), std::vector<std::string>{"/My%20Disk/New%20%C3%A9%20folder?action=mkdir"});

  struct Rename {
    const char* to;
    const char* sent;          // the device's target; "" for none
    const char* alertMessage;  // "" for none
    bool moved;
  };
  // The cases share one file, "a b.txt", and run in order. The one that moves it must stay last,
  // as a later case would find nothing to select. A name clash is reported after a request with
  // replace=0; the empty and illegal names are refused with no request sent.
  const Rename cases[] = {
      {"é.txt", "/My%20Disk/a%20b.txt?action=rename&to=/%C3%A9.txt&replace=0", "FileFolderAlreadyExists", false},
      {"", "", "Empty_name", false},
      {"a/b", "", "Illegal_characters_in_name", false},
      {".", "", "Illegal_characters_in_name", false},
      {"..", "", "Illegal_characters_in_name", false},
      {"c é.txt", "/My%20Disk/a%20b.txt?action=rename&to=/c%20%C3%A9.txt&replace=0", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    ASSERT_TRUE(home().clearLog());
    // The result is dropped on purpose: it discards renames noted earlier, so the count below
    // covers this case alone.
    takeLocalRequests("rename");
    ASSERT_TRUE(selectEntries({"a b.txt"})) << ui().lastFailure();
    ASSERT_TRUE(ui().tapBarItem(text("Rename"))) << ui().lastFailure();
    ASSERT_TRUE(answerAlert(text("Rename"), c.to));
    // Tests the first character, which is zero for "", the table's mark for no alert; `sent` is
    // read the same way.
    if (*c.alertMessage) {
      ASSERT_TRUE(waitForAlert(text("ErrorHasOccurred"), text(c.alertMessage)));
      ASSERT_TRUE(closeAlert());
    } else {
      ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting() && rowOfEntry(c.to).has_value(); }, "renamed"));
    }
    ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting(); }, "the listing back"));
    // The screen may still be in editing mode here; leaving it gives the next case the same start.
    if (folder()->isEditing()) {
      ASSERT_TRUE(ui().tapBarItem("Done"));
    }
    EXPECT_EQ(operations(), *c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
    EXPECT_EQ(takeLocalRequests("rename").size(), *c.sent ? 1u : 0u);
    EXPECT_EQ(exists("/My Disk/a b.txt"), !c.moved);
    if (c.moved) {
      EXPECT_TRUE(exists(std::string("/My Disk/") + c.to));
    }
    // "é.txt" was written with 2 bytes and "a b.txt" with 4, so a size of 2 shows the clash did
    // not overwrite it.
    std::string bytes;
    ASSERT_TRUE(home().readFile("/My Disk/é.txt", &bytes));
    EXPECT_EQ(bytes.size(), 2u);
  }
}

TEST_F(BrowseOperationsTest, DeletingSelectedEntriesOneAfterTheOther) {
  ASSERT_TRUE(putFile("/My Disk/dir é/inner.txt", 1));
  ASSERT_TRUE(putFile("/My Disk/x 1.txt", 1));
  ASSERT_TRUE(putFile("/My Disk/x 2.txt", 1));
  openMyDisk();
  ASSERT_TRUE(selectEntries({"x 2.txt", "dir é", "x 1.txt"})) << ui().lastFailure();
  // A file that sorts first arrives, and a listing read mid-delete moves
  // every row down by one: what goes was chosen when the delete started.
  ASSERT_TRUE(putFile("/My Disk/0 new.txt", 1));
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (3)")) << ui().lastFailure();
  common().getDirectoryList("");
  // Two names remain: the late "0 new.txt" and "hello.txt", which this test did not put there.
  ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting() && !folder()->isEditing() && listedNames().size() == 2; },
                      "the three gone"))
      << net_.output();
  // Requests follow the order of selection, not of the listing. The folder holds a file, so it
  // goes by a recursive rmdir, while files go by unlink.
  EXPECT_EQ(operations(), (std::vector<std::string>{"/My%20Disk/x%202.txt?action=unlink",
                                                    "/My%20Disk/dir%20%C3%A9?action=rmdir&recursive=1",
                                                    "/My%20Disk/x%201.txt?action=unlink"}));
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"0 new.txt", "hello.txt"}));
  for (const char* gone : {"/My Disk/dir é", "/My Disk/x 1.txt", "/My Disk/x 2.txt"}) EXPECT_FALSE(exists(gone)) << gone;
}

TEST_F(BrowseOperationsTest, AFailedDeleteStopsTheRest) {
  for (const char* name : {"/My Disk/p 1.txt", "/My Disk/p 2.txt", "/My Disk/p 3.txt"}) ASSERT_TRUE(putFile(name, 1));
  openMyDisk();
  NasDeviceKnobs knobs;
  // The reply is keyed by the plain device path, not the encoded target seen in the log.
  knobs.replies["/My Disk/p 2.txt"] = NasDeviceReply{500, "", ""};
  ASSERT_TRUE(home().setKnobs(knobs));
  ASSERT_TRUE(selectEntries({"p 1.txt", "p 2.txt", "p 3.txt"})) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (3)")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("ErrorHasOccurred"), text("ErrorHasOccurred"))) << net_.output();
  ASSERT_TRUE(closeAlert());
  EXPECT_FALSE(folder()->isWaiting());
  // The entries not yet tried are forgotten, so "p 3.txt" cannot go with a later delete.
  EXPECT_TRUE(folder()->pendingDeletes().empty());
  // Three were selected but two requests went out: the first succeeds, the second gets the 500,
  // and the third is never sent.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"/My%20Disk/p%201.txt?action=unlink", "/My%20Disk/p%202.txt?action=unlink"}));
  EXPECT_FALSE(exists("/My Disk/p 1.txt"));
  EXPECT_TRUE(exists("/My Disk/p 2.txt"));
  EXPECT_TRUE(exists("/My Disk/p 3.txt"));
}

TEST_F(BrowseOperationsTest, ASwipeDeletesOneRow) {
  ASSERT_TRUE(putFile("/My Disk/s 1.txt", 1));
  openMyDisk();
  ASSERT_TRUE(showEntry("s 1.txt"));
  // The row can be dereferenced because showEntry has just succeeded for the same name.
  ASSERT_TRUE(ui().swipeDelete(folderTable(), *rowOfEntry("s 1.txt"))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return !folder()->isWaiting() && !rowOfEntry("s 1.txt"); }, "the row gone"));
  EXPECT_EQ(operations(), std::vector<std::string>{"/My%20Disk/s%201.txt?action=unlink"});
  EXPECT_FALSE(exists("/My Disk/s 1.txt"));
}

}  // namespace
