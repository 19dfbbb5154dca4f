// The application launched with a file handed over by another application,
// on the phone and on the tablet in portrait: the device and folder
// choosers, the name alert, the upload through the queue, and a device
// turning inactive under the chooser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Url.h"
#include "chooser_fixture.h"
#include "platform/media/MediaDigest.h"
#include "nas-app/AppDelegate_iPad.h"

namespace {

// Follows a file handed over at launch through the device chooser, the folder chooser and the name
// alert until its bytes are on the device. The helpers build on one another and must run in order:
// launchWithFile writes the file and launches, reachDeviceRoot gets to the device's root, and
// openDocs goes down to /Docs. sent_ keeps the bytes of the current pass for the comparison at the
// end, for which this function gives the digest. As both device kinds run in one fixture, the
// tablet's pass meets the disk left by the phone's.
std::string sha256(const std::string& bytes) {
  platform::MediaDigest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

class ChooserUploadTest : public ChooserAppTest {
 protected:
  void SetUp() override {
    ChooserAppTest::SetUp();
    startHome();
    ASSERT_TRUE(makeFolder("/My Disk/Docs"));
    ASSERT_TRUE(putFile("/My Disk/readme.txt", 3));
  }

  // A 150000-byte file in the sandbox's inbox, handed over at launch.
  void launchWithFile(const std::string& kind) {
    const std::string inbox = sandbox_->documents() + "/Inbox";
    ASSERT_TRUE(platform::FileManager::makeDirectory(inbox));
    sent_.clear();
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1. A lost or swapped block therefore changes the digest.
    for (int i = 0; i < 150000; ++i) sent_ += static_cast<char>((i * 7919 + i / 251) & 0xff);
    ASSERT_TRUE(platform::FileManager::writeAtomically(inbox + "/report.pdf", sent_));
    // The file is written before the launch, and the URL is made from the same path, so the
    // application finds it there when it starts.
    launchOptions_.url = platform::Url::fileUrl(inbox + "/report.pdf")->text();
    launchOptions_.sourceApplication = "com.example.mail";
    launchRemembered(kind);
    ASSERT_TRUE(waitForLoggedIn()) << net_.output();
  }

  // The device chooser shows; on the tablet the user chooses Home in it.
  void reachDeviceRoot(const std::string& kind) {
    if (kind == "iPhone") {
      // The one device opens by itself, above the device chooser.
      ASSERT_TRUE(waitForChooser("/")) << net_.output() << ui().dump();
      EXPECT_TRUE(std::dynamic_pointer_cast<DeviceSelectionView>(chooserNav()->viewControllers().front()));
      return;
    }
    ASSERT_TRUE(waitFor(
        [&] {
          settled();
          auto c = deviceChooser();
          // One row and an active Home are both awaited, because the tap below goes to row 0
          // without looking at what it shows.
          return c && !c->isWaiting() && c->numberOfRows(*c->tableView(), 0) == 1 &&
                 common().isDeviceActive(kHome);
        },
        "the device chooser with Home"))
        << ui().dump();
    auto& pad = static_cast<AppDelegate_iPad&>(delegate());
    ASSERT_TRUE(pad.detailViewController()->popover() && pad.detailViewController()->popover()->isPopoverVisible())
        << "the chooser shows in the popover in portrait";
    ASSERT_TRUE(ui().tapRow(deviceChooser()->tableView(), {0, 0})) << ui().lastFailure();
    ASSERT_TRUE(waitForChooser("/")) << ui().dump();
  }

  // Opens /Docs on "My Disk" from the device root.
  void openDocs() {
    EXPECT_FALSE(chooser()->mainButton()->isEnabled()) << "nothing goes to the device root";
    ASSERT_TRUE(tapChooserEntry("My Disk")) << ui().lastFailure();
    ASSERT_TRUE(waitForChooser("")) << ui().dump();
    EXPECT_TRUE(chooser()->mainButton()->isEnabled());
    ASSERT_TRUE(tapChooserEntry("Docs")) << ui().lastFailure();
    ASSERT_TRUE(waitForChooser("/Docs")) << ui().dump();
    // The stack has one element per level: "/" is the device root, "" the top of "My Disk", and
    // "/Docs" the folder in it.
    EXPECT_EQ(common().currentPath, (std::vector<std::string>{"/", "", "/Docs"}));
  }

  bool waitForNameAlert() {
    // chooser() is used without a check, so a folder chooser has to be on top when this is called.
    return waitFor([&] { return alertTitle() == text("Set_file_name") && chooser()->alertTextField(); },
                   "the name alert");
  }

  std::string sent_;
};

TEST_F(ChooserUploadTest, ChoosesTheFolderAndNameAndUploadsTheFile) {
  for (const std::string kind : {"iPhone", "iPad"}) {
    SCOPED_TRACE(kind);
    if (kind == "iPad") {
      // Without this the wait for report.pdf below could be met by the phone's upload before the
      // tablet has sent anything.
      closeApp();
      ASSERT_TRUE(platform::FileManager::remove(home().pathOf("/My Disk/Docs/report.pdf")));
    }
    launchWithFile(kind);
    reachDeviceRoot(kind);
    openDocs();
    ASSERT_TRUE(home().clearLog());

    struct Refused {
      const char* typed;
      const char* message;
    };
    // Three blanks count as an empty name, and ".." is refused with the same message as a slash
    // although it holds none.
    const Refused refused[] = {{"   ", "Empty_name"}, {"a/b", "Illegal_characters_in_name"},
                               {"..", "Illegal_characters_in_name"}};
    for (const auto& r : refused) {
      SCOPED_TRACE(r.typed);
      ASSERT_TRUE(tapMainButton()) << ui().lastFailure();
      ASSERT_TRUE(waitForNameAlert());
      // The original name is offered again in every round, so a refused one is not carried over.
      EXPECT_EQ(chooser()->alertTextField()->text(), "report.pdf");
      chooser()->alertTextField()->setText("");
      ASSERT_TRUE(ui().type(r.typed) && ui().tapAlertButton("OK")) << ui().lastFailure();
      ASSERT_TRUE(waitForAlert(text("ErrorHasOccurred"), text(r.message)));
      ASSERT_TRUE(closeAlert());
      EXPECT_EQ(chooser()->path(), "/Docs") << "the chooser stays";
    }
    // The names are refused before anything is created on the device.
    EXPECT_TRUE(deviceRequests("create").empty());

    ASSERT_TRUE(tapMainButton()) << ui().lastFailure();
    ASSERT_TRUE(waitForNameAlert());
    ASSERT_TRUE(ui().tapAlertButton("OK")) << ui().lastFailure();
    ASSERT_TRUE(waitFor(
        [&] {
          settled();
          // The upload goes to .report.pdf first, so the final name appears with the rename and
          // its presence means the sending is over.
          return !chooser() && !deviceChooser() && platform::FileManager::exists(home().pathOf("/My Disk/Docs/report.pdf"));
        },
        "chooser closed and report.pdf on the device"))
        << net_.output() << ui().dump();
    // The phone must end with an empty stack; for the tablet this holds whatever the stack is.
    EXPECT_TRUE(common().currentPath.empty() || kind == "iPad");
    const auto creates = deviceRequests("create");
    // Asserted rather than expected, since front() on an empty vector is undefined.
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates.front(), "/My%20Disk/Docs/.report.pdf?action=create");
    const auto renames = deviceRequests("rename");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames.front(), "/My%20Disk/Docs/.report.pdf?action=rename&to=/Docs/report.pdf&replace=1");
    std::string onDevice;
    ASSERT_TRUE(home().readFile("/My Disk/Docs/report.pdf", &onDevice));
    // Digests are compared so that a mismatch prints two short strings and not 150000 bytes.
    EXPECT_EQ(sha256(onDevice), sha256(sent_));
  }
}

TEST_F(ChooserUploadTest, ADeviceTurningInactiveShowsTheDeviceChooserAgain) {
  for (const std::string kind : {"iPhone", "iPad"}) {
    SCOPED_TRACE(kind);
    if (kind == "iPad") closeApp();
    launchWithFile(kind);
    reachDeviceRoot(kind);
    openDocs();
    auto closing = chooser();
    reportHomeInactive();
    ASSERT_TRUE(waitFor(
        [&] {
          settled();
          auto c = deviceChooser();
          return !chooser() && c && !c->isWaiting() && common().isDeviceInactive(kHome);
        },
        "the device chooser instead of the folder chooser"))
        << ui().dump();
    // The path chosen so far is dropped but the file is kept, so the user can start over from the
    // device chooser.
    EXPECT_TRUE(common().currentPath.empty());
    EXPECT_TRUE(common().launchedFileURL.has_value()) << "the file still waits for a target";
  }
}

}  // namespace
