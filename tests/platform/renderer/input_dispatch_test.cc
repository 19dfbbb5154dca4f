/*
 * Feeds InputDispatch the JSON batches a page would send and checks what the app on the other side
 * notices. World joins one app, window, screen and virtual clock, and the delegates and buttons in
 * it append short lines to one shared Log, so most tests come down to comparing that log with an
 * expected list. The first two tests also run the same gesture through UiDriver in a World of its
 * own and require equal results. The others cover wheel scrolling, batch numbering and malformed
 * input, the mapping of page time, chrome, device and media events, window switching and image
 * picking. Time moves only when a test advances the clock, after which the loop has to be run for
 * due work to happen.
 */
#include "platform/renderer/InputDispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/renderer/input_field_log.h"
#include "platform/ui/picture.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace platform::renderer {
namespace {

using Log = std::vector<std::string>;

// Turns application callbacks into log lines. It holds the log by reference, so the log must
// outlive the application that owns this delegate.
struct AppDelegate : ApplicationDelegate {
  explicit AppDelegate(Log& log) : log(log) {}
  void willResignActive() override { log.push_back("resign"); }
  void didEnterBackground() override { log.push_back("background"); }
  void willEnterForeground() override { log.push_back("foreground"); }
  void didBecomeActive() override { log.push_back("active"); }
  void willTerminate() override { log.push_back("terminate"); }
  bool openUrl(const std::string& url, const std::string&) override {
    log.push_back("open " + url);
    return true;
  }
  void didFailToOpenFile(const FileRefusal& refusal) override {
    // The limit is written only for a file that was too large; other refusals log the bare word,
    // which lets a test tell the two apart.
    log.push_back(refusal.tooLarge ? "refused over " + std::to_string(refusal.limit) : "refused");
  }
  void didReceiveRemoteNotification(const UserInfo& payload) override {
    std::string line = "push";
    // Values are joined as text, so a number in the page's payload such as 3 is expected to arrive
    // here as "3".
    for (const auto& [key, value] : payload) line += " " + key + "=" + value;
    log.push_back(line);
  }
  Log& log;
};

struct LinkDelegate : WebViewDelegate {
  explicit LinkDelegate(Log& log) : log(log) {}
  // Links are noted and refused; the page's own load goes through.
  bool shouldStartLoad(WebView&, const Url& url, WebNavigationType type) override {
    if (type != WebNavigationType::LinkClicked) return true;
    // The full address is logged, so a relative link shows whether it was resolved against the
    // page's base.
    log.push_back("should-start " + url.text());
    return false;
  }
  Log& log;
};

// The screen under test: two buttons, one of them under another view, a text field, a scroll view
// and a web view, stacked without overlap except for the covered button. Rotation callbacks are
// logged as well. The subviews are null until viewDidLoad() has run.
class Screen : public ViewController {
 public:
  explicit Screen(Log& log) : log_(log) {}
  void viewDidLoad() override {
    button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(20, 20, 120, 40));
    button->addAction(ControlEventTouchUpInside, [this] { log_.push_back("button"); });
    view()->addSubview(button);
    covered = std::make_shared<Button>(ButtonType::RoundedRect, Rect(160, 20, 120, 40));
    covered->addAction(ControlEventTouchUpInside, [this] { log_.push_back("covered button"); });
    view()->addSubview(covered);
    // Added after the covered button and so in front of it: it spans x 150 to 310 and y 10 to 70,
    // around the button's 160 to 280 and 20 to 60. It starts right of the first button, which ends
    // at x 140 and stays reachable.
    view()->addSubview(std::make_shared<View>(Rect(150, 10, 160, 60)));
    field = std::make_shared<TextField>(Rect(20, 80, 280, 31));
    view()->addSubview(field);
    scroll = std::make_shared<ScrollView>(Rect(20, 130, 280, 150));
    // 2000 points of content in a height of 150 leave 1850 to scroll, more than any test here
    // uses.
    scroll->setContentSize(Size{280, 2000});
    view()->addSubview(scroll);
    web = std::make_shared<WebView>(Rect(20, 300, 280, 100));
    view()->addSubview(web);
  }
  // Accepts any orientation, so that the rotation tests are not turned down by the screen itself.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double) override {
    log_.push_back(std::string("will-rotate ") + toString(o));
  }
  void willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double) override {
    // The size is read at the moment of the call, so the log also shows that the view already has
    // its turned bounds, 480 by 320, when the animation step is announced.
    log_.push_back(std::string("will-animate ") + toString(o) + " " + toString(view()->bounds().size));
  }
  void didRotateFromInterfaceOrientation(InterfaceOrientation o) override {
    log_.push_back(std::string("did-rotate from ") + toString(o));
  }

  std::shared_ptr<Button> button;
  std::shared_ptr<Button> covered;
  std::shared_ptr<TextField> field;
  std::shared_ptr<ScrollView> scroll;
  std::shared_ptr<WebView> web;

 private:
  Log& log_;
};

// One app on one screen, driven either by the driver or by page batches.
struct World {
  // The order matters: installing the screen as root loads its view, and only then do the field
  // and web view exist to be given delegates. The loop is run and the layout done before any test
  // asks for a view's centre.
  World() {
    app->launch();
    RootViewController::set(window, screen);
    screen->field->setDelegate(fieldDelegate);
    screen->web->setDelegate(linkDelegate);
    screen->web->loadHtml("<p><a href=\"next.html\">Next</a></p>", Url::parse("http://127.0.0.1/docs/"));
    loop->runPending();
    window->layoutIfNeeded();
    // Drops whatever launching and loading logged, so that a test's log holds only what its own
    // input caused.
    log.clear();
  }
  // The centre of a view in window points.
  Point centre(const View& view) const {
    // Starts from the view's own bounds rather than its frame, so the result holds for a nested,
    // scrolled or turned view too.
    return view.convertPointTo(Point{view.bounds().midX(), view.bounds().midY()}, nullptr);
  }
  // Builds one touch event as JSON, without the batch around it. Several can be joined with commas
  // and handed to send() as a single batch.
  std::string touch(const std::string& phase, std::vector<std::pair<int, Point>> fingers) {
    std::string out = "{\"type\":\"touch\",\"phase\":\"" + phase + "\",\"touches\":[";
    const char* separator = "";
    for (const auto& [id, p] : fingers) {
      out += separator + std::string("{\"id\":") + std::to_string(id) + ",\"x\":" + std::to_string(p.x) +
             ",\"y\":" + std::to_string(p.y) + "}";
      separator = ",";
    }
    // Page time runs in step with the virtual clock: at 0.03 s the event is stamped pageMs + 30.
    // Touches sent after an advance therefore carry the same spacing the app's clock saw.
    return out + "],\"t\":" + std::to_string(pageMs + clock->now() * 1000) + "}";
  }
  // Applies a batch of events with the next sequence number.
  bool send(const std::string& events) {
    // The number is raised before use, so the first batch is 1001 and each later one is higher; a
    // repeated number would be dropped.
    const bool applied = dispatch.apply("{\"seq\":" + std::to_string(++seq) + ",\"events\":[" + events + "]}");
    loop->runPending();
    return applied;
  }

  // Members are built in the order declared and destroyed in reverse. The log comes first because
  // the delegates and the screen refer to it, the clock precedes the loop, and the window and
  // touch input precede the driver and dispatch that take them.
  Log log;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop = MainLoop::create(clock);
  std::shared_ptr<Application> app = Application::create(std::make_shared<AppDelegate>(log), NotificationCenter::create());
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<Screen> screen = std::make_shared<Screen>(log);
  std::shared_ptr<FieldLog> fieldDelegate = std::make_shared<FieldLog>(log);
  std::shared_ptr<LinkDelegate> linkDelegate = std::make_shared<LinkDelegate>(log);
  std::shared_ptr<TouchInput> input = std::make_shared<TouchInput>(window);
  UiDriver driver{window, input};
  // Uploaded file names are looked up under this folder, and 4096 is the limit a refusal for size
  // reports back to the app.
  InputDispatch dispatch{window, input, "/tmp/uploads", 4096};
  double pageMs = 1.7e12;  // the page's wall clock
  uint64_t seq = 1000;
};

std::string id(const View& view) { return std::to_string(view.id()); }

// Each row gives one gesture twice, as driver calls and as page batches, with the log both must
// leave.
TEST(InputDispatchTest, PageInputDoesWhatTheDriverDoes) {
  struct Case {
    const char* name;
    std::function<void(World&)> driver;
    std::function<void(World&)> page;
    Log expected;
  };
  const Case cases[] = {
      {"tap on a button", [](World& w) { w.driver.tap(w.screen->button); },
       [](World& w) {
         const Point p = w.centre(*w.screen->button);
         w.send(w.touch("began", {{1, p}}));
         w.send(w.touch("ended", {{1, p}}));
       },
       {"button"}},
      {"tap on a covered button", [](World& w) { w.driver.tapAt(w.centre(*w.screen->covered)); },
       [](World& w) {
         const Point p = w.centre(*w.screen->covered);
         // Both phases travel in one batch here, while the plain button tap sends two. The empty
         // expected log means the view in front took the touch.
         w.send(w.touch("began", {{1, p}}) + "," + w.touch("ended", {{1, p}}));
       },
       {}},
      {"typing and return",
       [](World& w) {
         w.driver.tap(w.screen->field);
         w.driver.type("ab");
         w.driver.typeReturn();
       },
       [](World& w) {
         const Point p = w.centre(*w.screen->field);
         // The tap has to come first: it starts editing, which logs should-begin and did-begin,
         // before text is sent to the field. The finger's id is arbitrary but must be the same in
         // both phases.
         w.send(w.touch("began", {{3, p}}) + "," + w.touch("ended", {{3, p}}));
         // The two letters go as one insert and are expected as one change, just as the driver's
         // type("ab") reports them.
         w.send("{\"type\":\"text\",\"view\":" + id(*w.screen->field) + ",\"edit\":{\"insert\":\"ab\"}}");
         w.send("{\"type\":\"key\",\"view\":" + id(*w.screen->field) + ",\"key\":\"Return\"}");
       },
       {"should-begin", "did-begin", "change 0+0 'ab'", "should-return", "should-end", "did-end 'ab'"}},
      {"rotation", [](World& w) { w.driver.rotate(InterfaceOrientation::LandscapeLeft); },
       [](World& w) {
         w.send(R"({"type":"chrome","action":"rotate","orientation":3})");
         // The page only starts the turn. The test lets its duration pass on the virtual clock and
         // then runs the loop, so that the closing did-rotate can be logged.
         w.clock->advance(InputDispatch::kRotationSeconds);
         w.loop->runPending();
       },
       {"will-rotate landscapeLeft", "will-animate landscapeLeft {480, 320}", "did-rotate from portrait"}},
      {"home and reopen",
       [](World& w) {
         w.driver.home();
         w.driver.reopen();
       },
       [](World& w) {
         w.send(R"({"type":"chrome","action":"home"})");
         w.send(R"({"type":"chrome","action":"reopen"})");
       },
       {"resign", "background", "foreground", "active"}},
      {"link click", [](World& w) { w.driver.clickLink(w.screen->web, "Next"); },
       [](World& w) {
         // The page sends the address as written in the link. The delegate logs it and refuses, so
         // no navigation follows.
         w.send("{\"type\":\"link\",\"view\":" + id(*w.screen->web) + ",\"url\":\"next.html\"}");
       },
       {"should-start http://127.0.0.1/docs/next.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log byDriver;
    {
      // Scoped so that the driver's World is gone before the page's is built; only the copied log
      // survives.
      World w;
      c.driver(w);
      byDriver = w.log;
    }
    World w;
    c.page(w);
    EXPECT_EQ(w.log, c.expected);
    // The check against the table catches both paths being wrong in the same way; this one shows
    // directly where they differ.
    EXPECT_EQ(w.log, byDriver);
  }
}

// Compares scroll offsets right after the finger lifts. The page's moves must match the driver's
// in distance, duration and number of steps for the offsets to agree exactly.
TEST(InputDispatchTest, OneFingerDragScrollsAsTheDriversDoes) {
  Point byDriver;
  {
    World w;
    w.driver.drag(w.screen->scroll, Point{0, -120}, 0.3, 10);
    byDriver = w.screen->scroll->contentOffset();
  }
  World w;
  const Point from = w.centre(*w.screen->scroll);
  w.send(w.touch("began", {{7, from}}));
  // Ten steps of 12 points and 0.03 s make the 120 points in 0.3 s that the driver was asked for.
  // The clock moves before each send, so each touch is stamped with its new time.
  for (int i = 1; i <= 10; ++i) {
    w.clock->advance(0.03);
    w.loop->runPending();
    w.send(w.touch("moved", {{7, Point{from.x, from.y - 12.0 * i}}}));
  }
  w.send(w.touch("ended", {{7, Point{from.x, from.y - 120}}}));
  // Without this, two views that never moved would pass the comparison below.
  EXPECT_GT(byDriver.y, 0);
  EXPECT_DOUBLE_EQ(w.screen->scroll->contentOffset().y, byDriver.y);
}

// Builds one wheel event: the pointer's place in window points and the distance to scroll, where a
// positive dy increases the offset.
std::string wheel(Point at, double dx, double dy) {
  return "{\"type\":\"wheel\",\"x\":" + std::to_string(at.x) + ",\"y\":" + std::to_string(at.y) +
         ",\"dx\":" + std::to_string(dx) + ",\"dy\":" + std::to_string(dy) + "}";
}

// The wheel goes to the innermost scroll view under the pointer that can
// still move that way, in its own coordinates however the screen is turned.
TEST(InputDispatchTest, AWheelScrollsTheScrollViewUnderThePointer) {
  World w;
  // 300 points of content in a height of 100 give the inner view a largest offset of 200, which
  // the rows below run into.
  auto inner = std::make_shared<ScrollView>(Rect(20, 40, 240, 100));
  inner->setContentSize(Size{240, 300});
  w.screen->scroll->addSubview(inner);
  w.window->layoutIfNeeded();
  const Point onInner = w.centre(*inner);
  // Beside the inner view, on the outer one's content.
  const Point onOuter{w.screen->scroll->frame().origin.x + 10, w.centre(*w.screen->scroll).y};
  // Offsets expected after the row. The rows share one World and build on each other, so their
  // order cannot be changed freely.
  struct Case {
    const char* name;
    std::string events;
    double inner;
    double outer;
  };
  // The inner view goes to 150, then 100 more stops at 200, and the 50 left over are not passed
  // on. Only the next wheel, with the inner view already at its end, moves the outer one, to 100.
  // Then -60 gives 40, the button changes nothing, and 10 + 15 in one batch give 65.
  const Case cases[] = {
      {"over the inner view", wheel(onInner, 0, 150), 150, 0},
      {"the inner view reaches its end", wheel(onInner, 0, 100), 200, 0},
      {"the inner view at its end: the outer one moves", wheel(onInner, 0, 100), 200, 100},
      {"over the outer view only", wheel(onOuter, 0, -60), 200, 40},
      {"over the button: nothing scrolls", wheel(w.centre(*w.screen->button), 0, 80), 200, 40},
      {"a batch of wheel steps adds up", wheel(onOuter, 0, 10) + "," + wheel(onOuter, 0, 15), 200, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(w.send(c.events));
    // Both offsets are checked after each row, so movement that went to the wrong view, or to
    // both, is caught.
    EXPECT_EQ(inner->contentOffset().y, c.inner);
    EXPECT_EQ(w.screen->scroll->contentOffset().y, c.outer);
  }
  // Turned to landscape the screen's axes are the window's turned: the
  // wheel's move along the screen's height is the window's width.
  w.send(R"({"type":"chrome","action":"rotate","orientation":3})");
  // Goes slightly past the turn's duration, so that positions are read after it has ended.
  w.clock->advance(InputDispatch::kRotationSeconds + 0.1);
  w.loop->runPending();
  w.window->layoutIfNeeded();
  // Measured again because the turn moved the scroll view within the window.
  const Point at = w.centre(*w.screen->scroll);
  const Point inScroll = w.screen->scroll->convertPointFrom(at, nullptr);
  // A point 30 further down in the scroll view's own coordinates, taken back to the window. The
  // difference from the start is the wheel movement that means "30 down" on the turned screen.
  const Point down = w.screen->scroll->convertPointTo(Point{inScroll.x, inScroll.y + 30}, nullptr);
  ASSERT_TRUE(w.send(wheel(at, down.x - at.x, down.y - at.y)));
  // 65 from the rows above plus 30. The inner view is still at its end, so it cannot take the
  // movement. The tolerance allows for the conversions and for the six decimals std::to_string
  // writes.
  EXPECT_NEAR(w.screen->scroll->contentOffset().y, 95, 1e-6);
  // Guards the test itself: with unturned axes the movement would have no x part, and the check
  // above would prove nothing about rotation.
  EXPECT_NE(down.x - at.x, 0) << "the test's turn did not turn the axes";
}

// One World takes all the rows in turn, so they also show which batches use up a sequence number.
TEST(InputDispatchTest, RepeatedStaleAndMalformedBatchesAreDropped) {
  World w;
  const Point p = w.centre(*w.screen->button);
  // A complete JSON array. Rows that put bad events in front of the tap use tap.substr(1) to drop
  // its opening bracket and supply their own.
  const std::string tap = "[" + w.touch("began", {{1, p}}) + "," + w.touch("ended", {{1, p}}) + "]";
  struct Case {
    const char* name;
    std::string batch;
    bool applied;
    std::size_t taps;  // button presses so far
  };
  // After 5 is applied, 5 and 4 are dropped. The broken batch numbered 9 does not count, so 6 is
  // still accepted, and the too deeply nested 8 leaves that number free for the last row. Bad
  // events inside a well-formed batch are skipped one at a time: the batch still counts as
  // applied, and its tap adds a press.
  const Case cases[] = {
      {"first", "{\"seq\":5,\"events\":" + tap + "}", true, 1},
      {"repeat", "{\"seq\":5,\"events\":" + tap + "}", false, 1},
      {"stale", "{\"seq\":4,\"events\":" + tap + "}", false, 1},
      {"not json", "{\"seq\":9,\"events\":[", false, 1},
      {"no seq", "{\"events\":" + tap + "}", false, 1},
      {"next", "{\"seq\":6,\"events\":" + tap + "}", true, 2},
      {"unknown and malformed events skipped",
       "{\"seq\":7,\"events\":[{\"type\":\"warp\"},{\"type\":\"touch\",\"phase\":\"began\"},7," + tap.substr(1) + "}",
       true, 3},
      {"negative seq", "{\"seq\":-8,\"events\":" + tap + "}", false, 3},
      {"fractional seq", "{\"seq\":8.5,\"events\":" + tap + "}", false, 3},
      {"seq past 64 bits", "{\"seq\":1e30,\"events\":" + tap + "}", false, 3},
      {"nested past the bound", "{\"seq\":8,\"events\":" + std::string(100000, '[') + "}", false, 3},
      // Fields of the wrong JSON type, each of which a conversion would
      // throw on; the tap after them still applies.
      {"ill-typed fields skipped",
       "{\"seq\":8,\"events\":[{\"type\":{}},"
       "{\"type\":\"text\",\"view\":-1,\"edit\":{\"insert\":\"x\"}},"
       "{\"type\":\"text\",\"view\":1,\"edit\":\"x\"},"
       "{\"type\":\"text\",\"view\":1,\"edit\":{\"delete\":[]}},"
       "{\"type\":\"key\",\"view\":1,\"key\":{}},"
       "{\"type\":\"chrome\",\"action\":\"rotate\",\"orientation\":\"left\"},"
       "{\"type\":\"chrome\",\"action\":[]},"
       "{\"type\":\"touch\",\"phase\":\"began\",\"touches\":[5],\"t\":1},"
       "{\"type\":\"touch\",\"phase\":\"began\",\"touches\":[{\"id\":1e12,\"x\":1,\"y\":1}],\"t\":1},"
       "{\"type\":\"media\",\"id\":1,\"event\":\"ended\"},"
       "{\"type\":\"link\",\"view\":-2,\"url\":\"x\"},"
       "{\"type\":\"picked\",\"view\":1.5e30,\"file\":\"x\"},"
       "{\"type\":\"wheel\",\"x\":\"a\",\"y\":1,\"dx\":0,\"dy\":1},"
       "{\"type\":\"wheel\",\"x\":1,\"y\":1,\"dx\":0}," +
           tap.substr(1) + "}",
       true, 4},
  };
  w.dispatch.apply("{\"seq\":0,\"events\":[]}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls apply() directly because send() would put its own rising number on the batch.
    EXPECT_EQ(w.dispatch.apply(c.batch), c.applied);
    w.loop->runPending();
    // The log's size serves as the press count, since nothing but the button is expected to write
    // to it here.
    EXPECT_EQ(w.log.size(), c.taps);
  }
}

// The first touch fixes how page milliseconds map to the app's seconds. Later stamps use that
// mapping, held between the last time given out and the clock's present time.
TEST(InputDispatchTest, PageTimeIsMappedOnceAndNeverGoesBack) {
  World w;
  // Keeps the timestamp of each touch it receives, whatever the phase, in order of arrival.
  struct Recorder : View {
    using View::View;
    void touchesBegan(const TouchSet& touches) override { note(touches); }
    void touchesMoved(const TouchSet& touches) override { note(touches); }
    void touchesEnded(const TouchSet& touches) override { note(touches); }
    void note(const TouchSet& touches) {
      for (const auto& touch : touches) times.push_back(touch->timestamp());
    }
    std::vector<double> times;
  };
  // Covers the bottom 60 points of the window, so the touches at (10, 450) land on it.
  auto recorder = std::make_shared<Recorder>(Rect(0, 420, 320, 60));
  w.window->addSubview(recorder);
  // Moves the clock off zero, so that a mapping onto the present can be told from one that starts
  // at 0.
  w.clock->advance(10);
  const std::string start = std::to_string(w.pageMs);
  // Takes the page time explicitly, unlike World::touch(), which ties it to the clock; this test
  // needs the two to disagree.
  auto at = [&](const char* phase, double ms) {
    return std::string("{\"type\":\"touch\",\"phase\":\"") + phase +
           "\",\"touches\":[{\"id\":1,\"x\":10,\"y\":450}],\"t\":" + std::to_string(w.pageMs + ms) + "}";
  };
  w.send(at("began", 0));      // mapped onto now: 10 s
  // The clock now reads 11 s, which becomes the upper bound: 5000 ms would map to 15 s and is held
  // at 11. The 200 ms before it would be 10.2 s and is raised to 10.5.
  w.clock->advance(1);
  w.send(at("moved", 500));    // 10.5 s
  w.send(at("moved", 200));    // earlier on the page: stays at 10.5 s
  w.send(at("moved", 5000));   // ahead of the clock: 11 s
  w.send(at("ended", 900));    // 10.9 s is before the last: 11 s
  EXPECT_EQ(recorder->times, (std::vector<double>{10, 10.5, 10.5, 11, 11}));
}

TEST(InputDispatchTest, ChromeOpensUploadedFilesAndDeliversPushes) {
  struct Case {
    const char* name;
    std::string event;
    Log expected;
  };
  // A plain name is opened under World's upload folder, and names that lead elsewhere open
  // nothing. Error 413 is reported as too large, with the limit; 0 and 500 are plain refusals.
  // Terminating resigns the active state first.
  const Case cases[] = {
      {"open a file", R"({"type":"chrome","action":"open-file","file":"up-1.pdf"})",
       {"open file:///tmp/uploads/up-1.pdf"}},
      {"a name that climbs out", R"({"type":"chrome","action":"open-file","file":"../etc/passwd"})", {}},
      {"a path", R"({"type":"chrome","action":"open-file","file":"/etc/passwd"})", {}},
      // A refused upload: the app hears why, and opens nothing.
      {"over the cap", R"({"type":"chrome","action":"open-file","error":413})", {"refused over 4096"}},
      {"lost on the way", R"({"type":"chrome","action":"open-file","error":0})", {"refused"}},
      {"refused by the server", R"({"type":"chrome","action":"open-file","error":500})", {"refused"}},
      {"push", R"({"type":"chrome","action":"push","payload":{"alert":"Motion","camera":3}})",
       {"push alert=Motion camera=3"}},
      {"terminate", R"({"type":"chrome","action":"terminate"})", {"resign", "terminate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each row, as a terminated app could not serve the next one.
    World w;
    // True even where nothing is opened: the result says that the batch was taken, not that its
    // event had an effect.
    EXPECT_TRUE(w.send(c.event));
    EXPECT_EQ(w.log, c.expected);
  }
}

// The page asks for the other kind of device; only a known kind reaches
// the host's handler, and without a handler nothing happens.
TEST(InputDispatchTest, ADeviceChangeReachesTheHostsHandler) {
  struct Case {
    const char* name;
    std::string event;
    bool handler;
    Log expected;
  };
  const Case cases[] = {
      {"tablet", R"({"type":"chrome","action":"device","kind":"tablet"})", true, {"device tablet"}},
      {"phone", R"({"type":"chrome","action":"device","kind":"phone"})", true, {"device phone"}},
      {"an unknown kind", R"({"type":"chrome","action":"device","kind":"watch"})", true, {}},
      {"no kind", R"({"type":"chrome","action":"device"})", true, {}},
      {"no handler", R"({"type":"chrome","action":"device","kind":"tablet"})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The handler writes to the same log through a reference; it is stored in w's own dispatch, so
    // it does not outlive the World it refers to.
    if (c.handler) w.dispatch.setDeviceHandler([&w](const std::string& kind) { w.log.push_back("device " + kind); });
    EXPECT_TRUE(w.send(c.event));
    EXPECT_EQ(w.log, c.expected);
  }
}

// After the host switched windows, touches go to the new one.
TEST(InputDispatchTest, TouchesGoToTheWindowSetLast) {
  World w;
  auto other = std::make_shared<Window>(Rect(0, 0, 768, 1024));
  auto button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(100, 100, 200, 60));
  int taps = 0;
  button->addAction(ControlEventTouchUpInside, [&taps] { ++taps; });
  other->addSubview(button);
  other->layoutIfNeeded();
  // The window and its touch input are replaced together, and the new input is built on the new
  // window.
  w.dispatch.setWindow(other, std::make_shared<TouchInput>(other));
  // The middle of the new button: 100 + 200 / 2 and 100 + 60 / 2.
  const Point at{200, 130};
  EXPECT_TRUE(w.send(w.touch("began", {{1, at}}) + "," + w.touch("ended", {{1, at}})));
  EXPECT_EQ(taps, 1);
  // An empty log shows that the old window's screen heard nothing. The message is evaluated only
  // when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(w.log.empty()) << w.log.front();
}

// Handlers are registered by media id. Of the four events in the first batch two get through: m2
// has no handler, and bogus is not a known event.
TEST(InputDispatchTest, MediaEventsReachTheirHandler) {
  World w;
  Log heard;
  w.dispatch.setMediaHandler("m1", [&heard](const std::string& event) { heard.push_back("m1 " + event); });
  w.send(R"({"type":"media","id":"m1","event":"playable"},{"type":"media","id":"m2","event":"ended"},)"
         R"({"type":"media","id":"m1","event":"bogus"},{"type":"media","id":"m1","event":"ended"})");
  w.dispatch.removeMediaHandler("m1");
  // Sent after the handler was removed, so it must not appear in the list.
  w.send(R"({"type":"media","id":"m1","event":"error"})");
  EXPECT_EQ(heard, (Log{"m1 playable", "m1 ended"}));
}

// The files an image picker's delegate was handed, by name.
struct PickLog : ImagePickerDelegate {
  void didFinishPicking(ImagePickerController&, const ImagePickerInfo& info) override {
    // Only the last part of the address is kept, as the folder's name differs from run to run.
    files.push_back(info.referenceUrl.lastComponent());
  }
  Log files;
};

TEST(InputDispatchTest, AnUploadedFileGoesToThePickerItWasChosenIn) {
  World w;
  auto folder = FileManager::makeTempDirectory(::testing::TempDir() + "picked");
  ASSERT_TRUE(folder);
  const std::string uploads = *folder + "/uploads";
  ASSERT_TRUE(FileManager::makeDirectory(uploads));
  ASSERT_TRUE(FileManager::writeAtomically(uploads + "/upload-1.png", pictureBytes(40, 24)));
  ASSERT_TRUE(FileManager::writeAtomically(uploads + "/upload-2.txt", "not a picture"));
  // A real picture outside the upload folder, so the row that climbs out fails because of its name
  // and not because the file is missing or unreadable.
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/outside.png", pictureBytes(40, 24)));
  auto delegate = std::make_shared<PickLog>();
  auto picker = std::make_shared<ImagePickerController>();
  picker->setDelegate(delegate);
  w.screen->presentViewController(picker, false);
  w.loop->runPending();
  // The event names the picker by its view's id, so the view must be in the window before the rows
  // run.
  ASSERT_NE(picker->view()->window(), nullptr);
  // A dispatch of its own, because World's is bound to a fixed upload folder. It counts sequence
  // numbers separately, which is why the test starts again from 1.
  InputDispatch dispatch{w.window, w.input, uploads};
  struct Case {
    const char* name;
    std::string view;
    const char* file;
    Log picked;
  };
  const Case cases[] = {
      {"a picture", id(*picker->view()), "upload-1.png", {"upload-1.png"}},
      {"not a picture", id(*picker->view()), "upload-2.txt", {}},
      {"a name that climbs out", id(*picker->view()), "../outside.png", {}},
      {"not a picker's view", id(*w.screen->view()), "upload-1.png", {}},
      {"no such view", "999999", "upload-1.png", {}},
  };
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One delegate serves all the rows, so the previous row's files must not be left in it.
    delegate->files.clear();
    // The batch is accepted in each row; whether the file reached the picker shows only in the
    // delegate's list.
    EXPECT_TRUE(dispatch.apply("{\"seq\":" + std::to_string(++seq) + ",\"events\":[{\"type\":\"picked\",\"view\":" +
                               c.view + ",\"file\":\"" + c.file + "\"}]}"));
    EXPECT_EQ(delegate->files, c.picked);
  }
  FileManager::remove(*folder);
}

}  // namespace
}  // namespace platform::renderer
