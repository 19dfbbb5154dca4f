// The storage application's first launch: the login screen, the stored
// cache share, the cache's folders and limits handed to the client, and
// the version check with its update alert.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "app_homenet_fixture.h"
#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/client/StelTesting.h"
#include "nas/client/StelvaneClient.h"
#include "nas/localapi/Cache.h"

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// An empty text is refused up front; otherwise the loop would have nothing to reject and a blank
// value would count as digits.
bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  // The cast to unsigned char is needed because isdigit is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Null until the work queue has made the client, so the tests poll this with waitFor before they
// read a limit through it.
std::shared_ptr<Cache> clientCache() {
  const auto client = stelCurrentClientForTesting();
  return client ? client->getCache() : nullptr;
}

class AppLaunchTest : public AppHomenetTest, public ::testing::WithParamInterface<const char*> {};

// The parameter is the device kind handed to launch. Waiting for the login screen, then the
// client, then the version request lets the checks follow a launch whose parts finish at different
// times.
TEST_P(AppLaunchTest, FirstLaunchShowsTheLoginScreenPreparesTheCacheAndChecksTheVersionOnce) {
  startNetwork();
  launch(GetParam(), HostFigures::fixed(6 * kGiB, 10 * kGiB));

  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));
  // defaults() flushes the app's own store first, so a write still with its writer thread is seen
  // here.
  EXPECT_EQ(defaults().getInt(kMaxCacheDiskSpacePercentageKey), 1);
  EXPECT_EQ(common().selectedMaxCacheDiskSpacePercentageIndex(), 1);

  // The set-up runs on the work queue: the client appears with the
  // folders and the limits it was given.
  ASSERT_TRUE(waitFor([] { return clientCache() != nullptr; }, "the storage client"));
  EXPECT_TRUE(platform::FileManager::isDirectory(sandbox_->tmp() + "/cache"));
  EXPECT_TRUE(platform::FileManager::exists(sandbox_->tmp() + "/cache.db"));
  // Half of the free space becomes the disk limit: 10 GiB free gives 5 GiB. Memory is halved
  // likewise, 6 GiB to 3 GiB.
  EXPECT_EQ(clientCache()->store().maxCacheDiskSpace(), static_cast<int64_t>(5 * kGiB));
  EXPECT_EQ(clientCache()->store().writer().maxMemory(), static_cast<int64_t>(3 * kGiB));

  // Matches by a part of the path, so a request for the version file under another directory would
  // be counted too; the exact path is checked afterwards. The log is read anew at every call,
  // which lets waitFor poll it.
  const auto versionRequests = [&] {
    std::vector<testsupport::ServiceRequest> out;
    for (const auto& r : service().requests())
      if (r.path.find("StelvaneVersion") != std::string::npos) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return !versionRequests().empty(); }, "the version request")) << net_.output();
  const auto version = versionRequests();
  // Asserted, not just expected, because the lines below index the first entry.
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].method, "GET");
  EXPECT_EQ(version[0].path, "/files/StelvaneVersion.json");
  EXPECT_TRUE(allDigits(version[0].queryParam("v"))) << version[0].query;
}

INSTANTIATE_TEST_SUITE_P(Devices, AppLaunchTest, ::testing::Values("iPhone", "iPad"));

// Host figures the client's limits are made from: 6 GiB of free memory is
// passed whole (half of it as the limit, no 32-bit wrap); a figure that
// cannot be read leaves the client's own default.
struct FiguresCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::optional<uint64_t> freeMemory;
  std::optional<uint64_t> freeSpace;
  // -1 is the client's default for memory, the same value closeApp puts back after a test.
  int64_t memoryLimit;
  int64_t diskLimit;
};

class AppFiguresTest : public AppHomenetTest, public ::testing::WithParamInterface<FiguresCase> {};

TEST_P(AppFiguresTest, TheClientGetsLimitsFromTheHostFigures) {
  const FiguresCase& c = GetParam();
  startNetwork();
  launch("iPhone", HostFigures::fixed(c.freeMemory, c.freeSpace));
  ASSERT_TRUE(waitFor([] { return clientCache() != nullptr; }, "the storage client"));
  EXPECT_EQ(clientCache()->store().writer().maxMemory(), c.memoryLimit);
  EXPECT_EQ(clientCache()->store().maxCacheDiskSpace(), c.diskLimit);
}

// Cut to 32 bits, 6 GiB would become 2 GiB and the limit 1 GiB instead of 3. With one figure
// unreadable the other is still halved: 2 GiB of memory gives 1 GiB while the disk limit stays at
// its default.
INSTANTIATE_TEST_SUITE_P(
    Figures, AppFiguresTest,
    ::testing::Values(FiguresCase{"six_gib", 6 * kGiB, 4 * kGiB, static_cast<int64_t>(3 * kGiB),
                                  static_cast<int64_t>(2 * kGiB)},
                      FiguresCase{"memory_unreadable", std::nullopt, 4 * kGiB, -1, static_cast<int64_t>(2 * kGiB)},
                      FiguresCase{"space_unreadable", 2 * kGiB, std::nullopt, static_cast<int64_t>(kGiB),
                                  AppHomenetTest::kDefaultDiskLimit}),
    [](const ::testing::TestParamInfo<FiguresCase>& info) { return std::string(info.param.name); });

// The version file against the application's 1.9.14.
struct VersionCase {
  const char* name;
  std::string versionFile;  // JSON text; empty: the answer is not JSON
  bool alerts;
};

class AppVersionTest : public AppHomenetTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AppVersionTest, OnlyANewerVersionAlerts) {
  const VersionCase& c = GetParam();
  // The version file is pasted into the scenario's JSON, which has to parse, so the case without
  // JSON starts from a valid placeholder and has the body replaced when it is served.
  const std::string file = c.versionFile.empty() ? R"({"mobile": {}})" : c.versionFile;
  startNetwork("", file);
  if (c.versionFile.empty()) {
    testsupport::ServiceFault notJson;
    notJson.path = "/../files/";
    notJson.replaceBody = true;
    notJson.body = "<html>not json</html>";
    notJson.contentType = "text/html";
    // Added before the launch, since the app asks for the version while it starts.
    ASSERT_TRUE(service().addFault(notJson));
  }
  // Capturing starts before the launch so that the line marking the end of the check cannot be
  // missed.
  platform::Log::Capture log;
  launch();
  ASSERT_TRUE(waitFor([&] { return loginFormShown(); }, "the login screen"));

  if (!c.alerts) {
    // A missing alert proves something only once the check has ended; before that the title is
    // empty in every case. The log line is that sign, whatever result follows its prefix.
    ASSERT_TRUE(waitFor([&] { return log.contains("checkAppVersionResult: "); }, "the version check's end"));
    EXPECT_EQ(alertTitle(), "");
    return;
  }
  ASSERT_TRUE(waitFor([&] { return alertTitle() == text("New_version_title"); }, "the update alert"));
  const auto alert = platform::AlertPresentation::visible();
  EXPECT_EQ(alert->tag(), CommonDelegate::kNewVersionAlertTag);
  EXPECT_EQ(alert->message(), text("New_version_available"));
  EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), text("Continue_with_current_version"));
  ASSERT_TRUE(ui().tapAlertButton(text("Update_now")));

  const std::string base = "http://127.0.0.1:" + std::to_string(net_.servicePort());
  ASSERT_EQ(app_.application->openedInBrowser().size(), 1u);
  const std::string opened = app_.application->openedInBrowser()[0];
  // The address is built from the service root; the "url" in the version file, "u" in these cases,
  // plays no part. Standardizing drops "app/..", which leaves "/ios".
  EXPECT_EQ(opened, base + "/app/../ios");
  const auto url = platform::Url::parse(opened);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->standardized().text(), base + "/ios");
  EXPECT_EQ(platform::AlertPresentation::visible(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AppVersionTest,
    ::testing::Values(VersionCase{"same", R"({"mobile": {"ios": {"version": "1.9.14", "url": "u"}}})", false},
                      VersionCase{"older", R"({"mobile": {"ios": {"version": "1.9.9", "url": "u"}}})", false},
                      VersionCase{"zero_part", R"({"mobile": {"ios": {"version": "1.9.14.0", "url": "u"}}})", false},
                      VersionCase{"not_json", "", false},
                      VersionCase{"newer_minor", R"({"mobile": {"ios": {"version": "1.10.0", "url": "u"}}})", true},
                      VersionCase{"newer_part", R"({"mobile": {"ios": {"version": "1.9.14.1", "url": "u"}}})", true}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
