/*
 * Checks what HostInfo tells of memory, space, screen, model and language. The memory test
 * rewrites one sandbox file before each query, so a single HostInfo has to read it afresh; a
 * second one with default settings then asks the machine itself, with failures switched on and
 * off. The device test builds its hosts from settings alone and compares their answers.
 */
#include "platform/HostInfo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Log.h"
#include "sandbox_fixture.h"

namespace platform {
namespace {

using HostInfoTest = SandboxTest;

// The file counts in kB, so 12582912 becomes 12582912 * 1024 = 12884901888 bytes, which no 32-bit
// value can hold.
TEST_F(HostInfoTest, FreeMemoryIsMemAvailableInSixtyFourBits) {
  const struct {
    const char* meminfo;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       16318412 kB\nMemFree:  1000 kB\nMemAvailable:   12582912 kB\n", 12884901888ull},  // 12 GiB
      {"MemAvailable: 3 kB\n", 3072},
      {"MemTotal: 16318412 kB\nMemFree: 1000 kB\n", std::nullopt},
      {"MemAvailable: lots kB\n", std::nullopt},
      {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  const std::string path = box().tmp() + "/meminfo";
  HostInfo::Settings settings;
  settings.meminfoPath = path;
  HostInfo host(settings);
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is on file before
    // freeMemory reads it.
    std::ofstream(path, std::ios::trunc) << c.meminfo;
    Log::Capture log;
    EXPECT_EQ(host.freeMemory(), c.bytes) << c.meminfo;
    // A line naming MemAvailable is wanted exactly when no number comes back.
    EXPECT_EQ(log.contains("MemAvailable"), !c.bytes.has_value());
  }
  // The real host has some, and a query made to fail has none.
  HostInfo real;
  EXPECT_GT(real.freeMemory().value_or(0), 0u);
  real.setFailing(HostInfo::Query::kMemory, true);
  EXPECT_FALSE(real.freeMemory());
  real.setFailing(HostInfo::Query::kMemory, false);
  EXPECT_TRUE(real.freeMemory());
  EXPECT_TRUE(real.space(box().documents()));
  real.setFailing(HostInfo::Query::kSpace, true);
  EXPECT_FALSE(real.space(box().documents()));
}

TEST(HostInfoDeviceTest, IdiomGivesScreenAndModelAndLanguageIsTheCode) {
  HostInfo::Settings tablet;
  tablet.idiom = HostInfo::Idiom::kTablet;
  // The first entry wins over "en", and its region is cut off: "fr-CA" gives "fr".
  tablet.preferredLanguages = {"fr-CA", "en"};
  tablet.appVersion = "3.2.1";
  const HostInfo pad(tablet);
  EXPECT_EQ(pad.screenSize().width, 768);
  EXPECT_EQ(pad.screenSize().height, 1024);
  EXPECT_NE(pad.model().find("iPad"), std::string::npos);
  EXPECT_EQ(pad.language(), "fr");
  EXPECT_EQ(pad.appVersion(), "3.2.1");

  // The idiom stays at its default, which has to answer as a phone.
  HostInfo::Settings phoneSettings;
  phoneSettings.preferredLanguages = {"es"};
  const HostInfo phone(phoneSettings);
  EXPECT_EQ(phone.screenSize().width, 320);
  EXPECT_EQ(phone.screenSize().height, 480);
  EXPECT_EQ(phone.model().find("iPad"), std::string::npos);
  EXPECT_EQ(phone.language(), "es");
}

}  // namespace
}  // namespace platform
