// The shared state's pure rules and its settings in the user defaults.
#include "nas-app/state/Common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/peer_process.h"

namespace {

class CommonRulesTest : public ::testing::Test {
 protected:
  std::shared_ptr<Common> make(std::vector<std::string> languages = {"en"},
                               platform::HostInfo::Idiom idiom = platform::HostInfo::Idiom::kPhone) {
    platform::HostInfo::Settings host;
    host.idiom = idiom;
    host.preferredLanguages = std::move(languages);
    Common::Environment env;
    env.defaults = defaults();
    env.center = center_;
    env.host = std::make_shared<const platform::HostInfo>(host);
    auto common = std::make_shared<Common>(env);
    made_.push_back(common);
    return common;
  }
  // A fresh view of the stored file, as the next launch reads it, once the
  // stores of the Commons made have written what they handed to their
  // writer threads.
  std::shared_ptr<platform::UserDefaults> defaults() const {
    for (const auto& made : made_) {
      if (const auto common = made.lock()) common->defaults().flush();
    }
    return std::make_shared<platform::UserDefaults>(dir_.path(), "nas-app");
  }

  testsupport::TempDir dir_;
  std::vector<std::weak_ptr<Common>> made_;
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
};

TEST_F(CommonRulesTest, NewerVersionComparesDottedPartsAsNumbers) {
  struct Case {
    const char* remote;
    const char* local;
    bool newer;
  };
  const Case cases[] = {
      {"1.9.14", "1.9.14", false},  {"1.10.0", "1.9.14", true},   {"1.9.9", "1.9.14", false},
      {"1.9.14.1", "1.9.14", true}, {"1.9.14.0", "1.9.14", false}, {"2", "1.9.14", true},
      {"1.9", "1.9.14", false},     {"1.9.15", "1.9.14", true},    {"0.99.99", "1.9.14", false},
      {"", "1.9.14", false},        {"x.y", "1.9.14", false},      {"1.9.14.2.0", "1.9.14", false},
      {"99999999999999999999", "1.9.14", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::isNewerVersion(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
  }
  EXPECT_EQ(std::string(Common::appVersion()), "1.9.14");
  EXPECT_TRUE(make()->isNewerVersion("1.10.0"));
  EXPECT_FALSE(make()->isNewerVersion("1.9.14"));
}

TEST_F(CommonRulesTest, PercentagesReadAsWholePercent) {
  auto common = make();
  EXPECT_EQ(common->maxCacheDiskSpacePercentageLabels,
            (std::vector<std::string>{"25 %", "50 %", "75 %", "90 %"}));
  EXPECT_EQ(Common::percentageToString(0.9f), "90 %");
  EXPECT_EQ(Common::percentageToString(0.333f), "33 %");
  for (int i = 0; i < 4; ++i) {
    common->setSelectedMaxCacheDiskSpacePercentageIndex(i);
    EXPECT_FLOAT_EQ(common->getSelectedMaxCacheDiskSpacePercentage(),
                    std::vector<float>({0.25f, 0.5f, 0.75f, 0.9f})[static_cast<size_t>(i)]);
  }
}

TEST_F(CommonRulesTest, StoredCacheIndexOutsideItsRangeCountsAsAbsent) {
  struct Case {
    const char* name;
    std::function<void(platform::UserDefaults&)> store;
    int index;
  };
  const Case cases[] = {
      {"absent", [](platform::UserDefaults&) {}, 1},
      {"0", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, 0); }, 0},
      {"1", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, 1); }, 1},
      {"2", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, 2); }, 2},
      {"3", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, 3); }, 3},
      {"7", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, 7); }, 1},
      {"-1", [](platform::UserDefaults& d) { d.setInt(kMaxCacheDiskSpacePercentageKey, -1); }, 1},
      {"text", [](platform::UserDefaults& d) { d.setString(kMaxCacheDiskSpacePercentageKey, "x"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults()->remove(kMaxCacheDiskSpacePercentageKey);
    c.store(*defaults());
    auto common = make();
    common->loadSettings();
    EXPECT_EQ(common->selectedMaxCacheDiskSpacePercentageIndex(), c.index);
    // What the next launch finds: the index read, as an integer.
    EXPECT_EQ(defaults()->getInt(kMaxCacheDiskSpacePercentageKey), std::optional<int64_t>(c.index));
  }
}

TEST_F(CommonRulesTest, IndexSetterKeepsTheRangeAndWritesThrough) {
  auto common = make();
  common->setSelectedMaxCacheDiskSpacePercentageIndex(3);
  common->setSelectedMaxCacheDiskSpacePercentageIndex(4);
  common->setSelectedMaxCacheDiskSpacePercentageIndex(-1);
  EXPECT_EQ(common->selectedMaxCacheDiskSpacePercentageIndex(), 3);
  EXPECT_EQ(defaults()->getInt(kMaxCacheDiskSpacePercentageKey), std::optional<int64_t>(3));
}

TEST_F(CommonRulesTest, SettingsRoundTripThroughAPrivateFile) {
  auto common = make();
  common->username = "demo@example.org";
  common->savePassword = true;
  common->rememberMeCookie = "COOKIE";
  common->saveSettings();

  struct stat info {};
  ASSERT_EQ(::stat(defaults()->path().c_str(), &info), 0) << defaults()->path();
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto next = make();
  next->loadSettings();
  EXPECT_EQ(next->username, "demo@example.org");
  EXPECT_TRUE(next->savePassword);
  EXPECT_EQ(next->rememberMeCookie, "COOKIE");

  // The cookie is read only when the user asked to stay logged in.
  defaults()->setBool(kSavePasswordKey, false);
  auto without = make();
  without->loadSettings();
  EXPECT_FALSE(without->savePassword);
  EXPECT_EQ(without->rememberMeCookie, "");
  EXPECT_EQ(without->username, "demo@example.org");
}

TEST_F(CommonRulesTest, ClearAndUpdateSavePasswordDropTheCookie) {
  auto common = make();
  common->username = "demo@example.org";
  common->savePassword = true;
  common->rememberMeCookie = "COOKIE";
  common->saveSettings();

  common->updateSavePassword(false);
  EXPECT_FALSE(defaults()->has(kRememberMeKey));
  EXPECT_EQ(defaults()->getBool(kSavePasswordKey), std::optional<bool>(false));
  EXPECT_EQ(common->rememberMeCookie, "");
  EXPECT_EQ(defaults()->getString(kUsernameKey), std::optional<std::string>("demo@example.org"));

  common->updateSavePassword(true);
  EXPECT_EQ(defaults()->getBool(kSavePasswordKey), std::optional<bool>(true));

  common->rememberMeCookie = "COOKIE2";
  common->saveSettings();
  common->clearSettings();
  EXPECT_FALSE(defaults()->has(kUsernameKey));
  EXPECT_FALSE(defaults()->has(kRememberMeKey));
  EXPECT_EQ(defaults()->getBool(kSavePasswordKey), std::optional<bool>(false));
  EXPECT_FALSE(common->savePassword);
}

TEST_F(CommonRulesTest, LanguageIsOneOfFourElseEnglish) {
  struct Case {
    std::vector<std::string> preferred;
    const char* language;
  };
  const Case cases[] = {
      {{"en"}, "en"}, {{"fr-CA", "en"}, "fr"}, {{"it"}, "it"}, {{"de-AT"}, "de"},
      {{"es"}, "en"}, {{"pt-BR", "fr"}, "en"}, {{"FR"}, "fr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make(c.preferred)->getLanguage(), c.language) << c.preferred.front();
  }
}

TEST_F(CommonRulesTest, DeviceStatesAndOwnership) {
  auto common = make();
  common->ldId2State = {{1, 1}, {2, 0}, {3, -1}};
  struct StateCase {
    int id;
    bool active;
    bool inactive;
  };
  for (const auto& c : {StateCase{1, true, false}, StateCase{2, false, true}, StateCase{3, false, false},
                        StateCase{4, false, false}}) {
    EXPECT_EQ(common->isDeviceActive(c.id), c.active) << c.id;
    EXPECT_EQ(common->isDeviceInactive(c.id), c.inactive) << c.id;
  }
  common->resetStateValues();
  EXPECT_EQ(common->ldId2State, (std::map<int, int>{{1, -1}, {2, -1}, {3, -1}}));

  common->username = "demo@example.org";
  char owner[] = "demo@example.org";
  char friendOwner[] = "friend@example.org";
  char padded[] = " demo@example.org";
  struct OwnerCase {
    uint8_t shared;
    char* owner;
    bool owned;
  };
  for (const auto& c : {OwnerCase{0, nullptr, true}, OwnerCase{0, friendOwner, true}, OwnerCase{1, owner, true},
                        OwnerCase{1, friendOwner, false}, OwnerCase{1, padded, false}, OwnerCase{1, nullptr, false}}) {
    LanDeviceInfo device{};
    device.isShared = c.shared;
    device.owner = c.owner;
    EXPECT_EQ(common->isDeviceOwned(device), c.owned) << int(c.shared) << " " << (c.owner ? c.owner : "(none)");
  }
}

TEST_F(CommonRulesTest, FileTypesAndUrls) {
  auto common = make();
  struct Case {
    const char* name;
    const char* extension;
    bool video, audio, image, document;
  };
  const Case cases[] = {
      {"clip.MOV", "mov", true, false, false, false}, {"song.mp3", "mp3", false, true, false, false},
      {"a.b.JPEG", "jpeg", false, false, true, false}, {"notes.txt", "txt", false, false, false, true},
      {"/Photos/x.pspimage", "pspimage", false, false, true, false}, {".mp4", "", false, false, false, false},
      {"README", "", false, false, false, false},       {"dir.mp4/file", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Common::getFileExtension(c.name), c.extension);
    EXPECT_EQ(common->isVideoType(c.name), c.video);
    EXPECT_EQ(common->isAudioType(c.name), c.audio);
    EXPECT_EQ(common->isImageType(c.name), c.image);
    EXPECT_EQ(common->isDocumentType(c.name), c.document);
  }

  common->currentPort = 40123;
  common->currentDiskName = "My Disk";
  EXPECT_EQ(common->getCurrentDeviceUrl(), "http://localhost:40123");
  EXPECT_EQ(common->getFileURL("/a"), "http://localhost:40123/My%20Disk/a");
  EXPECT_EQ(common->rest().urlForPath(""), "http://localhost:40123/My%20Disk");
  EXPECT_TRUE(Common::isRootDirectory(std::string("/")));
  EXPECT_FALSE(Common::isRootDirectory(std::string("")));
  EXPECT_FALSE(Common::isRootDirectory(std::nullopt));
}

TEST_F(CommonRulesTest, TabletIsToldByItsModel) {
  EXPECT_FALSE(make({"en"}, platform::HostInfo::Idiom::kPhone)->isiPad);
  EXPECT_TRUE(make({"en"}, platform::HostInfo::Idiom::kTablet)->isiPad);
}

TEST_F(CommonRulesTest, SharedInstanceIsReplacedByANewLaunch) {
  auto first = Common::sharedSingleton();
  EXPECT_EQ(Common::sharedSingleton(), first);
  Common::Environment env;
  env.launch = *LaunchSettings::forServiceRoot("http://127.0.0.1:8080/");
  auto second = Common::makeShared(env);
  EXPECT_NE(second, first);
  EXPECT_EQ(Common::sharedSingleton(), second);
  EXPECT_EQ(second->getServerUrl(), "http://127.0.0.1:8080/app");
  EXPECT_EQ(second->termsSite(), "http://127.0.0.1:8080");
  EXPECT_FALSE(LaunchSettings::forServiceRoot("ftp://host/"));
  EXPECT_FALSE(LaunchSettings::forServiceRoot("not a url"));
}

}  // namespace
