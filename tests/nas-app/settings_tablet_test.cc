// The tablet's settings: the list in the master pane and its panels in the
// detail pane, the cache panel's choice applied to the live client, and the
// pane emptied when the list is popped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/screens/ipad/SettingsView_iPad.h"
#include "settings_fixture.h"
#include "platform/ui/AlertPresentation.h"

namespace {

// Drives the tablet's settings through simulated taps and compares what both panes show after
// them. The helpers reach the detail pane through the app delegate on every call, so they see its
// current panel and bar button, not a saved one. cacheRows() reads the table into the same tuples
// that checkedAt() builds, which lets the whole panel be compared at once. The single test is one
// sequence, and its steps build on the state left by earlier ones.
class SettingsTabletTest : public SettingsAppTest {
 protected:
  // Casting to a reference throws std::bad_cast if the delegate is of another class, so this and
  // the helpers built on it need the iPad launch first.
  AppDelegate_iPad& tablet() { return dynamic_cast<AppDelegate_iPad&>(delegate()); }
  DetailViewController& pane() { return *tablet().detailViewController(); }
  std::shared_ptr<platform::View> shownPanel() { return pane().settingsPanels().shownPanel(); }
  // A missing button and one with an empty title both read as "".
  std::string rightButtonTitle() {
    const auto item = pane().navigationItem().rightBarButtonItem();
    return item ? item->title() : "";
  }
  // The cache panel's rows as (text, checked, blue).
  std::vector<std::tuple<std::string, bool, bool>> cacheRows() {
    std::vector<std::tuple<std::string, bool, bool>> out;
    const auto table = pane().settingsPanels().cacheView()->tableView();
    for (const auto& at : table->visibleRows()) {
      const auto cell = table->cellForRow(at);
      out.emplace_back(cell->textLabel()->text(),
                       cell->accessoryType() == platform::TableViewCellAccessory::kCheckmark,
                       cell->textLabel()->textColor() == common().blueColor());
    }
    return out;
  }
  // The rows expected with one choice marked: checkedAt(2) marks only "75 %", tick and blue
  // together, and an index outside 0 to 3 marks none.
  static std::vector<std::tuple<std::string, bool, bool>> checkedAt(int index) {
    std::vector<std::tuple<std::string, bool, bool>> out;
    const char* const labels[] = {"25 %", "50 %", "75 %", "90 %"};
    for (int i = 0; i < 4; ++i) out.emplace_back(labels[i], i == index, i == index);
    return out;
  }
};

TEST_F(SettingsTabletTest, PanelsShowInTheDetailPaneAndTheCacheChoiceAppliesOnce) {
  startHome();
  launchAtRoot("iPad");
  // Kept so the end of the test can tell that Back returns to this same screen object and not to a
  // new one.
  const auto folderScreen = folder();
  ASSERT_TRUE(tapSettingsButton()) << ui().lastFailure();
  const auto list = waitForTop<SettingsView_iPad>("the settings list");
  ASSERT_TRUE(list) << ui().dump();

  // At once: the first row chosen, the account panel with its Logout.
  EXPECT_EQ(list->tableView()->selectedRow(), std::optional<platform::IndexPath>(platform::IndexPath{0, 0}));
  EXPECT_EQ(pane().title(), text("Account"));
  const auto account = pane().settingsPanels().accountView();
  ASSERT_TRUE(account);
  EXPECT_EQ(shownPanel(), account);
  EXPECT_EQ(account->email()->text(), kUser);
  EXPECT_TRUE(account->autoLoginSwitch()->isOn());
  // The panel is inset by 20 at top and bottom: a pane 700 high gives a panel from 20 to 680.
  EXPECT_EQ(account->frame(), (platform::Rect{{0, 20}, {pane().view()->bounds().size.width,
                                                       pane().view()->bounds().size.height - 40}}));
  EXPECT_EQ(ui().whyNotTappable(account->autoLoginSwitch()), "");
  EXPECT_EQ(rightButtonTitle(), text("Logout"));
  ASSERT_TRUE(ui().tapBarItem(text("Logout"))) << ui().lastFailure();
  ASSERT_TRUE(platform::AlertPresentation::visible());
  EXPECT_EQ(platform::AlertPresentation::visible()->tag(), CommonDelegate::kLogoutAlertTag);
  ASSERT_TRUE(ui().tapAlertButton(text("No"))) << ui().lastFailure();
  // The button only asks first; after No the login must still stand.
  EXPECT_TRUE(common().isLoggedIn);

  // The cache panel, checked at the stored share in blue.
  ASSERT_TRUE(ui().tapRow(list->tableView(), {0, SettingsView_iPad::kCacheRow})) << ui().lastFailure();
  EXPECT_EQ(pane().title(), text("Cache"));
  const auto cache = pane().settingsPanels().cacheView();
  ASSERT_TRUE(cache);
  EXPECT_EQ(shownPanel(), cache);
  EXPECT_EQ(cache->titleLabel()->text(), text("Cache_limit"));
  EXPECT_EQ(cacheRows(), checkedAt(1));
  EXPECT_EQ(rightButtonTitle(), text("Logout"));

  chooseThreeQuartersTwice(cache->tableView());
  // An ASSERT inside a helper returns only from that helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  EXPECT_EQ(cacheRows(), checkedAt(2));
  EXPECT_EQ(cache->selectedIndex(), 2);

  ASSERT_TRUE(ui().tapRow(list->tableView(), {0, SettingsView_iPad::kAboutRow})) << ui().lastFailure();
  EXPECT_EQ(pane().title(), text("About"));
  EXPECT_EQ(shownPanel(), pane().settingsPanels().aboutView());
  EXPECT_EQ(pane().settingsPanels().aboutView()->version()->text(), "1.9.14");

  // Popping the list empties the pane.
  ASSERT_TRUE(ui().tapBarItem(text("Back"))) << ui().lastFailure();
  ASSERT_EQ(waitForTop<DirListView>("back on the folder"), folderScreen);
  EXPECT_EQ(pane().title(), "");
  EXPECT_EQ(shownPanel(), nullptr);
  EXPECT_EQ(rightButtonTitle(), "");
  // The panels still exist after the pop, but must hang in no view. The casts give the braced list
  // one element type, which the panels' own pointer types would not.
  for (const auto& panel : {std::static_pointer_cast<platform::View>(pane().settingsPanels().accountView()),
                            std::static_pointer_cast<platform::View>(pane().settingsPanels().cacheView()),
                            std::static_pointer_cast<platform::View>(pane().settingsPanels().aboutView())})
    EXPECT_EQ(panel->superview(), nullptr);
}

}  // namespace
