// Miniatures of a 40-picture folder: only the rows on screen fetch theirs,
// rows leaving the screen delete their files, and a failed fetch is tried
// again when its row shows again.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Url.h"
#include "browse_fixture.h"
#include "nas-app/state/AppAssets.h"

namespace {

using testsupport::NasDeviceKnobs;
using testsupport::NasDeviceReply;

class BrowseMiniaturesTest : public BrowseAppTest {
 protected:
  static constexpr int kPictures = 40;

  // The order matters: requests are observed before the app starts, and the pictures and their
  // miniatures are on the device before launch. It ends inside Disk1, with Pics still unopened, so
  // a test can change the device's replies before any miniature is asked for.
  void SetUp() override {
    BrowseAppTest::SetUp();
    observeLocalRequests();
    startHome();
    const auto png = platform::FileManager::readFile(appAssetsFolder() + "/router_on.png");
    ASSERT_TRUE(png);
    for (int i = 0; i < kPictures; ++i) {
      const std::string path = "/Disk1/Pics/" + name(i);
      // The picture's content is just 2000 letters, not an image; the miniature is a real PNG
      // stored separately.
      ASSERT_TRUE(home().putFile(path, std::string(2000, 'j')));
      ASSERT_TRUE(home().putThumbnail(path, *png));
    }
    launchAtRoot("iPhone");
    ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder(""));
    ASSERT_TRUE(home().clearLog());
  }
  // Padded to two digits so that name order is number order: "p 02.jpg" comes before "p 10.jpg",
  // where "p 2.jpg" would come after it. The space makes the names need escaping in request paths.
  static std::string name(int i) { return std::string("p ") + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg"; }

  // Every picture row on screen shows its fetched miniature.
  bool visibleMiniaturesShown() {
    auto t = folderTable();
    for (const auto& at : t->visibleRows()) {
      auto entry = folder()->entryAt(at);
      auto cell = std::dynamic_pointer_cast<FileTableViewCell>(t->cellForRow(at));
      // Checks the entry and its cell: state 2 alone would pass while the row still showed the
      // placeholder. With no rows on screen the method returns true.
      if (!entry || !cell || entry->thumbnailDownloadState != 2 || cell->pictureName() != entry->thumbnailPath)
        return false;
    }
    return true;
  }
  // Also waits until no download is running, so that a late fetch cannot add a request or a file
  // after the test has counted them.
  bool waitForVisibleMiniatures() {
    return waitFor([&] { return visibleMiniaturesShown() && folder()->currentDownloadCount() == 0; },
                   "the visible rows' miniatures");
  }
  // Names of the miniature files under the app's temporary folder (the
  // cache's own folder aside).
  std::set<std::string> miniatureFiles() {
    std::set<std::string> out;
    // A std::function, because the lambda calls itself for subfolders.
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
      DIR* d = opendir(dir.c_str());
      if (!d) return;
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Names starting with "cache" are skipped only directly under the temporary folder; deeper
        // down they count.
        if (n == "." || n == ".." || (dir == sandbox_->tmp() && n.rfind("cache", 0) == 0)) continue;
        if (platform::FileManager::isDirectory(dir + "/" + n)) {
          walk(dir + "/" + n);
        } else {
          out.insert(n);
        }
      }
      closedir(d);
    };
    walk(sandbox_->tmp());
    return out;
  }
  std::set<std::string> visibleSet() {
    const auto names = visibleNames();
    return {names.begin(), names.end()};
  }
  static std::set<std::string> lastComponents(const std::vector<std::string>& paths) {
    std::set<std::string> out;
    for (const auto& p : paths) {
      const std::string last = p.substr(p.rfind('/') + 1);
      // Makes request paths comparable with the row names: "/Disk1/Pics/p%2001.jpg" gives "p
      // 01.jpg". A name that cannot be unescaped is kept as it is. Being a set, the result hides
      // repeated requests.
      out.insert(platform::Url::unescape(last).value_or(last));
    }
    return out;
  }
  void scrollTo(double y) {
    folderTable()->setContentOffset({0, y}, false);
  }
};

TEST_F(BrowseMiniaturesTest, OnlyVisibleRowsFetchAndKeepMiniatures) {
  ASSERT_TRUE(tapEntry("Pics")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Pics"));
  ASSERT_TRUE(waitForVisibleMiniatures()) << net_.output();
  const auto first = visibleSet();
  ASSERT_GE(first.size(), 5u);
  // With all 40 rows on screen, fetching only the visible ones could not be told from fetching
  // everything.
  ASSERT_LT(first.size(), static_cast<size_t>(kPictures));
  // Taking the requests also removes them, so each later check sees only those made since the
  // previous one.
  EXPECT_EQ(lastComponents(takeLocalRequests("thumbnail")), first);
  // What reached the device: the first part of each visible miniature.
  std::set<std::string> asked;
  for (const auto& r : home().requests()) {
    if (r.query.find("action=thumbnail") == std::string::npos) continue;
    asked.insert(platform::Url::unescape(r.path.substr(r.path.rfind('/') + 1)).value_or(""));
    // The range may come as a header or in a cookie named RANGE. Both ends count, so 0-63999 is
    // the first 64000 bytes.
    const std::string range = r.header("range").empty() ? r.cookie("RANGE") : r.header("range");
    EXPECT_EQ(range, "bytes=0-63999") << r.target;
  }
  EXPECT_EQ(asked, first);
  EXPECT_EQ(miniatureFiles(), first);

  // Down by 20 rows: the rows that left have no file; the new ones fetch.
  scrollTo(20 * DirListView::kRowHeight);
  ASSERT_TRUE(waitForVisibleMiniatures()) << net_.output();
  const auto second = visibleSet();
  // Holds only while a screen shows no more than 20 rows, the distance scrolled. Without this
  // separation the file check below could not prove that the old files were deleted.
  for (const auto& n : second) EXPECT_EQ(first.count(n), 0u) << n;
  EXPECT_EQ(lastComponents(takeLocalRequests("thumbnail")), second);
  EXPECT_EQ(miniatureFiles(), second);

  // Back to the top: asked again (the local cache may answer).
  scrollTo(0);
  ASSERT_TRUE(waitForVisibleMiniatures()) << net_.output();
  EXPECT_EQ(visibleSet(), first);
  EXPECT_EQ(lastComponents(takeLocalRequests("thumbnail")), first);
  // Equality works both ways: the lower rows' files are gone and the top rows' files are back.
  EXPECT_EQ(miniatureFiles(), first);

  // Leaving the folder removes what is left.
  ASSERT_TRUE(ui().tapBarItem(text("Back"))) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder(""));
  EXPECT_TRUE(waitFor([&] { return miniatureFiles().empty(); }, "no miniature file left"));
}

TEST_F(BrowseMiniaturesTest, AFailedMiniatureIsAskedAgainWhenItsRowShowsAgain) {
  NasDeviceKnobs knobs;
  // Picture 1 is near the top, so its row is on screen as soon as the folder opens and its fetch
  // meets the 500.
  knobs.replies["/Disk1/Pics/" + name(1)] = NasDeviceReply{500, "", ""};
  ASSERT_TRUE(home().setKnobs(knobs));
  ASSERT_TRUE(tapEntry("Pics")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("/Pics"));
  const auto failed = rowOfEntry(name(1));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(waitFor(
      [&] {
        auto entry = folder()->entryAt(*failed);
        // A failed fetch leaves the state at 0, not 2, so the entry can be fetched again.
        return folder()->currentDownloadCount() == 0 && entry->thumbnailDownloadState == 0;
      },
      "the failed fetch over"))
      << net_.output();
  auto cell = std::dynamic_pointer_cast<FileTableViewCell>(folderTable()->cellForRow(*failed));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->pictureName(), "thumbnail.png");
  EXPECT_EQ(miniatureFiles().count(name(1)), 0u);
  // Counts requests rather than names: one per visible row, so the failed one was not repeated
  // while its row stayed on screen.
  EXPECT_EQ(takeLocalRequests("thumbnail").size(), visibleSet().size());

  // The device answers again; the row is configured again once it comes
  // back on screen.
  ASSERT_TRUE(home().setKnobs(NasDeviceKnobs{}));
  scrollTo(20 * DirListView::kRowHeight);
  ASSERT_TRUE(waitForVisibleMiniatures());
  // Throws away the lower rows' requests, so that what is taken next belongs to the return to the
  // top.
  takeLocalRequests("thumbnail");
  scrollTo(0);
  ASSERT_TRUE(waitForVisibleMiniatures()) << net_.output();
  const auto again = lastComponents(takeLocalRequests("thumbnail"));
  EXPECT_EQ(again.count(name(1)), 1u);
  EXPECT_EQ(miniatureFiles().count(name(1)), 1u);
}

}  // namespace
