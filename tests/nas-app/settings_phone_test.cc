// The phone's settings screen: its rows as stored, the cache share applied
// to the live client (and not again for the same choice), the remembered
// login dropped by the switch, the e-mail's font and the logout.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "nas-app/AppDelegate_iPhone.h"
#include "nas-app/screens/LicencesViewController.h"
#include "nas-app/screens/SettingsView.h"
#include "settings_fixture.h"
#include "ui-common/GenericSelection.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/TextMetrics.h"

namespace {

// Two fixtures cover the phone's settings. This one runs the whole application, opens the settings
// from the folder screen, and compares the rows on screen, the stored defaults and the live client
// after each touch. The other builds the settings screen alone, with no service behind it, and
// measures the e-mail label's font against the text metrics. Steps within a test build on each
// other: a screen must have settled before it is tapped, and the logout comes last because it ends
// the session.
class SettingsPhoneTest : public SettingsAppTest {
 protected:
  std::shared_ptr<SettingsView> openSettings() {
    // Null when the button could not be tapped, so callers assert on the result before using it.
    if (!tapSettingsButton()) return nullptr;
    return waitForTop<SettingsView>("the settings screen");
  }
  // The name and the value (a label's text, "on"/"off" for the switch,
  // ">" for a disclosure) of the row as shown.
  static std::pair<std::string, std::string> shownRow(SettingsView& settings, const platform::IndexPath& at) {
    // A missing row, or a cell of another class, reads as "(no row)" and so fails the comparison
    // with a clear text instead of crashing.
    const auto cell = std::dynamic_pointer_cast<uicommon::DisplayCell>(settings.tableView()->cellForRow(at));
    if (!cell) return {"(no row)", ""};
    std::string value;
    if (const auto label = std::dynamic_pointer_cast<platform::Label>(cell->view())) value = label->text();
    if (const auto control = std::dynamic_pointer_cast<platform::Switch>(cell->view()))
      value = control->isOn() ? "on" : "off";
    // Added to the value already found, so a row with both a label and a disclosure would read as
    // the label's text followed by ">".
    if (cell->accessoryType() == platform::TableViewCellAccessory::kDisclosureIndicator) value += ">";
    return {cell->nameLabel()->text(), value};
  }
};

TEST_F(SettingsPhoneTest, RowsShowTheStoredSettingsAndTheLicencesPageLoads) {
  startHome();
  // The name is stored with white space around it, yet the row below must show kUser alone. It is
  // stored before the launch, so the application starts from the remembered login and reaches the
  // folder without the login form.
  rememberLogin(std::string(" ") + kUser + "\t\n", kCookie);
  launch("iPhone");
  ASSERT_TRUE(waitForFolder("/")) << net_.output();

  const auto settings = openSettings();
  ASSERT_TRUE(settings) << ui().dump();
  EXPECT_EQ(settings->title(), text("Settings"));
  // Keyed by section and row. Names go through text(), so they follow the application's own
  // strings, and "50 %" is the share in force before any choice is made.
  const std::vector<std::pair<platform::IndexPath, std::pair<std::string, std::string>>> expected = {
      {{0, 0}, {text("E-mail"), kUser}},     {{0, 1}, {text("Save_password"), "on"}},
      {{1, 0}, {text("Cache_limit"), "50 %"}}, {{2, 0}, {text("Version"), "1.9.14"}},
      {{2, 1}, {text("Licences"), ">"}},
  };
  for (const auto& row : expected) {
    SCOPED_TRACE(row.second.first);
    EXPECT_EQ(shownRow(*settings, row.first), row.second);
  }
  const auto table = settings->tableView();
  EXPECT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(settings->titleForHeader(*table, 0), text("Account"));
  EXPECT_EQ(settings->titleForHeader(*table, 1), text("Cache"));
  EXPECT_EQ(settings->titleForHeader(*table, 2), text("About"));
  // Rows without an action stay unselected when touched.
  ASSERT_TRUE(ui().tapRow(table, {2, 0})) << ui().lastFailure();
  EXPECT_EQ(nav()->topViewController(), settings);

  ASSERT_TRUE(ui().tapRow(table, {2, 1})) << ui().lastFailure();
  std::shared_ptr<LicencesViewController> licences;
  ASSERT_TRUE(waitFor(
      [&] {
        // The push moves only when the test advances the time, so the wait has to do that itself.
        if (nav()->isInTransition()) ui().advance(kPushSeconds);
        licences = std::dynamic_pointer_cast<LicencesViewController>(nav()->topViewController());
        // An address is required as well as the end of loading, so that a page which has not begun
        // to load is not taken for a finished one.
        return licences && licences->webView()->url() && !licences->webView()->isLoading();
      },
      "the licences page loaded"));
  EXPECT_EQ(licences->webView()->url()->text(), net_.serviceSecureSite() + LicencesViewController::kPagePath);
  EXPECT_NE(licences->webView()->html().find("<title>Licences</title>"), std::string::npos)
      << licences->webView()->html();
}

TEST_F(SettingsPhoneTest, ChoosingAShareAppliesItOnceAndTheSwitchAndLogoutForgetTheLogin) {
  startHome();
  launchAtRoot("iPhone");
  const auto settings = openSettings();
  ASSERT_TRUE(settings) << ui().dump();
  ASSERT_TRUE(ui().tapRow(settings->tableView(), {SettingsView::kCacheSection, 0})) << ui().lastFailure();
  const auto choice = waitForTop<uicommon::GenericSelection>("the share choice");
  ASSERT_TRUE(choice) << ui().dump();
  EXPECT_EQ(choice->title(), text("Cache_limit"));
  // Index 1 is the 50 % share. The helper below relies on it: choosing row 2, 75 %, must be a real
  // change the first time and no change the second.
  EXPECT_EQ(choice->selectedIndex(), 1);
  EXPECT_EQ(choice->labels(), common().maxCacheDiskSpacePercentageLabels);

  chooseThreeQuartersTwice(choice->tableView());
  // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;

  // Back on the list the row shows the new share.
  ASSERT_TRUE(ui().tapBarItem(text("Settings"))) << ui().lastFailure();
  // The same screen object must come back, so the new share has to reach a label that already
  // exists, not one of a newly built screen.
  ASSERT_EQ(waitForTop<SettingsView>("back on the settings"), settings);
  EXPECT_EQ(settings->limitLabel()->text(), "75 %");

  // Makes sure there is a remembered login to lose; without it the checks after the tap would
  // prove nothing.
  ASSERT_TRUE(defaults().has(kRememberMeKey));
  ASSERT_TRUE(settings->autoLoginSwitch()->isOn());
  // Switching off forgets the remembered login at once and stores false for the password setting,
  // but keeps the user name. Only the logout further down removes the name too.
  ASSERT_TRUE(ui().tap(settings->autoLoginSwitch())) << ui().lastFailure();
  EXPECT_FALSE(defaults().has(kRememberMeKey));
  EXPECT_EQ(defaults().getBool(kSavePasswordKey), false);
  EXPECT_EQ(defaults().getString(kUsernameKey), std::optional<std::string>(kUser));

  ASSERT_TRUE(ui().tapBarItem(text("Logout"))) << ui().lastFailure();
  const auto alert = platform::AlertPresentation::visible();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->tag(), CommonDelegate::kLogoutAlertTag);
  EXPECT_EQ(alert->message(), text("Are_you_sure"));
  ASSERT_TRUE(ui().tapAlertButton(text("Yes"))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  EXPECT_FALSE(common().isLoggedIn);
  EXPECT_FALSE(defaults().has(kUsernameKey));
  EXPECT_FALSE(defaults().has(kRememberMeKey));
  // Accepts both a stored false and no value at all, whereas the check after the switch demands a
  // stored false.
  EXPECT_NE(defaults().getBool(kSavePasswordKey), std::optional<bool>(true));
}

// The address's font: the largest of 18, 16, ... 8 points at which it is at
// most 200 points wide within 300, else 8.
struct EmailCase {
  // Becomes the test's name suffix, where GoogleTest allows only letters, digits and underscores,
  // hence "longer_still".
  const char* name;
  std::string address;
  // The expected outcome. kBetween leaves the exact size open, as it depends on the widths of the
  // installed faces.
  enum { kLargest, kBetween, kSmallest } size;
};

// GoogleTest finds this by the argument's type and prints the address in failures instead of the
// struct's raw bytes.
void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.address; }

class SettingsEmailFontTest : public ::testing::TestWithParam<EmailCase> {
 protected:
  void SetUp() override {
    sandbox_ = platform::Sandbox::fresh();
    ASSERT_TRUE(sandbox_);
  }
  // The style and the alert screen are set through static calls and would carry over into the next
  // test. The sandbox is checked because TearDown runs even when SetUp failed.
  void TearDown() override {
    uicommon::UiStyle::set({});
    platform::AlertPresentation::setScreen({});
    if (sandbox_) platform::FileManager::remove(sandbox_->root());
  }
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::optional<platform::Sandbox> sandbox_;
};

TEST_P(SettingsEmailFontTest, TheAddressShrinksInStepsOfTwoUntilItFits) {
  const EmailCase& c = GetParam();
  StorageAppLaunch settings;
  settings.sandboxRoot = sandbox_->root();
  const auto app = StorageAppFactory::create("iPhone", settings);
  ASSERT_TRUE(app);
  // Set before the screen is created and shown, so the label is filled and sized from this
  // address.
  app->common->username = c.address;
  const auto screen = SettingsView::create(app->delegate, *app->common);
  // Nothing presents the screen here, so the test loads the view and announces its appearance
  // itself.
  screen->view();
  screen->viewWillAppear(false);

  const auto& metrics = platform::TextMetrics::shared();
  // Without font faces the measured widths would say nothing about the choice.
  ASSERT_TRUE(metrics.hasFaces());
  const auto width = [&](int size) {
    return metrics.size(c.address, platform::Font::system(size), SettingsView::kEmailMeasureWidth, 0).width;
  };
  const platform::Font font = screen->emailLabel()->font();
  const int size = static_cast<int>(font.size);
  EXPECT_FALSE(font.bold);
  // `size` was cut to an int, so equality shows that the font's size is a whole number.
  EXPECT_EQ(font.size, size);
  EXPECT_EQ(size % 2, 0);
  EXPECT_GE(size, SettingsView::kSmallestEmailFont);
  EXPECT_LE(size, SettingsView::kLargestEmailFont);
  // Together the two checks prove the choice is the largest that fits: at 14 points, the width at
  // 14 must be at most 200 and at 16 more than 200. Each end drops one of them, since 8 is used
  // even when the address is still too wide and nothing above 18 is tried.
  if (size > SettingsView::kSmallestEmailFont) {
    EXPECT_LE(width(size), SettingsView::kEmailWidth);
  }
  if (size < SettingsView::kLargestEmailFont) {
    EXPECT_GT(width(size + 2), SettingsView::kEmailWidth);
  }
  switch (c.size) {
    case EmailCase::kLargest: EXPECT_EQ(size, 18); break;
    // With the evenness check above this allows 10, 12, 14 and 16.
    case EmailCase::kBetween: EXPECT_TRUE(size > 8 && size < 18) << size; break;
    case EmailCase::kSmallest: EXPECT_EQ(size, 8); break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SettingsEmailFontTest,
    ::testing::Values(EmailCase{"short", "demo@example.org", EmailCase::kLargest},
                      EmailCase{"longer", "anna.livingstone@example.org", EmailCase::kBetween},
                      EmailCase{"longer_still", "jo.livingstone.smythe@example.org", EmailCase::kBetween},
                      EmailCase{"very_long",
                                "christopher.livingstone.montgomery.wetherby-smythe.the.third@"
                                "mail.department-of-long-addresses.example.org",
                                EmailCase::kSmallest}),
    [](const ::testing::TestParamInfo<EmailCase>& info) { return std::string(info.param.name); });

}  // namespace
