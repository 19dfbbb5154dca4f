// A storage device found on the local network while nobody is logged in:
// the application offers it (alert 13) and "Yes" opens the device list
// with it, without a service login. The search runs on loopback against
// the SSDP responder and gateway of SsdpHome.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_homenet_fixture.h"
#include "client/BrennockLanDeviceDiscoverer.h"
#include "nas/local_search.h"
#include "support/ssdp_home.h"

namespace {

const uint32_t kFirstFind = 4294967295u;  // id -1 as the gateway reads it

class AppLocalDeviceTest : public AppHomenetTest {
 protected:
  void SetUp() override {
    AppHomenetTest::SetUp();
    host_ = testsupport::HomeNet::uniqueLoopbackHost();
    // The find must come within the window, however loaded the machine.
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kFindWindowScale);
  }
  void TearDown() override {
    AppHomenetTest::TearDown();
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kWindowScale);
  }

  std::string host_;
};

TEST_F(AppLocalDeviceTest, AFindWhileLoggedOutIsOfferedAndYesListsItWithoutALogin) {
  testsupport::SsdpHome home(nullptr);
  std::string error;
  ASSERT_TRUE(home.start({{host_, kFirstFind, ""}},
                         "[{\"location\": \"http://" + host_ + ":49152/rootDesc.xml\"}]", &error))
      << error;
  startNetwork();
  launch();

  ASSERT_TRUE(waitFor([&] { return alertTitle() == text("Local_device_title"); }, "the local device offered"))
      << home.log();
  const auto alert = platform::AlertPresentation::visible();
  EXPECT_EQ(alert->tag(), CommonDelegate::kLocalDeviceAlertTag);
  EXPECT_EQ(alert->message(), text("Local_device_msg"));
  EXPECT_EQ(common().localDeviceAvailableStatus, 1);
  EXPECT_TRUE(loginFormShown());

  ASSERT_TRUE(ui().tapAlertButton(text("Yes"))) << ui().lastFailure();
  EXPECT_TRUE(common().isLoggedIn);
  EXPECT_FALSE(loginFormShown());
  ASSERT_TRUE(waitFor([&] { return ui().dump().find("Brennock") != std::string::npos; }, "the found device's row"));
  EXPECT_TRUE(requestsExactly("/kv/user/authenticate").empty());
  EXPECT_TRUE(requestsExactly("/kv/user/check").empty());
}

}  // namespace
