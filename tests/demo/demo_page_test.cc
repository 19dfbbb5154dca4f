// The demo as a person uses it: its program started as from a terminal, its
// page opened in headless Chromium, the storage application used on the
// page by what it shows. What the terminal shows stays readable (the
// application's log goes to its file), a device's new local URL is printed
// after a logout and a login, and however the demo ends it leaves no
// process, network namespace or folder behind.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_process.h"
#include "support/browser_fixture.h"
#include "support/eventually.h"
#include "support/http_probe.h"
#include "platform/testing/PersonClient.h"

namespace {

using demotest::DemoProcess;
using std::chrono::seconds;

// The demo's account (demo/scenario.json) and what its login screen shows.
constexpr const char* kAccount = "demo@example.org";
constexpr const char* kAccountField = "User name";
constexpr const char* kPassword = "demo";
// Devices by id: reached by the gateway's forward, and only by ICE.
constexpr int kForwarded = 10;
constexpr int kIceOnly = 30;
constexpr seconds kPatience{60};

// Reached by their gateways' forwards too.
constexpr int kOffice = 20;
constexpr int kFriends = 40;

// "  Living room storage    (device 10): http://127.0.0.1:PORT/"
const std::regex kDeviceUrl(R"(\(device (\d+)\): http://127\.0\.0\.1:(\d+)/$)");
const std::regex kDeviceName(R"(^  (\S.*\S)\s+\(device \d+\): http://)");

// The device URLs printed in `lines` from line `from` on: port by device.
std::map<int, int> deviceUrls(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::map<int, int> urls;
  std::smatch m;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (std::regex_search(lines[i], m, kDeviceUrl)) urls[std::stoi(m[1])] = std::stoi(m[2]);
  return urls;
}

class DemoPageTest : public testsupport::BrowserTest {
 protected:
  // Room for the tablet's frame.
  platform::BrowserClient::Options browserOptions() const override {
    platform::BrowserClient::Options options;
    options.width = 1200;
    options.height = 1200;
    return options;
  }

  void TearDown() override {
    DemoProcess::stopAdopting();
    BrowserTest::TearDown();
  }

  // Starts the demo and opens its page; the work folder from the log's
  // path it printed.
  void startDemo() {
    ASSERT_TRUE(demo_.start());
    ASSERT_TRUE(demo_.waitForText("Log in as")) << demo_.screen();
    appLog_ = demo_.firstMatch(R"(The application's log: (\S+))");
    ASSERT_FALSE(appLog_.empty()) << "no log file named:\n" << demo_.screen();
    work_ = std::filesystem::path(appLog_).parent_path();
    pageUrl_ = demo_.firstMatch(R"((http://127\.0\.0\.1:\d+/\?t=\S+))");
    ASSERT_FALSE(pageUrl_.empty()) << demo_.screen();
    ASSERT_TRUE(browser().navigate(pageUrl_)) << browser().lastFailure();
  }

  // Types the account (unless the field keeps it) and the password, and
  // touches Login.
  // The login screen shows either the kept account or the empty field's
  // placeholder; looking for the account alone waited out the whole
  // patience whenever it was not kept.
  bool logIn() {
    std::vector<std::string> shown;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (shown.empty() && std::chrono::steady_clock::now() < deadline) {
      if (const auto texts = person_.textsShown({kAccount, kAccountField})) shown = *texts;
      if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (shown.empty()) return false;
    const bool accountKept = std::find(shown.begin(), shown.end(), kAccount) != shown.end();
    return (accountKept || typeInto(kAccountField, kAccount)) && typeInto("Password", kPassword) &&
           person_.clickName("Login", "button");
  }
  bool typeInto(const std::string& shown, const std::string& text) {
    const std::string keysIn = "(a => !!a && a.classList.contains('keys') && a.parentElement.textContent.includes(" +
                               Json::valueToQuotedString(shown.c_str()) + "))(document.activeElement)";
    return person_.clickText(shown) && browser().waitUntil(keysIn, kPatience) && person_.type(text);
  }
  // On the phone: the settings, Logout, and Yes.
  bool logOut() {
    return person_.clickName("settings", "button") && person_.clickName("Logout", "button") &&
           person_.clickText("Yes");
  }
  // Touches a device's row once the device list has settled: every
  // storage device that comes up printed its URL and its row offers it (a
  // chevron shows at the right of its name). The list reloads as each
  // device comes up, and a reload lets go of a row under the finger.
  bool openDevice(const std::string& name) {
    std::set<int> up{kForwarded, kOffice, kFriends};
    if (geteuid() == 0) up.insert(kIceOnly);
    if (!waitForUrls(up, 0)) return false;
    std::string names;  // a page array
    std::smatch m;
    for (const std::string& line : demo_.lines())
      if (std::regex_search(line, m, kDeviceName))
        names += (names.empty() ? "[" : ",") + Json::valueToQuotedString(m[1].str().c_str());
    names += names.empty() ? "[]" : "]";
    const std::string offered =
        "(() => { const marks = Array.from(document.querySelectorAll('[data-screen] [aria-label=\"More\"]'))"
        ".filter((m) => m.checkVisibility()).map((m) => m.getBoundingClientRect());"
        " const offers = (name) => { const w = document.createTreeWalker(document.querySelector('[data-screen]'),"
        " NodeFilter.SHOW_TEXT); while (w.nextNode()) { if (w.currentNode.data.trim() !== name) continue;"
        " const range = document.createRange(); range.selectNodeContents(w.currentNode);"
        " const t = range.getBoundingClientRect(); const middle = (t.top + t.bottom) / 2;"
        " if (marks.some((b) => b.top <= middle && middle <= b.bottom && b.left >= t.right)) return true; }"
        " return false; };"
        " return " + names + ".every(offers); })()";
    return browser().waitUntil(offered, kPatience) && person_.clickText(name);
  }
  // Touches a folder's row and waits until the list it was in is gone (its
  // row `sibling` no longer shows): until then the toolbar is that list's,
  // and a button pressed there is let go over the new folder's.
  bool openFolder(const std::string& row, const std::string& sibling) {
    return person_.clickText(row) && testsupport::eventuallyWithin(kPatience, [&] {
             const auto shown = person_.textsShown({sibling});
             return shown && shown->empty();
           });
  }
  // The page's chrome button that launches the other kind of device, and
  // the demo's word that it is on the page.
  bool switchTo(const std::string& button, const std::string& kind) {
    const std::size_t before = demo_.lines().size();
    return person_.clickName(button, "button") &&
           demo_.waitForScreen(
               [&](const std::string&) {
                 const auto lines = demo_.lines();
                 for (std::size_t i = before; i < lines.size(); ++i)
                   if (lines[i].find("(" + kind + ") is on the page now") != std::string::npos) return true;
                 return false;
               },
               kPatience);
  }
  // Waits until each device of `ids` got a URL printed from line `from` on.
  bool waitForUrls(const std::set<int>& ids, std::size_t from) {
    return demo_.waitForScreen(
        [&](const std::string&) {
          const auto urls = deviceUrls(demo_.lines(), from);
          for (int id : ids)
            if (urls.count(id) == 0) return false;
          return true;
        },
        kPatience);
  }
  std::string failure() {
    return person_.lastFailure() + "; " + browser().lastFailure() + "\n" + demo_.screen() +
           "\nThe end of the application's log:\n" + logTail(40);
  }
  // The last `count` lines of the application's log.
  std::string logTail(std::size_t count) const {
    if (appLog_.empty()) return "";
    const std::string log = testsupport::readFile(appLog_);
    std::size_t from = log.size();
    for (std::size_t n = 0; from > 0 && n <= count; --from)
      if (log[from - 1] == '\n') ++n;
    return log.substr(from == 0 ? 0 : from + 1);
  }

  DemoProcess demo_;
  platform::PersonClient person_{browser(), std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)};
  std::string appLog_, work_, pageUrl_;
};

// The terminal up to the first device URL holds the demo's own lines only,
// the page's address once; the application's log went to its file. After a
// logout and a login the devices' new URLs are printed.
TEST_F(DemoPageTest, PrintsItsOwnLinesAndEachNewDeviceUrl) {
  startDemo();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(logIn()) << failure();
  ASSERT_TRUE(waitForUrls({kForwarded}, 0)) << failure();

  const std::vector<std::string> lines = demo_.lines();
  std::set<std::string> logged;
  {
    const std::string log = testsupport::readFile(appLog_);
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) logged.insert(line);
  }
  EXPECT_FALSE(logged.empty()) << "nothing in " << appLog_;
  std::size_t pageUrls = 0;
  for (const std::string& line : lines) {
    if (std::regex_search(line, kDeviceUrl)) break;
    EXPECT_EQ(logged.count(line), 0u) << "a line of the application's log on the terminal: " << line;
    pageUrls += line.find(pageUrl_) != std::string::npos;
  }
  EXPECT_EQ(pageUrls, 1u) << demo_.screen();

  const std::map<int, int> first = deviceUrls(lines);
  std::set<int> up;
  for (const auto& [id, port] : first) up.insert(id);
  const std::size_t mark = demo_.lines().size();
  ASSERT_TRUE(logOut()) << failure();
  ASSERT_TRUE(person_.findText("Password").has_value()) << failure();
  ASSERT_TRUE(logIn()) << failure();
  EXPECT_TRUE(waitForUrls(up, mark)) << "not every device printed again after the login:\n" << demo_.screen();
  // The README's curl lines work on the URL printed last: it lists the
  // device's disks.
  testsupport::TempDir scratch;
  const auto urls = deviceUrls(demo_.lines(), mark);
  ASSERT_EQ(urls.count(kForwarded), 1u) << demo_.screen();
  const int port = urls.at(kForwarded);
  std::string disks;
  EXPECT_EQ(testsupport::runCurl(scratch, {"http://127.0.0.1:" + std::to_string(port) + "/"}, &disks), 0) << disks;
  EXPECT_NE(disks.find("Disk1"), std::string::npos) << disks;
}

// The folder screen's camera button opens the demo's photo library, whose
// samples the person sees beside the page's file input.
TEST_F(DemoPageTest, TheCameraButtonOpensThePhotoLibrary) {
  startDemo();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(logIn()) << failure();
  ASSERT_TRUE(waitForUrls({kForwarded}, 0)) << failure();
  ASSERT_TRUE(openDevice("Living room storage")) << failure();
  ASSERT_TRUE(person_.clickText("Disk1")) << failure();
  ASSERT_TRUE(openFolder("Uploads", "Documents")) << failure();
  ASSERT_TRUE(person_.clickName("Camera", "button")) << failure();
  for (const char* sample : {"Harbour.jpg", "Balcony flowers.jpg", "Birthday.mp4"})
    EXPECT_TRUE(person_.findText(sample).has_value()) << failure();
  EXPECT_TRUE(browser().waitUntil("!!document.querySelector('input.picker')", kPatience)) << failure();
  // The library covers the folder screen: none of its bar shows through.
  const auto inSight = person_.textsInSight({"Uploads", "Edit", "Cancel"});
  ASSERT_TRUE(inSight.has_value()) << failure();
  EXPECT_EQ(*inSight, std::vector<std::string>{"Cancel"});
}

// How a demo run ends: by Ctrl-C in its terminal (SIGINT to its whole
// process group) after the page was used (logout, login, a switch to the
// tablet with a login there, and back with a login), or killed (SIGKILL to the demo alone) right after a login.
struct Ending {
  const char* name;
  int signal;
  bool wholeGroup;
  bool useThePage;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class DemoEndTest : public DemoPageTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(DemoEndTest, LeavesNoProcessNamespaceOrFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "the gateway reached only by ICE makes network namespaces, which need root";
  startDemo();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(logIn()) << failure();
  ASSERT_TRUE(waitForUrls({kForwarded, kIceOnly}, 0)) << failure();
  if (GetParam().useThePage) {
    const std::size_t mark = demo_.lines().size();
    ASSERT_TRUE(logOut()) << failure();
    ASSERT_TRUE(person_.findText("Password").has_value()) << failure();
    ASSERT_TRUE(logIn()) << failure();
    ASSERT_TRUE(waitForUrls({kForwarded, kIceOnly}, mark)) << failure();
    // The tablet's application runs its own client: its devices' URLs are
    // printed once it is logged in.
    ASSERT_TRUE(switchTo("Tablet", "iPad")) << failure();
    const std::size_t onTablet = demo_.lines().size();
    ASSERT_TRUE(logIn()) << failure();
    EXPECT_TRUE(waitForUrls({kForwarded}, onTablet)) << failure();
    ASSERT_TRUE(switchTo("Phone", "iPhone")) << failure();
    // Logged in at the end, so a session of the ICE gateway runs.
    const std::size_t onPhone = demo_.lines().size();
    ASSERT_TRUE(logIn()) << failure();
    ASSERT_TRUE(waitForUrls({kForwarded, kIceOnly}, onPhone)) << failure();
  }
  const std::set<pid_t> started = demotest::descendantsOf(demo_.pid());
  EXPECT_GE(started.size(), 2u) << "the launcher and its programs";
  EXPECT_FALSE(demotest::gatewayNamespacesOf(started).empty()) << "no namespace of the ICE gateway to watch";
  ASSERT_TRUE(std::filesystem::exists(work_)) << work_;

  const int status = demo_.end(GetParam().signal, GetParam().wholeGroup);
  if (GetParam().signal == SIGINT) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << demo_.screen();
  }
  const bool ended = testsupport::eventually([&] { return demotest::allEnded(started); });
  const std::string left = demotest::killLeft(started);
  EXPECT_TRUE(ended) << started.size() << " programs; left after the demo:" << left;
  std::string namespaces;
  for (const std::string& name : demotest::gatewayNamespacesOf(started)) namespaces += " " + name;
  EXPECT_TRUE(namespaces.empty()) << "left after the demo:" << namespaces;
  EXPECT_TRUE(testsupport::eventually([&] { return !std::filesystem::exists(work_); }))
      << work_ << " left\n" << demo_.screen();
  // Whatever the demo left is not left to the next test.
  testsupport::eventually([&] { return demotest::allEnded(started); });
  for (const std::string& name : demotest::gatewayNamespacesOf(started))
    std::system(("ip netns delete " + name).c_str());
  std::filesystem::remove_all(work_);
}

INSTANTIATE_TEST_SUITE_P(Endings, DemoEndTest,
                         ::testing::Values(Ending{"CtrlCAfterUse", SIGINT, true, true},
                                           Ending{"KilledAfterLogin", SIGKILL, false, false}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

}  // namespace
