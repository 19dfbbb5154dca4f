// A storage device found on the local network while nobody is logged in:
// the application offers it (alert 13) and "Yes" opens the device list
// with it, without a service login; on the phone the device, the only one,
// opens by itself, also as the target of a file handed over. The search
// runs on loopback against the SSDP responder and gateway of SsdpHome.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/FileManager.h"
#include "platform/Url.h"
#include "chooser_fixture.h"
#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas-app/screens/SingleDeviceLoadViewController.h"
#include "nas/local_search.h"
#include "support/ssdp_home.h"

namespace {

const uint32_t kFirstFind = 4294967295u;  // id -1 as the gateway reads it
const int kFirstFindId = -1;              // the same id as the app reads it

class AppLocalDeviceTest : public ChooserAppTest {
 protected:
  void SetUp() override {
    ChooserAppTest::SetUp();
    host_ = testsupport::HomeNet::uniqueLoopbackHost();
    // The find must come within the window, however loaded the machine.
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kFindWindowScale);
  }
  void TearDown() override {
    ChooserAppTest::TearDown();
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kWindowScale);
  }

  // The found device, with one disk holding /Docs and hello.txt.
  void startLocalDevice() {
    std::string error;
    ASSERT_TRUE(lan_.start({{host_, kFirstFind, ""}},
                           "[{\"location\": \"http://" + host_ + ":49152/rootDesc.xml\"}]", &error))
        << error;
    ASSERT_TRUE(platform::FileManager::makeDirectory(lan_.pathOf("/Disk1/Docs")));
    ASSERT_TRUE(lan_.putFile("/Disk1/hello.txt", "hello"));
  }

  // Launches on the phone and answers "Yes" to the offer.
  void useFoundDevice() {
    launch("iPhone");
    ASSERT_TRUE(waitFor([&] { return alertTitle() == text("Local_device_title"); }, "the local device offered"))
        << lan_.log();
    ASSERT_TRUE(ui().tapAlertButton(text("Yes"))) << ui().lastFailure();
  }

  // The waiting screen is on screen (presented, or pushed on the chooser).
  bool waitingScreenShown() {
    auto n = nav();
    auto c = chooserNav();
    return (n && std::dynamic_pointer_cast<SingleDeviceLoadViewController>(n->presentedViewController())) ||
           (c && std::dynamic_pointer_cast<SingleDeviceLoadViewController>(c->topViewController()));
  }

  std::string host_;
  // Outlives the app, which TearDown closes.
  testsupport::SsdpHome lan_{nullptr};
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

// On the phone the found device, the only one, opens its disk by itself.
TEST_F(AppLocalDeviceTest, OnThePhoneTheFoundDeviceOpensItsDisk) {
  startLocalDevice();
  startNetwork();
  useFoundDevice();

  ASSERT_TRUE(waitForFolder("")) << lan_.log() << ui().dump();
  EXPECT_FALSE(waitingScreenShown());
  EXPECT_EQ(folder()->title(), "Disk1");
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"Docs", "hello.txt"}));
  EXPECT_EQ(nav()->viewControllers().front(), list());
}

// The waiting screen shown before the client's device list told the
// device's id (as at a launch) goes away at the next report on the device
// instead of covering the list for ever; the list then opens the device.
TEST_F(AppLocalDeviceTest, AWaitingScreenWithoutTheDeviceIdGoesAtTheNextReport) {
  startLocalDevice();
  startNetwork();
  useFoundDevice();
  ASSERT_TRUE(waitForFolder("")) << lan_.log() << ui().dump();

  const auto report = [&](int state) {
    LanDeviceInfo* record = stelGetLanDeviceById(kFirstFindId);
    if (!record) return false;
    // The bridge takes the record, as from the client.
    StelCallbackBridge::lanDeviceActiveCallback(state, record);
    return true;
  };
  struct Case {
    const char* what;
    std::function<bool()> before;  // done before the screen shows
    std::function<bool()> report;
  };
  const Case cases[] = {
      {"the device turns inactive", [] { return true; }, [&] { return report(0); }},
      {"the device turns active", [&] { return report(0); }, [&] { return report(1); }},
      {"its root listing arrives", [] { return true; },
       [&] {
         common().getRootDirectoryListForDeviceId(kFirstFindId);
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate().showDeviceListViewWithDeviceCountCheck(false);
    ASSERT_TRUE(settleTransitions(*nav()));
    ASSERT_TRUE(c.before());
    auto waiting = std::make_shared<SingleDeviceLoadViewController>(app_.delegate, *app_.common);
    waiting->setMessage(text("Please_wait_"));
    waiting->setTransparentBackground(true);
    delegate().showSingleDeviceLoadView(waiting, false, nullptr);
    ASSERT_TRUE(waitFor([&] { return waitingScreenShown(); }, "the waiting screen"));
    ASSERT_TRUE(c.report());
    ASSERT_TRUE(waitFor(
        [&] {
          settled();
          return !waitingScreenShown() && nav()->topViewController() == list() && !list()->isWaiting();
        },
        "the waiting screen gone, the list shown"))
        << ui().dump();
    // Back to active for the next case, with its root listing known.
    if (!common().isDeviceActive(kFirstFindId)) {
      ASSERT_TRUE(report(1));
    }
    ASSERT_TRUE(waitFor([&] { return rowOf("Brennock / Disk1") >= 0; }, "the found device's row"));
  }
  ASSERT_TRUE(ui().tapRow(table(), {0, rowOf("Brennock / Disk1")})) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("")) << ui().dump();
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"Docs", "hello.txt"}));
}

// Launched with a file on the phone: the found device's disk opens in the
// folder chooser by itself, and the file goes to the chosen folder.
TEST_F(AppLocalDeviceTest, OnThePhoneAFileHandedOverGoesToTheFoundDevice) {
  startLocalDevice();
  startNetwork();
  const std::string inbox = sandbox_->documents() + "/Inbox";
  ASSERT_TRUE(platform::FileManager::makeDirectory(inbox));
  const std::string sent = testsupport::HomeNet::patternBytes(11, 150000);
  ASSERT_TRUE(platform::FileManager::writeAtomically(inbox + "/report.pdf", sent));
  launchOptions_.url = platform::Url::fileUrl(inbox + "/report.pdf")->text();
  launchOptions_.sourceApplication = "com.example.mail";
  useFoundDevice();

  ASSERT_TRUE(waitForChooser("")) << lan_.log() << ui().dump();
  EXPECT_FALSE(waitingScreenShown());
  EXPECT_TRUE(std::dynamic_pointer_cast<DeviceSelectionView>(chooserNav()->viewControllers().front()));
  ASSERT_TRUE(tapChooserEntry("Docs")) << ui().lastFailure();
  ASSERT_TRUE(waitForChooser("/Docs")) << ui().dump();
  ASSERT_TRUE(tapMainButton()) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return alertTitle() == text("Set_file_name") && chooser()->alertTextField(); },
                      "the name alert"));
  ASSERT_TRUE(ui().tapAlertButton("OK")) << ui().lastFailure();
  ASSERT_TRUE(waitFor(
      [&] {
        settled();
        return !chooser() && !deviceChooser() && platform::FileManager::exists(lan_.pathOf("/Disk1/Docs/report.pdf"));
      },
      "the chooser closed and report.pdf on the found device"))
      << lan_.log() << ui().dump();
  EXPECT_EQ(platform::FileManager::readFile(lan_.pathOf("/Disk1/Docs/report.pdf")), sent);
}

}  // namespace
