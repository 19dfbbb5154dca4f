// The storage application's life cycle while logged in: to the background
// (the client stops, the device states go unknown, its local servers
// close), back (a new client, the remembered login, the states return),
// termination (the cache folder goes) and logout.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/FileManager.h"
#include "app_homenet_fixture.h"
#include "nas/client/StelTesting.h"
#include "nas-app/screens/DirListView.h"
#include "support/peer_process.h"

namespace {

// Whether something accepts TCP connections on 127.0.0.1:port.
bool accepts(int port) {
  const int fd = testsupport::connectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int localPortOf(int id) {
  LanDeviceInfo* info = stelGetLanDeviceById(id);
  const int port = info ? info->port : 0;
  stelFreeLanDevice(info);
  return port;
}

class AppLifecycleTest : public AppHomenetTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Launches with the remembered login and waits for the own device's tunnel.
  void launchLoggedIn() {
    startNetwork();
    rememberLogin(kUser, kCookie);
    launch(GetParam());
    ASSERT_TRUE(waitForLoggedIn()) << net_.output();
    ASSERT_TRUE(waitFor([&] { return common().isDeviceActive(kOwnDevice); }, "the own device active"))
        << net_.output();
  }
};

TEST_P(AppLifecycleTest, BackgroundStopsTheClientAndForegroundLogsInAgain) {
  launchLoggedIn();
  const int port = localPortOf(kOwnDevice);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(accepts(port));
  delegate().showDirListView("/", false);
  ASSERT_TRUE(settleTransitions(*delegate().getNavigationController()));
  ASSERT_EQ(delegate().getNavigationController()->viewControllers().size(), 2u);

  ASSERT_TRUE(ui().home());
  EXPECT_EQ(delegate().getNavigationController()->viewControllers().size(), 1u);
  EXPECT_EQ(stelCurrentClientForTesting(), nullptr);
  EXPECT_FALSE(common().ldId2State.empty());
  for (const auto& [id, state] : common().ldId2State) EXPECT_EQ(state, -1) << "device " << id;
  EXPECT_TRUE(common().currentPath.empty());
  EXPECT_FALSE(delegate().refreshDeviceListTimer());
  // The local server closes on the client's event-loop thread.
  EXPECT_TRUE(waitFor([&] { return !accepts(port); }, "the local server closed"));

  service().clearLog();
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitFor([&] { return common().isDeviceActive(kOwnDevice); }, "the own device active again"))
      << net_.output();
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), 1u);
  EXPECT_TRUE(common().isLoggedIn);
  EXPECT_FALSE(loginFormShown());
  EXPECT_TRUE(delegate().refreshDeviceListTimer() && delegate().refreshDeviceListTimer()->isValid());
}

TEST_P(AppLifecycleTest, LogoutClearsTheSettingsStopsTheClientAndShowsTheLoginScreen) {
  launchLoggedIn();
  delegate().showLogoutAlert();
  EXPECT_EQ(alertTitle(), text("Logout"));
  EXPECT_EQ(platform::AlertPresentation::visible()->tag(), CommonDelegate::kLogoutAlertTag);
  ASSERT_TRUE(ui().tapAlertButton(text("Yes")));
  EXPECT_TRUE(loginFormShown());
  EXPECT_FALSE(common().isLoggedIn);
  EXPECT_EQ(stelCurrentClientForTesting(), nullptr);
  EXPECT_TRUE(common().ldId2State.empty());
  EXPECT_FALSE(delegate().refreshDeviceListTimer());
  const auto stored = defaults();
  EXPECT_FALSE(stored.has(kUsernameKey));
  EXPECT_FALSE(stored.has(kRememberMeKey));
  EXPECT_EQ(stored.getBool(kSavePasswordKey).value_or(false), false);

  // The form, still showing the name, logs in again (the client the logout
  // stopped is made anew for the login).
  ASSERT_EQ(shownAccountView()->usernameTextField()->text(), kUser);
  ASSERT_TRUE(logIn("", kPassword, false)) << ui().lastFailure();
  ASSERT_TRUE(waitForLoggedIn()) << alertMessage();
  EXPECT_NE(stelCurrentClientForTesting(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Devices, AppLifecycleTest, ::testing::Values("iPhone", "iPad"));

TEST_F(AppHomenetTest, TerminationRemovesTheCacheFolder) {
  startNetwork();
  launch();
  ASSERT_TRUE(waitFor([] { return stelCurrentClientForTesting() != nullptr; }, "the storage client"));
  ASSERT_TRUE(platform::FileManager::isDirectory(sandbox_->tmp() + "/cache"));
  ASSERT_TRUE(waitForLocalSearchEnd());
  app_.application->terminate();
  EXPECT_FALSE(platform::FileManager::exists(sandbox_->tmp() + "/cache"));
  EXPECT_EQ(stelCurrentClientForTesting(), nullptr);
}

}  // namespace
