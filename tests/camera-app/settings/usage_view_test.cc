// The data usage screen over the camera screen: the four counters as MB,
// and the reset of the totals behind its confirmation sheet.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Reachability.h"
#include "camera-app/screens/UsageView.h"
#include "settings_fixture.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/AlertPresentation.h"

namespace {

// Shows the data usage screen on top of a plain camera screen and compares its labels with the
// counters behind it. The fixture builds the chain from a scratch folder through user defaults and
// counters to the navigator, and the screen gets its data through that navigator. SetUp then
// installs the navigation controller, which show() needs before it can push. Tests add usage to
// the counters first and show the screen afterwards, because the labels take their values when it
// is shown.
class UsageViewTest : public testsupport::CameraWindowTest {
 protected:
  void SetUp() override {
    CameraWindowTest::SetUp();
    navigator_->cameraScreen = std::make_shared<platform::ViewController>();
    navigator_->cameraScreen->setTitle("Cameras");
    nav_ = platform::NavigationController::create(navigator_->cameraScreen);
    navigator_->navigation = nav_;
    showRoot(nav_);
  }
  void TearDown() override {
    CameraWindowTest::TearDown();
    // Reachability is set through a static call and so outlives the fixture; clearing it keeps one
    // test's network state out of the next.
    platform::Reachability::set(std::nullopt);
  }
  // Pushes the one usage_ object each time, so a second call shows the same screen again and not a
  // new one.
  std::shared_ptr<UsageView> show() {
    nav_->pushViewController(usage_, true);
    ui_.advance(0.5);
    return usage_;
  }
  // Fixed order for the comparisons: this session's GSM and WLAN, then the totals' GSM and WLAN.
  std::vector<std::string> labels() const {
    return {usage_->sessionGSMUsageLabel()->text(), usage_->sessionUsageLabel()->text(),
            usage_->totalGSMUsageLabel()->text(), usage_->totalUsageLabel()->text()};
  }

  // Members are built in the order they are declared and destroyed in reverse, so the folder
  // exists before the defaults that use its path and is removed after the fixture lets go of them.
  testsupport::TempDir scratch_;
  std::shared_ptr<platform::UserDefaults> defaults_ = std::make_shared<platform::UserDefaults>(scratch_.path(), "usage");
  std::shared_ptr<UsageCounters> counters_ = std::make_shared<UsageCounters>(defaults_);
  korvista::REST rest_{[] { return std::string("http://127.0.0.1:9/app"); }, [] { return std::string(); }};
  // Needs window_ from the base class, and rest_ and counters_ from above; moving it before them
  // would hand it members not yet built.
  std::shared_ptr<settingstest::RecordingSettingsNavigator> navigator_ =
      std::make_shared<settingstest::RecordingSettingsNavigator>(window_, rest_, CameraObject::Environment{},
                                                                 counters_);
  std::shared_ptr<platform::NavigationController> nav_;
  std::shared_ptr<UsageView> usage_ = UsageView::create(navigator_);
};

TEST_F(UsageViewTest, ShowsEachCounterInMegabytes) {
  counters_->addUsage(512, platform::Reachability::Status::ViaWiFi);
  // 3 * 1024 + 300 is 3372 KB, and 3372 / 1024 is about 3.29, shown as 3.3 MB. The 512 KB over
  // WiFi give 0.5 MB.
  counters_->addUsage(3 * 1024 + 300, platform::Reachability::Status::ViaWWAN);
  show();
  EXPECT_EQ(usage_->title(), cameraText("Usage_counters"));
  EXPECT_TRUE(usage_->navigationItem().hidesBackButton());
  auto table = usage_->tableView();
  ASSERT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(usage_->titleForHeader(*table, UsageView::kSessionSection), cameraText("This_session"));
  EXPECT_EQ(usage_->titleForHeader(*table, UsageView::kTotalSection), cameraText("Total"));
  // The numbers are padded to five characters, hence the two leading spaces. Session and total
  // agree because the counters started from an empty folder.
  EXPECT_EQ(labels(), (std::vector<std::string>{"  3.3 MB", "  0.5 MB", "  3.3 MB", "  0.5 MB"}));
  for (int section : {UsageView::kSessionSection, UsageView::kTotalSection}) {
    auto gsm = std::dynamic_pointer_cast<uicommon::DisplayCell>(table->cellForRow({section, UsageView::kGsmRow}));
    auto wlan = std::dynamic_pointer_cast<uicommon::DisplayCell>(table->cellForRow({section, UsageView::kWlanRow}));
    // The cast gives null for a cell of another type, which would otherwise be dereferenced below.
    ASSERT_TRUE(gsm && wlan);
    EXPECT_EQ(gsm->nameLabel()->text(), cameraText("GSM"));
    EXPECT_EQ(wlan->nameLabel()->text(), cameraText("WLAN"));
  }

  // No live refresh while open; the next showing reads the counters again.
  counters_->addUsage(1024, platform::Reachability::Status::NotReachable);
  // Usage with no known network counts with WLAN: 512 + 1024 KB make the 1.5 MB seen after the
  // next show(), while the open screen still says 0.5.
  EXPECT_EQ(usage_->sessionUsageLabel()->text(), "  0.5 MB");
  ASSERT_TRUE(ui_.tapBarItem(usage_->navigationItem().rightBarButtonItem())) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(nav_->topViewController(), navigator_->cameraScreen);
  show();
  EXPECT_EQ(usage_->sessionUsageLabel()->text(), "  1.5 MB");
}

TEST_F(UsageViewTest, ResetZeroesTheTotalsOnlyAfterTheSheetSaysSo) {
  counters_->addUsage(512, platform::Reachability::Status::ViaWiFi);
  show();
  const platform::IndexPath reset{UsageView::kResetSection, 0};
  ASSERT_TRUE(ui_.tapRow(usage_->tableView(), reset)) << ui_.lastFailure();
  ui_.advance(0.5);
  auto sheet = platform::AlertPresentation::visible();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title(), cameraText("Reset_total_confirmation"));
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Cancel"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(counters_->totalKBytesCounter(), 512);
  // Cancelling also takes the selection off the row, and the same row is tapped again next.
  EXPECT_FALSE(usage_->tableView()->selectedRow());

  ASSERT_TRUE(ui_.tapRow(usage_->tableView(), reset)) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Reset"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ(counters_->totalKBytesCounter(), 0);
  // The reset covers the totals alone; the session keeps its 512 KB.
  EXPECT_EQ(counters_->sessionKBytesCounter(), 512);
  // Unlike added usage, a reset shows in the labels at once, without leaving the screen.
  EXPECT_EQ(labels(), (std::vector<std::string>{"  0.0 MB", "  0.5 MB", "  0.0 MB", "  0.0 MB"}));
  // The totals stay zero for the next launch.
  EXPECT_EQ(UsageCounters(defaults_).totalKBytesCounter(), 0);
}

}  // namespace
