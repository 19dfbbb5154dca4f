// The tablet's about panel: its button wears the application's pictures,
// the pressed one while a finger is on it, and a tap opens the licences.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "nas-app/screens/ipad/AboutViewIPad.h"
#include "nas-app/state/AppAssets.h"
#include "nas-app/state/Common.h"
#include "support/peer_process.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/Window.h"

namespace {

// Builds the panel in a window, compares the button's background in both states with the picture
// files, then taps it through the window and counts the callback's runs.
TEST(AboutPanelTest, TheButtonShowsItsFacesAndOpensTheLicences) {
  auto loop = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  testsupport::TempDir dir;
  // Filled completely before Common is constructed from it; the settings go to the temporary
  // folder, so runs share none.
  Common::Environment env;
  env.defaults = std::make_shared<platform::UserDefaults>(dir.path(), "nas-app");
  env.center = platform::NotificationCenter::create();
  platform::HostInfo::Settings host;
  host.idiom = platform::HostInfo::Idiom::kTablet;
  host.preferredLanguages = {"en"};
  env.host = std::make_shared<const platform::HostInfo>(host);
  const auto common = std::make_shared<Common>(env);

  // Captured by reference in the panel's callback, so it is declared before the panel and window
  // and outlives both.
  int opened = 0;
  auto window = std::make_shared<platform::Window>(platform::Rect(0, 0, 768, 1024));
  auto panel = std::make_shared<AboutViewIPad>(platform::Rect(0, 0, 600, 400), *common, [&opened] { ++opened; });
  window->addSubview(panel);
  // Laid out before the frame is checked and the tap is made.
  window->layoutIfNeeded();

  const auto normal = appImage("action-normal.png"), pressed = appImage("action-pressed.png");
  // Stops the test here, because both pictures are dereferenced below.
  ASSERT_TRUE(normal && pressed) << appAssetsFolder();
  const auto& button = panel->licencesButton();
  EXPECT_EQ(button->currentTitle(), common->localized("Licences"));
  ASSERT_TRUE(button->currentBackgroundImage());
  // Compares contents, not pointers, so two separately loaded copies of one picture still match.
  EXPECT_EQ(button->currentBackgroundImage()->bytes(), normal->bytes());
  button->setHighlighted(true);
  ASSERT_TRUE(button->currentBackgroundImage());
  EXPECT_EQ(button->currentBackgroundImage()->bytes(), pressed->bytes());
  button->setHighlighted(false);
  // Origin and height are fixed here; the width is not checked.
  EXPECT_EQ(button->frame().origin, (platform::Point{40, 165}));
  EXPECT_EQ(button->frame().size.height, AboutViewIPad::kButtonHeight);

  platform::UiDriver ui(window);
  ASSERT_TRUE(ui.tap(button)) << ui.lastFailure();
  // A count rather than a flag: a tap that fired twice would give 2 and fail.
  EXPECT_EQ(opened, 1);
}

}  // namespace
