// Which devices have exactly one disk, learnt from their root listings
// through the real storage client and its local servers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nas-app/state/Common.h"
#include "storage_client_fixture.h"

namespace {

class CommonRootListingTest : public StorageClientTest {
 protected:
  static constexpr int kDevices = 6;

  void SetUp() override {
    startClient(kDevices);
    if (HasFatalFailure()) return;
    Common::Environment env;
    env.center = center_;
    common_ = std::make_shared<Common>(env);
    center_->observeUnowned(kLanDeviceRootInfoChanged, nullptr, [this](const platform::Notification&) { ++posted_; });
  }

  bool cannedRoot(int id, const std::string& body) const {
    testsupport::NasDeviceKnobs knobs;
    knobs.replies["/"] = testsupport::NasDeviceReply{200, body};
    return nas(id).setKnobs(knobs);
  }

  std::shared_ptr<Common> common_;
  int posted_ = 0;
};

TEST_F(CommonRootListingTest, OnlyADeviceWithOneVisibleDiskIsKept) {
  ASSERT_TRUE(nas(10).putFile("/Disk1/hello.txt", "one disk"));
  ASSERT_TRUE(nas(20).putFile("/DiskA/a.txt", "a") && nas(20).putFile("/DiskB/b.txt", "b"));
  ASSERT_TRUE(cannedRoot(30, "{\"entries\": [{\"n\": \"disk3\", \"l\": \"\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(40, "{\"entries\": [{\"n\": \".hidden\", \"l\": \"H\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(50, "{\"entries\": [{\"n\": \"My Disk\", \"l\": \"Holidays\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(60, "not json"));
  for (int id = 10; id <= 60; id += 10) ASSERT_TRUE(waitForActive(id)) << id << net_.output();

  struct Case {
    int id;
    int state;  // as the application last heard it
    bool kept;
    Common::SingleDisk disk;
  };
  const Case cases[] = {
      {10, 1, true, {"Disk1", "Disk1"}},      // a real disk, labelled with its name
      {20, 1, false, {}},                     // two disks
      {30, 1, true, {"disk3", "disk3"}},      // empty label: the name
      {40, 1, false, {}},                     // its one entry is hidden
      {50, 1, true, {"My Disk", "Holidays"}},
      {60, 1, false, {}},                     // no reply
      {10, 0, false, {}},                     // not active: nothing asked
      {99, 1, false, {}},                     // unknown to the client
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SCOPED_TRACE(c.state);
    // What an earlier listing left is replaced.
    common_->ldId2SingleDisk[c.id] = {"stale", "stale"};
    common_->ldId2State[c.id] = c.state;
    const int before = posted_;
    common_->getRootDirectoryListForDeviceId(c.id);
    ASSERT_TRUE(loop_->runUntil([&] { return posted_ > before; }, kPatienceSeconds));
    loop_->runPending();
    EXPECT_EQ(posted_, before + 1);
    auto it = common_->ldId2SingleDisk.find(c.id);
    ASSERT_EQ(it != common_->ldId2SingleDisk.end(), c.kept);
    if (c.kept) {
      EXPECT_EQ(it->second.name, c.disk.name);
      EXPECT_EQ(it->second.label, c.disk.label);
    }
  }
}

}  // namespace
