// Opening a device and the outcome of folder operations: what the shared
// state tells the application delegate and the screens.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Localization.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "nas-app/state/Common.h"

namespace {

// Records what Common asked of the delegate.
class RecordingDelegate : public CommonDelegateInterface {
 public:
  void showDirListView(const std::string& path, bool isDiskEntry) override {
    calls.push_back("list '" + path + "' " + (isDiskEntry ? "disk" : "root"));
  }
  void showDirectorySelectionView(const std::string& path, bool isDiskEntry) override {
    calls.push_back("choose '" + path + "' " + (isDiskEntry ? "disk" : "root"));
  }
  void alertWithMessage(const std::string& message) override { calls.push_back("alert " + message); }
  std::vector<std::string> calls;
};

class CommonOpenDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::Environment env;
    env.center = center_;
    env.strings = std::make_shared<const platform::Localization>(std::map<std::string, std::string>{
        {"FileFolderAlreadyExists", "It exists"}, {"ErrorHasOccurred", "Failed"}});
    common_ = std::make_shared<Common>(env);
    common_->setDelegate(delegate_);
    center_->observeUnowned(kFileListChanged, nullptr, [this](const platform::Notification& n) {
      changes_.push_back(n.userInfo.count("path") ? "path '" + n.userInfo.at("path") + "'" : "no path");
    });
  }

  // Notifications are delivered on the main thread.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Common> common_;
  std::vector<std::string> changes_;
};

TEST_F(CommonOpenDeviceTest, OpensTheDiskOfAOneDiskDeviceAndTheRootOfOthers) {
  char one[] = "One";
  char two[] = "Two";
  LanDeviceInfo single{};
  single.id = 10;
  single.name = one;
  single.port = 41000;
  LanDeviceInfo several{};
  several.id = 20;
  several.name = two;
  several.port = 42000;
  common_->ldId2State = {{10, 1}, {20, 1}};
  common_->ldId2SingleDisk[10] = {"disk1", "Label 1"};

  common_->showDirListViewForLanDevice(single, false);
  EXPECT_EQ(common_->currentPort, 41000u);
  EXPECT_EQ(common_->currentDeviceId, 10u);
  EXPECT_EQ(common_->currentDeviceName, "One");
  EXPECT_EQ(common_->currentDiskName, "disk1");
  EXPECT_EQ(common_->currentDiskLabel, "Label 1");

  common_->showDirListViewForLanDevice(several, true);
  EXPECT_EQ(common_->currentPort, 42000u);
  EXPECT_EQ(common_->currentDeviceName, "Two");
  EXPECT_EQ(common_->currentPath, (std::vector<std::string>{"", "/"}));
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"list '' disk", "choose '/' root"}));
}

TEST_F(CommonOpenDeviceTest, ADeviceWithoutActiveStateDoesNotOpen) {
  LanDeviceInfo device{};
  device.port = 43000;
  for (int state : {0, -1}) {
    device.id = 30;
    common_->ldId2State[30] = state;
    common_->showDirListViewForLanDevice(device, false);
  }
  device.id = 31;  // no state at all
  common_->showDirListViewForLanDevice(device, false);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_TRUE(common_->currentPath.empty());
  EXPECT_EQ(common_->currentPort, 0u);
}

TEST_F(CommonOpenDeviceTest, FolderOperationOutcomes) {
  struct Case {
    const char* name;
    REST::Reply reply;
    std::string change;
    std::vector<std::string> calls;
  };
  auto hc = [](platform::Value code) {
    auto v = platform::Value::object();
    v.set("hc", code);
    return REST::Reply(v);
  };
  const Case cases[] = {
      {"done", hc(200), "path '/Photos'", {}},
      {"exists", hc(409), "no path", {"alert It exists"}},
      {"missing", hc(404), "no path", {"alert Failed"}},
      {"hc as text", hc("200"), "no path", {"alert Failed"}},
      {"no hc", platform::Value::object(), "no path", {"alert Failed"}},
      {"no reply", std::nullopt, "no path", {"alert Failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changes_.clear();
    delegate_->calls.clear();
    common_->commonRequestCallback(c.reply, "/Photos");
    EXPECT_EQ(changes_, std::vector<std::string>{c.change});
    EXPECT_EQ(delegate_->calls, c.calls);
  }
}

}  // namespace
