#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "support/browser_fixture.h"
#include "support/nginx_server.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using testsupport::BrowserTest;
using Phase = BrowserClient::TouchPhase;

// The page records what reaches its handlers, so tests read it back.
const char kProbePage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<style>
  html, body { margin: 0; height: 100%; }
  #pad { position: absolute; left: 0; top: 0; width: 300px; height: 300px;
         background: #dde; touch-action: none; }
  #button { position: absolute; left: 20px; top: 320px; width: 100px; height: 40px; }
  #field { position: absolute; left: 20px; top: 380px; width: 200px; }
  #far { position: absolute; left: 600px; top: 450px; width: 40px; height: 40px;
         background: #c00; touch-action: none; }
</style></head>
<body>
<div id="pad"></div><button id="button">press</button><input id="field">
<div id="far"></div><p id="greeting">Grüße, 世界</p>
<script>
  window.touchLog = [];
  window.clicks = 0;
  window.inputEvents = 0;
  const fingers = list => Array.from(list, t => [Math.round(t.clientX), Math.round(t.clientY)]);
  for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel']) {
    document.addEventListener(type, e => {
      touchLog.push({type: e.type, target: e.target.id, touches: fingers(e.touches),
                     changed: e.changedTouches.length});
      e.preventDefault();
    }, {passive: false});
  }
  const button = document.getElementById('button');
  button.addEventListener('click', () => { clicks++; button.textContent = 'pressed ' + clicks; });
  document.getElementById('field').addEventListener('input', () => inputEvents++);
</script>
</body></html>
)";

struct Frame {
  const char* name;
  int width;
  int height;
};

void PrintTo(const Frame& frame, std::ostream* out) { *out << frame.name; }

const Frame kPhone{"phone", 320, 480};
const Frame kTablet{"tablet", 768, 1024};

class BrowserClientTest : public BrowserTest, public ::testing::WithParamInterface<Frame> {
 protected:
  BrowserClient::Options browserOptions() const override {
    BrowserClient::Options options;
    options.width = frame().width;
    options.height = frame().height;
    return options;
  }
  virtual Frame frame() const { return GetParam(); }

  void SetUp() override {
    BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nginx_.writeFile("probe.html", kProbePage);
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
    ASSERT_TRUE(browser().navigate(nginx_.httpUrl("/probe.html"))) << browser().lastFailure();
  }

  Json::Value eval(const std::string& expression) {
    auto value = browser().evaluate(expression);
    EXPECT_TRUE(value) << browser().lastFailure();
    return value ? *value : Json::Value();
  }

  // Centre of an element of the page, in viewport coordinates.
  std::pair<double, double> centreOf(const std::string& id) {
    Json::Value box = eval("(() => { const r = document.getElementById('" + id +
                           "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    return {box[0].asDouble(), box[1].asDouble()};
  }

  testsupport::NginxServer nginx_;
};

// Reads a PNG's width and height from its header.
bool pngSize(const std::string& png, int* width, int* height) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

TEST_P(BrowserClientTest, PageHasTheFrameAndItsDomReadsBack) {
  EXPECT_EQ(frame().width, eval("window.innerWidth").asInt());
  EXPECT_EQ(frame().height, eval("window.innerHeight").asInt());
  EXPECT_EQ("probe", eval("document.title").asString());
  EXPECT_EQ("Grüße, 世界", eval("document.getElementById('greeting').textContent").asString());
  Json::Value ids = eval("Array.from(document.body.children, e => e.id)");
  ASSERT_EQ(6u, ids.size());
  EXPECT_EQ("pad", ids[0].asString());
  EXPECT_EQ("far", ids[3].asString());
  // A promise is awaited; a throwing expression is a failure with the reason.
  EXPECT_EQ(42, eval("new Promise(r => setTimeout(() => r(42), 20))").asInt());
  EXPECT_FALSE(browser().evaluate("no_such_name.x"));
  EXPECT_NE(std::string::npos, browser().lastFailure().find("no_such_name")) << browser().lastFailure();

  keepScreenshot();
  auto png = FileManager::readFile(screenshotPath());
  ASSERT_TRUE(png);
  int width = 0, height = 0;
  ASSERT_TRUE(pngSize(*png, &width, &height));
  EXPECT_EQ(frame().width, width);
  EXPECT_EQ(frame().height, height);
}

TEST_P(BrowserClientTest, MouseClicksWhereItPointsAndTextLandsInTheFocusedField) {
  struct Case {
    const char* target;  // element whose centre is clicked
    int clicksAfter;
  };
  const Case cases[] = {{"pad", 0}, {"button", 1}, {"button", 2}, {"field", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto [x, y] = centreOf(c.target);
    ASSERT_TRUE(browser().click(x, y)) << browser().lastFailure();
    EXPECT_EQ(c.clicksAfter, eval("clicks").asInt());
  }
  EXPECT_EQ("pressed 2", eval("document.getElementById('button').textContent").asString());
  ASSERT_EQ("field", eval("document.activeElement.id").asString());
  ASSERT_TRUE(browser().insertText("héllo ")) << browser().lastFailure();
  ASSERT_TRUE(browser().insertText("世界")) << browser().lastFailure();
  EXPECT_EQ("héllo 世界", eval("document.getElementById('field').value").asString());
  EXPECT_EQ(2, eval("inputEvents").asInt());
}

// A person resizing the window clicks on the page laid out anew: the page's
// resize handlers have run by the time resize returns, each time.
TEST_P(BrowserClientTest, AResizeReturnsOnceThePageHeardOfTheNewSize) {
  eval("window.heard = ''; addEventListener('resize', () => { heard = innerWidth + 'x' + innerHeight; }); true");
  const std::pair<int, int> sizes[] = {{1000, 617}, {560, 300}, {700, 520}, {701, 520}, {frame().width, frame().height}};
  for (const auto& [width, height] : sizes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    ASSERT_TRUE(browser().resize(width, height, std::chrono::seconds(30))) << browser().lastFailure();
    EXPECT_EQ(size, eval("heard").asString());
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, BrowserClientTest, ::testing::Values(kPhone, kTablet),
                         [](const auto& info) { return std::string(info.param.name); });

// Touch needs the tablet frame: the far target lies outside the browser's
// default viewport.
class BrowserTouchTest : public BrowserClientTest {
 protected:
  Frame frame() const override { return kTablet; }
};

TEST_F(BrowserTouchTest, TwoFingerSequenceReachesThePageTouchHandlers) {
  // Each step lists every finger on the screen; the end lifts them all.
  const std::vector<std::pair<Phase, std::vector<BrowserClient::TouchPoint>>> steps = {
      {Phase::kStart, {{0, 100, 120}}},
      {Phase::kStart, {{0, 100, 120}, {1, 620, 470}}},
      {Phase::kMove, {{0, 80, 100}, {1, 640, 490}}},
      {Phase::kEnd, {}},
  };
  struct Seen {
    const char* type;
    const char* target;
    std::vector<std::vector<int>> touches;  // fingers down, in order
    int changed;
  };
  // A change of fingers on two targets reaches each target once. The
  // browser hands one move to its targets in no set order: moves are
  // compared by target name.
  const Seen expected[] = {
      {"touchstart", "pad", {{100, 120}}, 1},
      {"touchstart", "far", {{100, 120}, {620, 470}}, 1},
      {"touchmove", "far", {{80, 100}, {640, 490}}, 2},
      {"touchmove", "pad", {{80, 100}, {640, 490}}, 2},
      {"touchend", "pad", {{640, 490}}, 1},
      {"touchend", "far", {}, 1},
  };
  for (const auto& [phase, points] : steps) {
    ASSERT_TRUE(browser().touch(phase, points)) << browser().lastFailure();
  }

  Json::Value log = eval(
      "(() => { const moves = touchLog.filter(e => e.type === 'touchmove')"
      ".sort((a, b) => a.target < b.target ? -1 : a.target > b.target ? 1 : 0); let m = 0;"
      " return touchLog.map(e => e.type === 'touchmove' ? moves[m++] : e); })()");
  ASSERT_EQ(std::size(expected), log.size()) << log.toStyledString();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("touch event " + std::to_string(i));
    const Seen& e = expected[i];
    const Json::Value& seen = log[static_cast<int>(i)];
    EXPECT_EQ(e.type, seen["type"].asString());
    EXPECT_EQ(e.target, seen["target"].asString());
    EXPECT_EQ(e.changed, seen["changed"].asInt());
    ASSERT_EQ(e.touches.size(), seen["touches"].size());
    for (std::size_t f = 0; f < e.touches.size(); ++f) {
      EXPECT_EQ(e.touches[f][0], seen["touches"][static_cast<int>(f)][0].asInt());
      EXPECT_EQ(e.touches[f][1], seen["touches"][static_cast<int>(f)][1].asInt());
    }
  }
  // Lifting is for every finger at once.
  EXPECT_FALSE(browser().touch(Phase::kEnd, {{0, 1, 1}}));
}

// A browser that stops answering, or dies, costs a bounded wait and leaves
// no process behind.
// They kill the browser: it is their own, not the shared one.
class BrowserFailureTest : public BrowserTest, public ::testing::WithParamInterface<int> {
 protected:
  bool sharedBrowser() const override { return false; }
};

TEST_P(BrowserFailureTest, CallsFailAndCloseEndsTheWholeGroupWithinTheBound) {
  const int signal = GetParam();
  ASSERT_TRUE(browser().navigate("about:blank")) << browser().lastFailure();
  keepScreenshot();
  const milliseconds bound(5000);
  browser().setTimeouts(bound, bound);
  ASSERT_EQ(0, kill(browserPid(), signal));

  EXPECT_FALSE(browser().evaluate("1 + 1"));
  const std::string expected = signal == SIGSTOP ? "no answer to Runtime.evaluate" : "closed its end";
  EXPECT_NE(std::string::npos, browser().lastFailure().find(expected)) << browser().lastFailure();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(browser().close()) << "a browser that cannot answer did not close on request";
  const auto took = std::chrono::steady_clock::now() - started;
  // The close bound, then the kill (the group goes at once on SIGKILL).
  EXPECT_LT(took, bound + std::chrono::seconds(5));
  EXPECT_TRUE(BrowserTest::processesGone(browserPid()));
  EXPECT_FALSE(browser().running());
}

// A page whose renderer crashed fails every later step at once (it would
// never answer), and says why.
TEST_F(BrowserTest, AStepOnACrashedPageNamesTheCrash) {
  ASSERT_TRUE(browser().navigate("about:blank")) << browser().lastFailure();
  keepScreenshot();
  const uint64_t since = browser().eventCount();
  browser().call("Page.crash");
  ASSERT_TRUE(browser().waitForEvent("Inspector.targetCrashed", since, milliseconds(30000)))
      << browser().lastFailure();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(browser().evaluate("1 + 1"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_NE(std::string::npos, browser().lastFailure().find("renderer crashed")) << browser().lastFailure();
}

// Tests of one program take turns on the shared browser: each is a browser
// context of its own, so what one page keeps (cookies, storage) no other
// page sees, before or after, and each page has its own viewport.
class SharedBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nginx_.writeFile("keep.html", "<!doctype html><title>keep</title><p>keep</p>");
    ASSERT_TRUE(nginx_.start()) << nginx_.log();
  }

  // Starts `client` on the shared browser with this viewport and opens the
  // page there.
  void open(BrowserClient& client, int width, int height) {
    BrowserClient::Options options;
    options.shared = true;
    options.width = width;
    options.height = height;
    ASSERT_TRUE(client.start(options)) << client.lastFailure();
    ASSERT_TRUE(client.navigate(nginx_.httpUrl("/keep.html"))) << client.lastFailure();
  }

  // What the page's origin keeps for it: its cookies and stored value.
  static std::string kept(BrowserClient& client) {
    auto value = client.evaluate("document.cookie + '|' + localStorage.getItem('k')");
    EXPECT_TRUE(value) << client.lastFailure();
    return value ? value->asString() : "?";
  }
  static void keep(BrowserClient& client, const std::string& value) {
    ASSERT_TRUE(client.evaluate("document.cookie = 'k=" + value + "; max-age=3600'; localStorage.setItem('k', '" +
                                value + "'); true"))
        << client.lastFailure();
  }

  testsupport::NginxServer nginx_;
};

TEST_F(SharedBrowserTest, PagesOneAfterAnotherAndSideBySideSeeNoneOfEachOthersStorage) {
  ASSERT_TRUE(browser().shared());
  ASSERT_TRUE(browser().navigate(nginx_.httpUrl("/keep.html"))) << browser().lastFailure();
  keep(browser(), "first");
  EXPECT_EQ("k=first|first", kept(browser()));
  keepScreenshot();

  BrowserClient before;
  open(before, kPhone.width, kPhone.height);
  keep(before, "before");
  EXPECT_EQ("k=before|before", kept(before));
  EXPECT_EQ(browser().pid(), before.pid()) << "not the shared browser";
  const std::string closedContext = before.browserContextId();
  EXPECT_NE(browser().browserContextId(), closedContext);
  EXPECT_TRUE(before.close()) << before.lastFailure();
  EXPECT_FALSE(before.running());
  EXPECT_EQ(std::optional<bool>(false), BrowserClient::sharedBrowserHolds(closedContext));

  BrowserClient after;
  open(after, kTablet.width, kTablet.height);
  EXPECT_EQ(browser().pid(), after.pid()) << "not the shared browser";
  EXPECT_EQ("|null", kept(after));
  // Each page keeps its own viewport.
  EXPECT_EQ(kTablet.width, after.evaluate("innerWidth")->asInt());
  EXPECT_EQ(BrowserClient::Options().width, browser().evaluate("innerWidth")->asInt());
  keep(after, "after");
  EXPECT_EQ("k=after|after", kept(after));
  EXPECT_EQ("k=first|first", kept(browser()));
  EXPECT_EQ(std::optional<bool>(true), BrowserClient::sharedBrowserHolds(after.browserContextId()));
}

TEST_F(SharedBrowserTest, ADeadSharedBrowserIsReplacedByTheNextAndEndsWithTheProgram) {
  ASSERT_TRUE(browser().navigate(nginx_.httpUrl("/keep.html"))) << browser().lastFailure();
  keepScreenshot();
  const pid_t dead = browser().pid();
  ASSERT_EQ(0, kill(dead, SIGKILL));
  EXPECT_FALSE(browser().evaluate("1 + 1"));
  EXPECT_NE(std::string::npos, browser().lastFailure().find("closed its end")) << browser().lastFailure();

  BrowserClient next;
  open(next, kPhone.width, kPhone.height);
  EXPECT_NE(dead, next.pid());
  EXPECT_TRUE(BrowserTest::processesGone(dead)) << "the dead browser's group is left";
  EXPECT_EQ("|null", kept(next));
  EXPECT_TRUE(next.close()) << next.lastFailure();
  EXPECT_FALSE(next.running());

  // What the program's end does to the shared browser.
  const pid_t replacement = next.pid();
  EXPECT_TRUE(HeadlessBrowser::closeShared(nullptr, std::chrono::seconds(10)));
  EXPECT_TRUE(BrowserTest::processesGone(replacement));
  EXPECT_TRUE(HeadlessBrowser::sharedRunning().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, BrowserFailureTest, ::testing::Values(SIGSTOP, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace platform
