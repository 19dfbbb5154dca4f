// The storage application used by the page alone, on the phone and on the
// tablet turned to landscape: a person types the account, sees the devices,
// opens Home's disk, a folder, a picture (and swipes to the next with the
// mouse), a PDF, an MP3 (its controls: sound on and off, pause) and a file
// nothing opens, scrolls a folder of 150 letters with the wheel to a later
// section's title, then flips "Stay logged in" in the settings and logs
// out. Every step is found and done on the page as a person does it; the
// model only confirms what a step did. Each step keeps a screenshot and
// must draw every view.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "home_browser_fixture.h"
#include "support/sample_pdf.h"
#include "platform/ui/OpenInMenu.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

// The scenario's account (not Home's remembered one) and its device rows
// as a person reads them: a device of one disk names it too. Home storage
// is the device HomeBrowserTest puts files on (two disks).
using storageapp::kAccount;
using storageapp::kSecret;
const std::vector<std::string> kDeviceRows = {"Home storage", "Office storage", "Cabin storage",
                                              "Friend's storage / Disk1"};
constexpr int kLetters = 150;

// "B-letter-027.txt": the letters fall into sections by their first
// character.
std::string letterName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%c-letter-%03d.txt", 'A' + n % 26, n);
  return name;
}

class StorageWalkBrowserTest : public HomeBrowserTest, public ::testing::WithParamInterface<DeviceKind> {
 protected:
  // The walk opens a PDF in its preview: only the full browser has a viewer that loads it.
  BrowserClient::Options browserOptions() const override {
    BrowserClient::Options options = HomeBrowserTest::browserOptions();
    options.pdfViewer = true;
    return options;
  }

  void SetUp() override {
    HomeBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto pictures = mediafixture::jpegs({{320, 240}, {330, 250}});
    ASSERT_TRUE(pictures) << "ffmpeg made no pictures";
    const auto song = mediafixture::mp3(30);
    ASSERT_TRUE(song) << "ffmpeg made no MP3";
    ASSERT_TRUE(net_.startWithFile(testsupport::HomeNet::scenarioFile("storage-app"))) << net_.output();
    bool put = home().putFile("/Disk1/Media/p1.jpg", (*pictures)[0]) &&
               home().putFile("/Disk1/Media/p2.jpg", (*pictures)[1]) &&
               home().putFile("/Disk1/Media/plans.pdf", testsupport::onePagePdf()) &&
               home().putFile("/Disk1/Media/song.mp3", *song) && home().putFile("/Disk1/Media/data.bin", "data") &&
               home().putFile("/Disk2/hello.txt", "hello");
    for (int n = 0; n < kLetters && put; ++n) put = home().putFile("/Disk1/Letters/" + letterName(n), "Dear reader");
    ASSERT_TRUE(put) << net_.output();
    launchApp(GetParam().kind);
  }

  bool tablet() const { return std::string(GetParam().kind) == "iPad"; }
  std::string localized(const std::string& key) const { return app_.common->localized(key); }

  // Waits for the page's script `condition` to hold.
  bool pageWaitsFor(const std::string& condition) {
    return pageCaughtUp() &&
           onBrowser([&] { return browser().waitUntil(condition, milliseconds(int(kPatienceSeconds * 1000))); });
  }
  // The person goes back a screen with the bar's back button.
  bool back() { return personClicksName("Back", "button"); }

  // The control as the person finds it, once the page caught up.
  std::optional<PersonClient::Found> personFinds(const std::string& name, const std::string& role) {
    if (!pageCaughtUp()) return std::nullopt;
    return onBrowser([&] { return person_.findByName(name, role); });
  }
  std::optional<PersonClient::Found> personFindsText(const std::string& text) {
    if (!pageCaughtUp()) return std::nullopt;
    return onBrowser([&] { return person_.findText(text); });
  }

  // The page's media element, for what the person's clicks did to it.
  static constexpr const char* kMedia = "document.querySelector('[data-screen] .media')";
};

TEST_P(StorageWalkBrowserTest, APersonUsesTheAppByThePageAlone) {
  if (GetParam().landscape) {
    ASSERT_TRUE(turnLeftOnPage()) << "the page turned no device; " << personFailure();
  }
  // Logging in: the account typed, Enter for the keyboard's return key.
  ASSERT_TRUE(waitOnLoop([&] { return loginForm() != nullptr; })) << "no login screen";
  expectAllDrawn("the login screen");
  ASSERT_TRUE(personTypesInto(localized("Username"), kAccount)) << personFailure();
  ASSERT_TRUE(personPressesEnter()) << personFailure();
  ASSERT_TRUE(personTypesInto(localized("Password"), kSecret)) << personFailure();
  ASSERT_TRUE(personPressesEnter()) << personFailure();
  keepScreenshotAs("login");
  ASSERT_TRUE(personClicksName(localized("Login"), "button")) << personFailure();

  // The devices, each row with the picture of its state, its title
  // readable (3:1).
  for (const std::string& name : kDeviceRows) {
    const auto title = personFindsText(name);
    ASSERT_TRUE(title) << personFailure();
    EXPECT_GE(title->contrast, 3.0) << title->what;
  }
  EXPECT_TRUE(app_.common->isLoggedIn);
  expectAllDrawn("the device list");
  keepScreenshotAs("devices");

  const auto disks = openDevice("Home storage");
  ASSERT_TRUE(disks);
  const auto disk = openFolder(*disks, "Disk1", "");
  ASSERT_TRUE(disk);
  const auto media = openFolder(*disk, "Media", "/Media");
  ASSERT_TRUE(media);
  expectAllDrawn("a folder");
  keepScreenshotAs("folder");
  for (const std::string name : {"p1.jpg", "plans.pdf", "song.mp3"}) {
    const auto title = personFindsText(name);
    ASSERT_TRUE(title) << personFailure();
    EXPECT_GE(title->contrast, 3.0) << title->what;
  }

  // A picture, then the next one by a swipe of the mouse across it.
  ASSERT_TRUE(tapEntry(*media, "p1.jpg")) << personFailure();
  ASSERT_TRUE(personSees("1/2")) << personFailure();
  ASSERT_TRUE(pageWaitsFor("Array.from(document.querySelectorAll('[data-screen] img'))"
                           ".some((i) => i.complete && i.naturalWidth === 320)"))
      << browser().lastFailure();
  auto picture = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(picture) << personFailure();
  // From near its right edge to near its left one: past half the page, so
  // the swipe turns it however slowly the busy browser delivers the moves.
  const auto screen = onBrowser([&] {
    return browser().evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect(); "
                              "return [r.left, r.width]; })()");
  });
  ASSERT_TRUE(screen && screen->size() == 2) << browser().lastFailure();
  const double left = (*screen)[0].asDouble(), width = (*screen)[1].asDouble();
  picture->x = left + 0.85 * width;
  ASSERT_TRUE(onBrowser([&] { return person_.drag(*picture, -0.7 * width, 0); })) << personFailure();
  ASSERT_TRUE(personSees("2/2")) << personFailure() << dumpScreen(*app_.window);
  expectAllDrawn("the picture viewer");
  keepScreenshotAs("picture");
  if (!tablet()) {
    ASSERT_TRUE(back()) << personFailure();
  }

  // The PDF, framed as the browser shows it.
  ASSERT_TRUE(tapEntry(*media, "plans.pdf")) << personFailure();
  ASSERT_TRUE(pageWaitsFor("(f => !!f && f.dataset.loaded === '1')(document.querySelector('[data-screen] iframe'))"))
      << browser().lastFailure() << dumpScreen(*app_.window);
  expectAllDrawn("the PDF preview");
  keepScreenshotAs("pdf");
  if (!tablet()) {
    ASSERT_TRUE(back()) << personFailure();
  }

  // The MP3 plays with the player's controls; the person has clicked on
  // the page before, so its sound is on: off, on again, then paused.
  ASSERT_TRUE(tapEntry(*media, "song.mp3")) << personFailure();
  ASSERT_TRUE(pageWaitsFor(std::string("(m => !!m && !m.paused && !m.muted)(") + kMedia + ")"))
      << browser().lastFailure() << dumpScreen(*app_.window);
  keepScreenshotAs("mp3");
  // All of the player's bar lies on the screen: each control a person
  // needs is there whole, not cut by the screen's edge.
  for (const char* control : {"pause", "mute"}) {
    const auto found = personFinds(control, "button");
    ASSERT_TRUE(found) << personFailure();
    EXPECT_TRUE(found->whole) << found->what << " is cut by the edge of the screen";
  }
  ASSERT_TRUE(personClicksName("mute", "button")) << personFailure();
  ASSERT_TRUE(pageWaitsFor(std::string(kMedia) + ".muted")) << browser().lastFailure();
  ASSERT_TRUE(personClicksName("unmute", "button")) << personFailure();
  ASSERT_TRUE(pageWaitsFor(std::string("!") + kMedia + ".muted")) << browser().lastFailure();
  ASSERT_TRUE(personClicksName("pause", "button")) << personFailure();
  ASSERT_TRUE(pageWaitsFor(std::string(kMedia) + ".paused")) << browser().lastFailure();
  expectAllDrawn("the audio player");
  if (!tablet()) {
    ASSERT_TRUE(back()) << personFailure();
  }

  // A file nothing here opens: the screen says so in words. The page's
  // browser opens any file; on a phone without it nothing would.
  OpenInMenu::setAnyKindApp("");
  ASSERT_TRUE(tapEntry(*media, "data.bin")) << personFailure();
  ASSERT_TRUE(personSees(localized("FileUnsupported"))) << personFailure();
  expectAllDrawn("a file nothing opens");
  keepScreenshotAs("unsupported");
  if (!tablet()) {
    ASSERT_TRUE(back()) << personFailure();
  }

  // The letters, in sections by their first character: the wheel over
  // the list brings a later section's title.
  ASSERT_TRUE(back()) << personFailure();
  ASSERT_TRUE(waitForFolder("")) << dumpScreen(*app_.window);
  const auto letters = openFolder(*disk, "Letters", "/Letters");
  ASSERT_TRUE(letters);
  ASSERT_TRUE(onBrowser([&] { return person_.findByName("A", "heading").has_value(); })) << personFailure();
  const auto row = onBrowser([&] { return person_.findText(letterName(0)); });
  ASSERT_TRUE(row) << personFailure();
  // Once the page caught up with a turn, one look tells whether the
  // section shows.
  person_.setBound(milliseconds(0));
  bool seen = false;
  // A person turns the wheel until the section shows.
  for (int turn = 0; turn < 20 && !seen; ++turn) {
    ASSERT_TRUE(onBrowser([&] { return person_.wheel(row->x, row->y, 0, 400); })) << personFailure();
    seen = pageCaughtUp() && onBrowser([&] { return person_.findByName("M", "heading").has_value(); });
  }
  person_.setBound(milliseconds(int(kPatienceSeconds * 1000)));
  ASSERT_TRUE(seen) << personFailure() << dumpScreen(*app_.window);
  EXPECT_GT(letters->tableView()->contentOffset().y, 0);
  expectAllDrawn("the folder of letters");
  keepScreenshotAs("letters");

  // Settings: "Stay logged in" flipped, then Logout, confirmed.
  const bool stayed = app_.common->savePassword;
  // The bar button shows the settings picture, and is named after it: a
  // glyph with clear pixels round it, not a filled square.
  const auto gear = personFinds("settings", "button");
  ASSERT_TRUE(gear) << personFailure();
  EXPECT_GT(gear->opaqueShare, 0.1) << gear->what;
  EXPECT_LT(gear->opaqueShare, 0.9) << gear->what << " draws as a filled square";
  ASSERT_TRUE(personClicksName("settings", "button")) << personFailure();
  ASSERT_TRUE(personClicksName(localized("Save_password"), "switch")) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return app_.common->savePassword != stayed; }));
  expectAllDrawn("the settings");
  keepScreenshotAs("settings");
  ASSERT_TRUE(personClicksName(localized("Logout"), "button")) << personFailure();
  ASSERT_TRUE(personClicksText(localized("Yes"))) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return loginForm() != nullptr && !app_.common->isLoggedIn; }))
      << dumpScreen(*app_.window);
  // The login screen again, its account kept in the field.
  EXPECT_TRUE(personSees(kAccount)) << personFailure();
  EXPECT_TRUE(onBrowser([&] { return person_.findByName(localized("Login"), "button").has_value(); }))
      << personFailure();
  keepScreenshot();
}

INSTANTIATE_TEST_SUITE_P(Devices, StorageWalkBrowserTest, phoneAndTurnedTablet(), deviceKindName);

}  // namespace
}  // namespace platform::renderer
