// The device row: what it shows for each state, disk, share and owner the
// shared state holds for a device.
#include "nas-app/cells/DeviceTableViewCell.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "nas-app/state/Common.h"
#include "ui-common/UiStyle.h"

namespace {

// One row of the case table: the first fields are the input `show` feeds in, the rest is what
// `expectShows` compares. The cases are filled by position, so a field added or moved here must
// move in every `RowCase{...}` below too.
struct RowCase {
  const char* what;
  // An absent value leaves no map entry at all, while -1 is stored as a reported state; both are
  // expected to show the connecting icon and the spinner.
  std::optional<int> state;  // none: no state reported
  bool singleDisk = false;   // the shared state knows one disk, "Disk1" labelled "Photos"
  bool shared = false;
  std::string owner;
  bool local = false;
  // What the row shows.
  std::string name;
  std::string icon;
  bool disclosure = false;
  bool spinning = false;
  std::string info;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `RowCase`; a failing case then prints its description.
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.what; }

class DeviceRowTest : public ::testing::TestWithParam<RowCase> {
 protected:
  void SetUp() override {
    common_ = Common::makeShared(Common::Environment());
    // The same address is the owner in the case "shared, owner is the user", which expects no
    // "Shared_by" text.
    common_->username = "demo@example.org";
  }
  void TearDown() override { Common::makeShared(Common::Environment()); }

  // Shows the case's device (id 10, "Home") in `cell`.
  void show(DeviceTableViewCell& cell, const RowCase& c) {
    // The reuse test calls `show` twice on one `common_`, so entries of the earlier call must go
    // first. Otherwise the case "active" would still find the disk and read "Home / Photos".
    common_->ldId2State.erase(10);
    if (c.state) common_->ldId2State[10] = *c.state;
    common_->ldId2SingleDisk.erase(10);
    if (c.singleDisk) common_->ldId2SingleDisk[10] = {"Disk1", "Photos"};
    LanDeviceInfo device{};
    device.id = 10;
    device.name = name_.data();
    // An empty owner is passed as null, which is how "shared without owner" covers a device with
    // no owner string.
    device.owner = c.owner.empty() ? nullptr : const_cast<char*>(c.owner.c_str());
    device.isShared = c.shared;
    device.isLocal = c.local;
    device.port = 4000;
    cell.setLanDevice(&device);
    cell.setFrame({0, 0, 320, 50});
    cell.layoutIfNeeded();
  }

  static void expectShows(const DeviceTableViewCell& cell, const RowCase& c) {
    EXPECT_EQ(cell.nameLabel()->text(), c.name);
    EXPECT_EQ(cell.iconName(), c.icon);
    EXPECT_EQ(cell.accessoryType() == platform::TableViewCellAccessory::kDisclosureIndicator, c.disclosure);
    // While connecting, the spinner is itself the cell's `view()`; comparing both sides with the
    // flag also checks that it is gone in the other cases.
    EXPECT_EQ(cell.view() == cell.connectingView(), c.spinning);
    EXPECT_EQ(cell.connectingView()->isAnimating(), c.spinning);
    EXPECT_EQ(!cell.sharedView()->isHidden(), c.shared);
    EXPECT_EQ(cell.infoLabel()->text(), c.info);
  }

  std::shared_ptr<Common> common_;
  std::string name_ = "Home";
};

TEST_P(DeviceRowTest, ShowsTheDevice) {
  DeviceTableViewCell cell("kDeviceTableViewCell", *common_);
  show(cell, GetParam());
  expectShows(cell, GetParam());
}

// A reused row shows only its new device: no spinner, badge or disk left
// from the one before.
TEST_P(DeviceRowTest, AReusedRowForgetsThePreviousDevice) {
  DeviceTableViewCell cell("kDeviceTableViewCell", *common_);
  RowCase before = GetParam();
  // No state brings up the spinner, and the lines below add a disk, the badge and a friend's name,
  // so the first showing leaves something behind in each part that the second must clear.
  before.state.reset();
  before.singleDisk = true;
  before.shared = true;
  before.owner = "friend@example.org";
  show(cell, before);
  show(cell, GetParam());
  expectShows(cell, GetParam());
}

TEST(DeviceRowLayoutTest, NameAndInfoSitRightOfTheIcon) {
  const auto common = Common::makeShared(Common::Environment());
  DeviceTableViewCell cell("kDeviceTableViewCell", *common);
  cell.setFrame({0, 0, 320, 50});
  cell.layoutIfNeeded();
  EXPECT_EQ(cell.nameLabel()->frame().origin.x, DeviceTableViewCell::kIconSquare + uicommon::DisplayCell::kMargin);
  EXPECT_EQ(cell.nameLabel()->frame().size.height, DeviceTableViewCell::kNameHeight);
  EXPECT_EQ(cell.infoLabel()->frame().origin.x, DeviceTableViewCell::kIconSquare);
  EXPECT_EQ(cell.infoLabel()->frame().origin.y, 34);
  // The icon is centred in the first 50 points, the badge at its lower left.
  const platform::Rect icon = cell.iconView()->frame();
  // Equal margins mean twice the origin plus the size gives the whole square: a 30 point icon
  // would start at 10, and 20 + 30 = 50.
  EXPECT_EQ(icon.origin.x * 2 + icon.size.width, DeviceTableViewCell::kIconSquare);
  EXPECT_EQ(icon.origin.y * 2 + icon.size.height, DeviceTableViewCell::kIconSquare);
  EXPECT_LT(cell.sharedView()->frame().origin.x, icon.origin.x);
  EXPECT_GT(cell.sharedView()->frame().origin.y, icon.origin.y);
}

// Both parameterized tests run on each case. The disk label is expected only on an active device:
// with state 1 the name is "Home / Photos", with state 0 just "Home".
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceRowTest,
    ::testing::Values(
        RowCase{"active one disk", 1, true, false, "", false, "Home / Photos", "router_on.png", true, false, ""},
        RowCase{"active", 1, false, false, "", false, "Home", "router_on.png", true, false, ""},
        RowCase{"inactive one disk", 0, true, false, "", false, "Home", "router_off.png", false, false, ""},
        RowCase{"no state", -1, false, false, "", false, "Home", "router_connect.png", false, true, ""},
        RowCase{"never reported", std::nullopt, false, false, "", false, "Home", "router_connect.png", false, true,
                ""},
        RowCase{"shared by a friend", 1, false, true, "friend@example.org", false, "Home", "router_on.png", true,
                false, "Shared_by friend@example.org"},
        RowCase{"shared, owner is the user", 0, false, true, "demo@example.org", false, "Home", "router_off.png",
                false, false, ""},
        RowCase{"shared without owner", 0, false, true, "", false, "Home", "router_off.png", false, false, ""},
        RowCase{"found on the local network", 1, false, false, "", true, "Brennock", "router_on.png", true, false,
                ""}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      // Test names may not hold spaces or punctuation, so "shared, owner is the user" becomes
      // "sharedowneristheuser". Descriptions must still differ once stripped, as GoogleTest
      // rejects duplicate names.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
