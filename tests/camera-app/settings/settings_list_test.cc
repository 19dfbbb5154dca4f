// The settings list and what it opens: every camera with its sharing, the
// video stopped, a shared camera's short settings, and a new login from
// the "Account" row.
#include <gtest/gtest.h>

#include <algorithm>

#include "settings_fixture.h"

namespace {

using settingstest::SettingsScreensTest;

// Drives the settings screens the way a user would, through taps on the simulated UI, and reads
// the outcome from the screens, the service's request log and the navigator's recorded calls. Each
// test begins with start(), which puts the list on top, and then taps its way onward. After a tap
// that may change the screen, the tests advance the clock by half a second before they look at
// top(). The recorded calls pile up in one shared vector, so tests that compare it whole clear it
// first when they want only the latest step.
class SettingsListTest : public SettingsScreensTest {};

// Matches the whole recorded string, argument included, so "setSessionId SESSION-FRESH" is found
// only with that very session. Other calls may stand before or after it.
bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(SettingsListTest, ListsTheAccountAndEveryCameraAndStopsTheirVideo) {
  start(settingstest::params(30));
  EXPECT_EQ(top(), settings_);
  EXPECT_EQ(settings_->title(), cameraText("Settings"));
  auto table = settings_->tableView();
  ASSERT_EQ(table->numberOfSections(), 2);
  ASSERT_EQ(table->numberOfRows(SettingsView::kAccountSection), 1);
  EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), cameraText("Account"));
  EXPECT_EQ(settings_->titleForHeader(*table, SettingsView::kCamerasSection), cameraText("Cameras"));

  // The asserted count also guards the fixed indexes 0 to 2 into the cells below.
  ASSERT_EQ(table->numberOfRows(SettingsView::kCamerasSection), 3);
  const auto& rows = settings_->cameraTableViewCells();
  EXPECT_EQ(rows[0]->textLabel()->text(), "Porch");
  EXPECT_EQ(rows[0]->infoLabel()->text(), "");
  EXPECT_EQ(rows[1]->textLabel()->text(), "Neighbour's yard");
  EXPECT_EQ(rows[1]->infoLabel()->text(), cameraText("Shared_by") + " friend@example.org");
  EXPECT_EQ(rows[2]->textLabel()->text(), "Barn");
  // Comparing the whole vector checks the order of the cameras as well, and that showing the list
  // recorded nothing else.
  EXPECT_EQ(navigator_->calls, (std::vector<std::string>{"stopVideo 17", "stopVideo 18", "stopVideo 19"}));

  // Coming back to the list stops the video again.
  openCamera(17);
  // The first showing already left three stopVideo entries; without this the second comparison
  // would see those too.
  navigator_->calls.clear();
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Settings"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(top(), settings_);
  EXPECT_EQ(navigator_->calls, (std::vector<std::string>{"stopVideo 17", "stopVideo 18", "stopVideo 19"}));
}

TEST_F(SettingsListTest, FooterShowsTheVersionAndOpensItsLinkInTheBrowser) {
  start(settingstest::params(30));
  const auto footer = settings_->footer();
  ASSERT_TRUE(footer);
  EXPECT_EQ(settings_->tableView()->footerView(SettingsView::kCamerasSection), footer);
  EXPECT_NE(footer->html().find("Korvista " + cameraText("Version") + " 2.4.1"), std::string::npos) << footer->html();
  // Kept from before the click, to show below that the link did not replace the footer's own
  // content.
  const std::string page = footer->html();
  navigator_->calls.clear();
  ASSERT_TRUE(ui_.clickLink(footer, "korvista.example")) << ui_.lastFailure();
  ui_.advance(0.5);
  // The whole vector again: the click leads to exactly one call, and that call hands the address
  // to the browser.
  EXPECT_EQ(navigator_->calls, (std::vector<std::string>{std::string("openURL ") + SettingsView::kSiteUrl}));
  EXPECT_EQ(footer->html(), page);
  EXPECT_FALSE(footer->isLoading());
}

TEST_F(SettingsListTest, ASharedCameraShowsStillPicturesAndItsStatusOnly) {
  start(settingstest::params(30));
  const auto camera = navigator_->camera(18);
  const auto screen = openCamera(18);
  ASSERT_TRUE(screen);
  EXPECT_EQ(top(), screen);
  auto table = screen->tableView();
  ASSERT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(screen->titleForHeader(*table, 0), cameraText("Camera_Control"));
  EXPECT_EQ(screen->titleForHeader(*table, 1), cameraText("Camera_status"));
  ASSERT_EQ(table->numberOfRows(0), 1);
  // Three status rows, so the tap on {1, 1} further down hits an existing row.
  EXPECT_EQ(table->numberOfRows(1), 3);
  EXPECT_EQ(screen->productLabel()->text(), "Lenscraft 100");
  EXPECT_EQ(screen->validToLabel()->text(), cameraText("N_A"));

  // The switch only proves something if still pictures are on beforehand: one tap then has to turn
  // them off.
  ASSERT_TRUE(camera->stillPictures());
  ASSERT_TRUE(ui_.tap(screen->stillPicturesSwitch())) << ui_.lastFailure();
  EXPECT_FALSE(camera->stillPictures());
  // Status rows open nothing, and nothing goes to the service.
  ASSERT_TRUE(ui_.tapRow(table, {1, 1})) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(top(), screen);
  // Goes one second past the save delay, so a save that the switch had scheduled would have been
  // sent by now. Checking earlier would pass even with a save still waiting.
  ui_.advance(CameraObject::kSaveDelaySeconds + 1);
  EXPECT_EQ(putsSent(), 0);
  EXPECT_FALSE(camera->saveOutstanding());
}

TEST_F(SettingsListTest, AccountRowLogsInAgainAndReturnsToTheCameraScreen) {
  start(settingstest::params(30));
  ASSERT_TRUE(ui_.tapRow(settings_->tableView(), {SettingsView::kAccountSection, 0})) << ui_.lastFailure();
  ui_.advance(0.5);
  const auto login = settings_->accountView();
  ASSERT_TRUE(login);
  ASSERT_EQ(top(), login);
  // Opened from the list, the login is part of the settings and not a screen standing on its own.
  EXPECT_FALSE(login->isStandalone());

  ASSERT_TRUE(ui_.tap(login->passwordTextField())) << ui_.lastFailure();
  ASSERT_TRUE(ui_.type("lens-pass")) << ui_.lastFailure();
  // Must be taken before Save. Once the new camera list has arrived, camera(17) answers with
  // another object under the same id.
  const auto oldPorch = navigator_->camera(17);
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Save"))) << ui_.lastFailure();
  // The login goes through the service, so the test waits for the recorded call with a time limit
  // instead of advancing by a fixed time.
  ASSERT_TRUE(ui_.waitFor([&] { return contains(navigator_->calls, "popToCameraView"); }, testsupport::kPatienceSeconds,
                          "the return to the camera screen"));
  ui_.advance(0.5);
  EXPECT_EQ(top(), navigator_->cameraScreen);
  EXPECT_TRUE(contains(navigator_->calls, "setSessionId SESSION-FRESH"));
  EXPECT_TRUE(contains(navigator_->calls, "reloadWithConfiguration"));
  // The camera list came with the new session, and made new cameras.
  const auto lists = service_.requestsTo("/kv/ld");
  // Calling back() on an empty vector is undefined, so the test has to stop here if no list was
  // requested.
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().path, "/app/kv/ld");
  // The last list request carries the new session's cookie, so the list was fetched after the
  // session changed and not before.
  EXPECT_EQ(lists.back().cookie("JSESSIONID"), "SESSION-FRESH");
  ASSERT_EQ(navigator_->cameras.size(), 3u);
  EXPECT_NE(navigator_->camera(17), oldPorch);
}

TEST_F(SettingsListTest, AMemoryWarningWhileHiddenLetsItsScreensGoAndTheyComeBack) {
  start(settingstest::params(30));
  ASSERT_TRUE(openCamera(17));
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Settings"))) << ui_.lastFailure();
  ui_.advance(0.5);
  // The settings have to leave the screen first, since the test is about a warning that arrives
  // while they are hidden.
  ASSERT_TRUE(ui_.tapBarItem("Cameras")) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_EQ(top(), navigator_->cameraScreen);
  settings_->didReceiveMemoryWarning();
  EXPECT_FALSE(settings_->isViewLoaded());
  EXPECT_FALSE(settings_->setView());

  // The same settings_ object is pushed again, so its table and the camera screen must be built
  // anew from what it kept.
  nav_->pushViewController(settings_, true);
  ui_.advance(0.5);
  ASSERT_EQ(settings_->tableView()->numberOfRows(SettingsView::kCamerasSection), 3);
  const auto screen = openCamera(17);
  ASSERT_TRUE(screen);
  EXPECT_EQ(top(), screen);
  EXPECT_EQ(screen->title(), "Porch");
}

}  // namespace
