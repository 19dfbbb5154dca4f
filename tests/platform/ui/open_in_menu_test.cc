/*
 * Checks which apps a menu offers for a file, when it agrees to be presented, and in what order a
 * choice reaches the delegate. The installed apps, the any-kind app and the sender are set on
 * OpenInMenu itself, not on one menu, so they are shared by the menus of a test and outlive it
 * unless TearDown resets them. The fixture's one delegate collects the calls of every menu a test
 * creates. A test must call showScreen before it presents a menu or uses driver_.
 */
#include "platform/ui/OpenInMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Turns each callback into a line of text, with the app's name where there is one, so one
// comparison of `calls` covers which callbacks came, for which app and in what order.
class RecordingMenuDelegate : public OpenInMenuDelegate {
 public:
  void willPresentMenu(OpenInMenu&) override { calls.push_back("present"); }
  void willBeginSendingToApplication(OpenInMenu&, const std::string& app) override { calls.push_back("begin " + app); }
  void didEndSendingToApplication(OpenInMenu&, const std::string& app) override { calls.push_back("end " + app); }
  void didDismissMenu(OpenInMenu&) override { calls.push_back("dismiss"); }
  std::vector<std::string> calls;
};

class OpenInMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenInMenu::setInstalledApps({{"Reader", {"pdf"}}, {"Office", {"doc", "docx", "pdf"}}, {"Player", {"mp4"}}});
  }
  // Open alerts go first: the loop ends only when visible() gives nothing, so an alert left by a
  // failed test cannot show up in the next one.
  void TearDown() override {
    while (auto a = AlertPresentation::visible()) a->dismissWithClickedButtonIndex(0, false);
    OpenInMenu::setInstalledApps({});
    OpenInMenu::setAnyKindApp("");
    OpenInMenu::setSender(nullptr);
  }
  // A screen of the given size with the menu's button area at its top right.
  void showScreen(Size size) {
    // The driver is tied to one window, so a new size needs a new driver too; home_ stays the same
    // controller on every screen.
    window_ = std::make_shared<Window>(Rect(0, 0, size.width, size.height));
    RootViewController::set(window_, home_);
    driver_ = std::make_unique<UiDriver>(window_);
  }
  std::shared_ptr<OpenInMenu> menuFor(const std::string& file) {
    return OpenInMenu::create(*Url::fileUrl("/files/" + file), delegate_);
  }

  // Declared before loop_, whose initialiser uses it; members are initialised in the order they
  // are declared.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_;
  std::shared_ptr<ViewController> home_ = std::make_shared<ViewController>();
  std::shared_ptr<RecordingMenuDelegate> delegate_ = std::make_shared<RecordingMenuDelegate>();
  std::unique_ptr<UiDriver> driver_;
};

TEST_F(OpenInMenuTest, OffersTheAppsThatOpenTheFilesKind) {
  struct Case {
    const char* file;
    std::vector<std::string> apps;
  };
  // Letter.DOCX checks that the case of the ending does not matter, and report.pdf that apps come
  // in the order they were installed.
  const Case cases[] = {
      {"report.pdf", {"Reader", "Office"}},
      {"Letter.DOCX", {"Office"}},
      {"clip.mp4", {"Player"}},
      {"archive.zip", {}},
      {"README", {}},
  };
  showScreen({320, 480});
  for (const auto& c : cases) {
    auto menu = menuFor(c.file);
    EXPECT_EQ(menu->applications(), c.apps) << c.file;
    EXPECT_EQ(menu->presentFromRect(Rect(260, 20, 40, 30), home_->view()), !c.apps.empty()) << c.file;
    // Also runs for the two menus that were refused, which must not report a dismissal.
    menu->dismiss();
  }
  // Only the menus with apps were presented, and each ended once.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"present", "dismiss", "present", "dismiss", "present", "dismiss"}));
}

// The browser the app is drawn in opens any file: it comes after the apps
// of the file's kind, also for a kind no app opens and a name without one.
TEST_F(OpenInMenuTest, AnAppOfEveryKindIsOfferedForEveryFileAfterTheOthers) {
  OpenInMenu::setAnyKindApp("Browser");
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"report.pdf", {"Reader", "Office", "Browser"}},
      {"Holiday film.bin", {"Browser"}},
      {"README", {"Browser"}},
  };
  showScreen({320, 480});
  for (const auto& [file, apps] : cases) {
    auto menu = menuFor(file);
    EXPECT_EQ(menu->applications(), apps) << file;
    EXPECT_TRUE(menu->presentFromRect(Rect(260, 20, 40, 30), home_->view())) << file;
    menu->dismiss();
  }
  OpenInMenu::setAnyKindApp("");
  EXPECT_EQ(menuFor("README")->applications(), std::vector<std::string>{});
}

TEST_F(OpenInMenuTest, TheUsersChoiceIsToldToTheDelegate) {
  struct Case {
    const char* name;
    Size screen;
    std::function<bool(UiDriver&, OpenInMenu&)> choose;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"phone, an app", {320, 480}, [](UiDriver& d, OpenInMenu&) { return d.tapAlertButton("Office"); },
       {"present", "begin Office", "send report.pdf to Office", "end Office", "dismiss"}},
      {"phone, cancel", {320, 480}, [](UiDriver& d, OpenInMenu&) { return d.tapAlertButton("Cancel"); },
       {"present", "dismiss"}},
      {"tablet, an app", {768, 1024}, [](UiDriver& d, OpenInMenu&) { return d.tapAlertButton("Reader"); },
       {"present", "begin Reader", "send report.pdf to Reader", "end Reader", "dismiss"}},
      {"tablet, a tap outside", {768, 1024},
       [](UiDriver&, OpenInMenu& m) {
         m.sheet()->tapOutside();
         return true;
       },
       {"present", "dismiss"}},
  };
  // The device hands the file over between the delegate's two calls.
  OpenInMenu::setSender([this](const Url& file, const std::string& app) {
    // Written into the delegate's list so its place between begin and end is checked. The callback
    // holds `this`, so TearDown has to take it back before the fixture is destroyed.
    delegate_->calls.push_back("send " + file.lastComponent() + " to " + app);
  });
  for (const auto& c : cases) {
    delegate_->calls.clear();
    showScreen(c.screen);
    auto menu = menuFor("report.pdf");
    ASSERT_TRUE(menu->presentFromRect(Rect(c.screen.width - 60, 20, 40, 30), home_->view())) << c.name;
    driver_->advance(1);
    ASSERT_TRUE(c.choose(*driver_, *menu)) << c.name << ": " << driver_->lastFailure();
    driver_->advance(1);
    EXPECT_EQ(delegate_->calls, c.calls) << c.name;
    EXPECT_FALSE(AlertPresentation::visible()) << c.name;
    // A dismissal without a choice logs two calls, a choice five.
    const bool chose = c.calls.size() > 2;
    EXPECT_EQ(menu->chosenApplication().has_value(), chose) << c.name;
  }
}

}  // namespace
}  // namespace platform
