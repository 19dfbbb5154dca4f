/*
 * Drives a browser showing a page that mirrors a view tree, and checks both directions: what the
 * model draws appears on the page, and touches, clicks and keys made on the page reach the model's
 * controls. The model lives on the main loop, and browser work goes through onBrowser. A test
 * usually acts on one side, then waits for the effect on the other, with runUntil for the model
 * and waitUntil for the page, and only then compares. The order matters because input and drawing
 * cross between the two with a delay, so a check made straight after an action could see the old
 * state.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "support/patience.h"
#include "platform/renderer/input_field_log.h"
#include "platform/renderer/renderer_browser_fixture.h"
#include "platform/renderer/Renderer.h"
#include "platform/testing/UiDump.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

using testsupport::kPatienceSeconds;
using testsupport::kQuietSeconds;

namespace platform::renderer {
namespace mirror_browser_test {
namespace {

using std::chrono::milliseconds;

// Two one-pixel PNGs, red and blue, that a browser decodes.
const std::string kRed(
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde\0\0\0\x0cIDAT"
    "\x78\x9c\x63\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xae\x42\x60\x82",
    69);
// The length is passed because the bytes contain zeros. Without it the string would end at the
// first zero, after eight bytes.
const std::string kBlue(
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde\0\0\0\x0cIDAT"
    "\x78\x9c\x63\x60\x60\xf8\x0f\0\x01\x03\x01\0\x08\x89\xc2\xec\0\0\0\0IEND\xae\x42\x60\x82",
    69);

// The controller shown in most of the tests. Its views are chosen for their edge cases: text that
// looks like markup, a button under another view, a list longer than its frame, and labels that
// are hidden, nearly invisible or half transparent. The members are public so that tests can act
// on the controls and read the counters directly.
class Screen : public ViewController {
 public:
  void viewDidLoad() override {
    view()->setBackgroundColor(Color::white());
    title = std::make_shared<Label>(Rect(10, 10, 300, 24));
    // Put into the page as HTML, this would create an img element, and the first test counts
    // those.
    title->setText("<img src=x onerror=alert(1)>");
    view()->addSubview(title);
    button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(10, 44, 120, 40));
    button->setTitle("Count 0");
    // The action captures a plain pointer because the screen owns the button. A shared pointer to
    // the screen held here would tie the two into a cycle.
    button->addAction(ControlEventTouchUpInside, [this] {
      ++count;
      button->setTitle("Count " + std::to_string(count));
    });
    view()->addSubview(button);
    covered = std::make_shared<Button>(ButtonType::RoundedRect, Rect(150, 44, 120, 40));
    covered->setTitle("Covered");
    covered->addAction(ControlEventTouchUpInside, [this] { ++coveredCount; });
    view()->addSubview(covered);
    // Added after the covered button, so it lies above it. It spans x 140 to 310 and y 40 to 90,
    // which takes in the button's 150 to 270 and 44 to 84. The button still shows through at half
    // alpha, but a tap at its centre lands on the cover.
    auto cover = std::make_shared<View>(Rect(140, 40, 170, 50));
    cover->setBackgroundColor(Color::lightGray().withAlpha(0.5));
    view()->addSubview(cover);
    field = std::make_shared<TextField>(Rect(10, 94, 300, 31));
    field->setPlaceholder("Camera name");
    field->setDelegate(log);
    view()->addSubview(field);
    scroll = std::make_shared<ScrollView>(Rect(10, 140, 300, 200));
    // Thirty rows of 44 points make 1320 points of content in a 200-point frame, which leaves 1120
    // points to scroll.
    scroll->setContentSize(Size{300, 44 * 30});
    scroll->setClipsToBounds(true);
    for (int i = 0; i < 30; ++i) {
      auto row = std::make_shared<Label>(Rect(0, 44 * i, 300, 44));
      row->setText("Row " + std::to_string(i));
      row->setFont(i % 2 ? Font::boldSystem(15) : Font::system(17));
      scroll->addSubview(row);
    }
    view()->addSubview(scroll);
    auto hidden = std::make_shared<Label>(Rect(10, 350, 100, 20));
    hidden->setText("Hidden");
    hidden->setHidden(true);
    view()->addSubview(hidden);
    auto faint = std::make_shared<Label>(Rect(120, 350, 100, 20));
    faint->setText("Faint");
    // Below the 0.01 that the snapshot test in mirror_test.cc takes as the least visible alpha, so
    // this label is neither hidden nor shown, while the half transparent one after it is shown.
    faint->setAlpha(0.005);
    view()->addSubview(faint);
    auto half = std::make_shared<Label>(Rect(230, 350, 80, 20));
    half->setText("Half");
    half->setAlpha(0.5);
    view()->addSubview(half);
  }
  // Accepts each orientation, so the turn made from the page in the first test is not refused
  // here.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }

  std::shared_ptr<Label> title;
  std::shared_ptr<Button> button;
  std::shared_ptr<Button> covered;
  std::shared_ptr<TextField> field;
  std::shared_ptr<ScrollView> scroll;
  // Declared before log, whose initializer uses it. The typing test reads the delegate calls from
  // here in the order they came.
  std::vector<std::string> calls;
  std::shared_ptr<FieldLog> log = std::make_shared<FieldLog>(calls);
  int count = 0;
  int coveredCount = 0;
};

class MirrorBrowserTest : public RendererBrowserTest {
 protected:
  void SetUp() override {
    RendererBrowserTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // looked for here before anything is shown on a phone that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    showOnPhone(screen_);
  }

  // No finger on the list, no glide.
  bool modelAtRest() const override {
    // There is no null check, so this may be asked only once viewDidLoad has made the list.
    const auto& scroll = screen_->scroll;
    return !scroll->isTracking() && !scroll->isDragging() && !scroll->isDecelerating();
  }

  // The controller exists from the start, but its controls are null until viewDidLoad has run.
  // Tests use them after SetUp has shown the screen.
  std::shared_ptr<Screen> screen_ = std::make_shared<Screen>();
};

// Compares the whole page with the dump in three states, one after the other: as first shown, with
// the list scrolled, and turned to landscape with the list still scrolled.
TEST_F(MirrorBrowserTest, EveryViewOnThePageIsWhereTheDumpHasIt) {
  expectDomMatchesDump();

  // The markup in the title is text: no element came of it.
  auto images = onBrowser([&] { return browser().evaluate("document.querySelectorAll('[data-screen] img').length"); });
  // The screen has no image view in this test, so an img element here could come only from the
  // title's text being read as markup.
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(images->asInt(), 0);

  // Scrolled by a finger on the page.
  const auto [sx, sy] = pageCentre(*screen_->scroll);
  // The coordinates are captured again by name because C++17 lambdas cannot capture structured
  // bindings.
  ASSERT_TRUE(onBrowser([&, sx = sx, sy = sy] {
    using Phase = platform::BrowserClient::TouchPhase;
    bool ok = browser().touch(Phase::kStart, {{1, sx, sy}});
    // The finger goes up in ten steps of 12 pixels, 120 in all, which moves the content towards
    // larger offsets. The first step that fails ends the loop and keeps its failure for the
    // message.
    for (int i = 1; i <= 10 && ok; ++i) ok = browser().touch(Phase::kMove, {{1, sx, sy - 12.0 * i}});
    // The end carries no points, since no finger is left on the screen.
    return ok && browser().touch(Phase::kEnd, {});
  })) << browser().lastFailure();
  // Any positive offset will do. How far the drag and a glide after it carry the list is not
  // predicted, and the comparison that follows uses whatever offset the model has.
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->scroll->contentOffset().y > 0; }, kPatienceSeconds));
  expectDomMatchesDump();

  // Turned with the device's button.
  auto turn = onBrowser([&] {
    // This button belongs to the page and not to the view tree, so pageCentre cannot find it. Its
    // centre is worked out in the page and comes back as a pair of x and y.
    return browser().evaluate("(() => { const r = document.querySelector('[data-action=\"rotate-left\"]')"
                              ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  });
  ASSERT_TRUE(turn.has_value());
  ASSERT_TRUE(onBrowser([&] { return browser().click((*turn)[0].asDouble(), (*turn)[1].asDouble()); }));
  ASSERT_TRUE(loop_->runUntil([&] { return window_->orientation() == InterfaceOrientation::LandscapeLeft; },
                              kPatienceSeconds));
  // The orientation alone could change without a new layout, so the size of the screen's own view
  // is checked as well.
  EXPECT_EQ(toString(screen_->view()->bounds().size), "{480, 320}");
  expectDomMatchesDump();
}

// The counts build up over the cases: a tap on the free button, one on the covered button, then
// the free button again. A tap that ran an action twice would put count ahead of its expected
// value.
TEST_F(MirrorBrowserTest, APageTapRunsTheButtonOnceAndACoveredButtonNotAtAll) {
  struct Case {
    // A pointer to member lets the table name a button without an object. It is applied to the
    // screen inside the loop.
    std::shared_ptr<Button> Screen::*button;
    int expectedCount;
    int expectedCovered;
  };
  const Case cases[] = {{&Screen::button, 1, 0}, {&Screen::covered, 1, 0}, {&Screen::button, 2, 0}};
  for (const Case& c : cases) {
    const auto [x, y] = pageCentre(*((*screen_).*c.button));
    ASSERT_TRUE(onBrowser([&, x = x, y = y] {
      using Phase = platform::BrowserClient::TouchPhase;
      return browser().touch(Phase::kStart, {{1, x, y}}) && browser().touch(Phase::kEnd, {});
    })) << browser().lastFailure();
    ASSERT_TRUE(pageCaughtUp());
    // Every batch the page sent has been applied once the title shows.
    const std::string title = "Count " + std::to_string(c.expectedCount);
    // In the middle case the title already reads "Count 1", so this wait ends at once. A covered
    // tap that was counted late would still be caught by the last case, which expects coveredCount
    // to be 0 too.
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil("document.querySelector('[data-view=\"" + std::to_string(screen_->button->id()) +
                                     "\"] .t span').textContent === '" + title + "'",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    }));
    EXPECT_EQ(screen_->count, c.expectedCount);
    EXPECT_EQ(screen_->coveredCount, c.expectedCovered);
  }
}

// Each step waits for the one before to arrive: the click must start editing in the model, and the
// page must then focus its key-catching element, before text is sent. Return is expected to end
// editing, with the delegate asked in a fixed order.
TEST_F(MirrorBrowserTest, TypedTextReachesTheFocusedFieldAndReturnEndsEditing) {
  const auto [x, y] = pageCentre(*screen_->field);
  ASSERT_TRUE(onBrowser([&, x = x, y = y] { return browser().click(x, y); }));
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->isEditing(); }, kPatienceSeconds));
  ASSERT_TRUE(pageCaughtUp());
  // Inserted text goes to whatever element has the focus. Typing before the focus has moved could
  // lose the word.
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil("document.activeElement && document.activeElement.classList.contains('keys')",
                               milliseconds(int(kPatienceSeconds * 1000)));
  }));
  ASSERT_TRUE(onBrowser([&] { return browser().insertText("Porch"); }));
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->text() == "Porch"; }, kPatienceSeconds));
  ASSERT_TRUE(onBrowser([&] {
    // Return is sent as a key press rather than as text, because the page has to see the key
    // itself. The lambda is called on the spot just to build the parameters within the expression.
    return browser().call("Input.dispatchKeyEvent", [] {
             Json::Value key;
             key["type"] = "keyDown";
             key["key"] = "Enter";
             key["code"] = "Enter";
             key["windowsVirtualKeyCode"] = 13;
             return key;
           }()).has_value();
  }));
  ASSERT_TRUE(loop_->runUntil([&] { return !screen_->field->isEditing(); }, kPatienceSeconds));
  // The whole word arrives as one change and not as five, because it was inserted in one go.
  // Comparing the full list also rules out calls that are repeated or out of order.
  EXPECT_EQ(screen_->calls, (std::vector<std::string>{"should-begin", "did-begin", "change 0+0 'Porch'",
                                                           "should-return", "should-end", "did-end 'Porch'"}));
  expectDomMatchesDump();
}

TEST_F(MirrorBrowserTest, APictureViewShowsTheNewestGeneration) {
  auto picture = std::make_shared<ImageView>(Rect(230, 380, 80, 80));
  screen_->view()->addSubview(picture);
  const std::string selector = "document.querySelector('[data-view=\"" + std::to_string(picture->id()) + "\"]')";
  // Changes far quicker than pictures load: the page skips to the newest.
  for (int frame = 0; frame < 40; ++frame) {
    // Red and blue take turns, so each picture differs from the one before it. The same bytes
    // twice in a row would not count as a new picture. Frame 39 is the last and is odd, so the
    // newest is blue.
    picture->setImage(Image::fromBytes(frame % 2 ? kBlue : kRed));
    // The condition is never true, so this simply runs the loop for one interval. That gives
    // changes time to go out separately instead of being merged into one message.
    loop_->runUntil([] { return false; }, Mirror::kInterval);
  }
  ASSERT_TRUE(pageCaughtUp());
  auto generation = onBrowser([&] {
    // Read once the page has caught up, this is the generation that it has been told to show,
    // whether or not the picture has loaded yet.
    return browser().evaluate(selector + ".dataset.wanted");
  });
  ASSERT_TRUE(generation.has_value());
  const std::string newest = generation->asString();
  // More than one generation must have gone out, or there would have been nothing to skip.
  EXPECT_GT(std::stoi(newest), 1);
  ASSERT_TRUE(onBrowser([&] {
    // The generation shows which picture the page settled on, and the natural width shows that it
    // was decoded: an image that failed to load has a width of 0.
    return browser().waitUntil(selector + ".dataset.gen === '" + newest + "' && " + selector +
                                   ".querySelector('img').naturalWidth === 1",
                               milliseconds(int(kPatienceSeconds * 1000)));
  })) << newest;
}

// A 16-point picture of one CSS colour as the browser encodes it.
std::string encodedPicture(platform::BrowserClient& browser, const std::string& type, const std::string& colour) {
  // The data URL is cut at its comma, which leaves only the base64 part. A failed evaluation or
  // bad base64 gives an empty string, which the caller has to check for.
  const auto data = browser.evaluate(
      "(() => { const c = document.createElement('canvas'); c.width = 16; c.height = 16;"
      " const g = c.getContext('2d'); g.fillStyle = '" + colour + "'; g.fillRect(0, 0, 16, 16);"
      " return c.toDataURL('" + type + "').split(',')[1]; })()");
  if (!data) return "";
  return decodeBase64Strict(data->asString()).value_or("");
}

// The colour the screen shows at a page point, layers and all: a
// one-pixel screenshot read back through a canvas (not by its address:
// the page takes pictures from its server only).
std::optional<std::array<int, 3>> shownColour(platform::BrowserClient& browser, double x, double y) {
  Json::Value params;
  params["format"] = "png";
  // Rounded down so that the clip covers one whole pixel: a centre at 100.5 gives the pixel from
  // 100 to 101. A clip starting at 100.5 could mix two neighbours.
  params["clip"]["x"] = std::floor(x);
  params["clip"]["y"] = std::floor(y);
  params["clip"]["width"] = 1;
  params["clip"]["height"] = 1;
  params["clip"]["scale"] = 1;
  const auto shot = browser.call("Page.captureScreenshot", params);
  if (!shot) return std::nullopt;
  // The PNG goes from base64 to bytes, to a blob, to a bitmap and onto a one-pixel canvas, without
  // a URL to load. The last of the four channels, alpha, is cut off, so three numbers should come
  // back.
  const auto rgb = browser.evaluate(
      "(async () => { const b = atob('" + (*shot)["data"].asString() + "');"
      " const i = await createImageBitmap(new Blob([Uint8Array.from(b, (ch) => ch.charCodeAt(0))]));"
      " const c = document.createElement('canvas'); c.width = 1; c.height = 1;"
      " const g = c.getContext('2d'); g.drawImage(i, 0, 0);"
      " return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3)); })()");
  // Anything but three numbers counts as no colour, so the indexing below stays within the array.
  if (!rgb || !rgb->isArray() || rgb->size() != 3) return std::nullopt;
  return std::array<int, 3>{(*rgb)[0].asInt(), (*rgb)[1].asInt(), (*rgb)[2].asInt()};
}

// A picture replaced many times over (a camera's) shows on the screen as
// its newest one does, over a green backdrop: an opaque picture's own
// colour, a transparent one's backdrop.
TEST_F(MirrorBrowserTest, AStreamingPictureShowsItsNewestPixelsOnTheScreen) {
  struct Case {
    const char* name;
    const char* type;
    const char* earlier;  // the colour it alternates with
    const char* newest;
    // Red, green and blue as they should appear once the picture lies over the green backdrop. For
    // the transparent picture that is the backdrop itself, so a red frame left showing beneath it
    // would be noticed.
    std::array<int, 3> shown;
  };
  const std::vector<Case> cases = {
      {"opaque pictures, newest blue", "image/jpeg", "#f00", "#00f", {0, 0, 255}},
      {"opaque pictures, newest red", "image/jpeg", "#00f", "#f00", {255, 0, 0}},
      {"transparent newest over the backdrop", "image/png", "#f00", "rgba(0,0,0,0)", {0, 255, 0}},
  };
  auto backdrop = std::make_shared<View>(Rect(200, 360, 120, 120));
  backdrop->setBackgroundColor(Color::green());
  screen_->view()->addSubview(backdrop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both pictures are encoded before the streaming starts, so the loop does nothing but swap
    // bytes.
    const std::string earlier = onBrowser([&] { return encodedPicture(browser(), c.type, c.earlier); });
    const std::string newest = onBrowser([&] { return encodedPicture(browser(), c.type, c.newest); });
    ASSERT_FALSE(earlier.empty() || newest.empty()) << browser().lastFailure();
    // A new view for each case starts without a picture from the case before. It leaves a 20-point
    // green border round itself inside the 120-point backdrop.
    auto picture = std::make_shared<ImageView>(Rect(20, 20, 80, 80));
    backdrop->addSubview(picture);
    const std::string selector = "document.querySelector('[data-view=\"" + std::to_string(picture->id()) + "\"]')";
    for (int frame = 0; frame < 30; ++frame) {
      picture->setImage(Image::fromBytes(frame % 2 ? earlier : newest));
      loop_->runUntil([] { return false; }, Mirror::kInterval);
    }
    // Frame 29, the last in the loop, is odd and shows the earlier colour, so this is a real
    // change to the newest picture.
    picture->setImage(Image::fromBytes(newest));
    ASSERT_TRUE(pageCaughtUp());
    ASSERT_TRUE(onBrowser([&] {
      // Both values are read in the same expression, so the wait is for the generation wanted at
      // that moment and not for one noted earlier.
      return browser().waitUntil(selector + ".dataset.gen === " + selector + ".dataset.wanted",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    }));
    const auto [x, y] = pageCentre(*picture);
    const auto colour = onBrowser([&, x = x, y = y] { return shownColour(browser(), x, y); });
    ASSERT_TRUE(colour.has_value()) << browser().lastFailure();
    // JPEG is lossy, so a channel may be off by up to 24: for 255, anything from 231 passes. The
    // wrong colour would be off by about 255 in two channels.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*colour)[i], c.shown[i], 24) << "channel " << i;
    // Taken away so that the next picture lies over the bare backdrop and not over this one.
    picture->removeFromSuperview();
  }
}

// A picture in a zooming scroll view round the screen's centre.
class ZoomScreen : public ViewController, public ScrollViewDelegate {
 public:
  void viewDidLoad() override {
    scroll = std::make_shared<ScrollView>(Rect(40, 120, 240, 240));
    scroll->setClipsToBounds(true);
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(2.5);
    picture = std::make_shared<View>(Rect(0, 0, 240, 240));
    picture->setBackgroundColor(Color::blue());
    scroll->addSubview(picture);
    // The content is exactly as large as the frame, so at scale 1 there is nothing to scroll and a
    // gesture can only show as zooming.
    scroll->setContentSize(Size{240, 240});
    view()->addSubview(scroll);
  }
  // To be called after the view has loaded, since scroll is null before that, and on an object
  // owned by a shared pointer, as shared_from_this needs one. The cast is there because
  // shared_from_this returns a base type.
  void setUp() { scroll->setDelegate(std::static_pointer_cast<ZoomScreen>(shared_from_this())); }
  std::shared_ptr<View> viewForZooming(ScrollView&) override { return picture; }
  // Counted rather than noted as a flag, so that a gesture reported as ended twice can be told
  // from one that ended once.
  void didEndZooming(ScrollView&, View&, double) override { ++endedZooming; }

  std::shared_ptr<ScrollView> scroll;
  std::shared_ptr<View> picture;
  int endedZooming = 0;
};

TEST_F(MirrorBrowserTest, PinchesWithTwoFingersOrAnAltDragZoomWithinTheLimits) {
  using Phase = platform::BrowserClient::TouchPhase;
  using Mouse = platform::BrowserClient::MousePhase;
  struct Case {
    const char* name;
    double spread;  // each finger's move away from the centre, in page pixels
    bool mouse;
    double expectedAbove;  // the zoom ends above this
    double expectedAtMost;
  };
  // The fingers start 20 pixels from the centre on each axis. A spread of 40 takes them to 60,
  // three times as far apart, and 200 takes them to 220, eleven times. The second case must end at
  // the maximum itself: its lower bound lies a hair under 2.5 because the comparison is strict.
  const Case cases[] = {
      {"two fingers apart", 40, false, 1.2, 2.5},
      {"two fingers far apart: clamped", 200, false, 2.5 - 1e-9, 2.5},
      {"alt-drag", 40, true, 1.2, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh controller for each case puts the scale back to 1 and the count of ended zooms back
    // to 0.
    auto zoom = std::make_shared<ZoomScreen>();
    RootViewController::set(window_, zoom);
    zoom->setUp();
    ASSERT_TRUE(pageCaughtUp());
    const auto [cx, cy] = pageCentre(*zoom->scroll);
    ASSERT_TRUE(onBrowser([&, cx = cx, cy = cy] {
      const int steps = 8;
      if (c.mouse) {
        // The mouse has one pointer, so it follows only the path of the second finger, with Alt
        // held from press to release. The release is at the same point as the last move, so it
        // adds no further movement.
        bool ok = browser().mouse(Mouse::kPressed, cx + 20, cy + 20, platform::BrowserClient::kAlt);
        for (int i = 1; i <= steps && ok; ++i) {
          const double d = 20 + c.spread * i / steps;
          ok = browser().mouse(Mouse::kMoved, cx + d, cy + d, platform::BrowserClient::kAlt);
        }
        return ok && browser().mouse(Mouse::kReleased, cx + 20 + c.spread, cy + 20 + c.spread,
                                     platform::BrowserClient::kAlt);
      }
      // The two fingers mirror each other about the centre and keep their ids through the gesture,
      // so their midpoint stays put while the distance between them grows.
      bool ok = browser().touch(Phase::kStart, {{1, cx - 20, cy - 20}, {2, cx + 20, cy + 20}});
      for (int i = 1; i <= steps && ok; ++i) {
        const double d = 20 + c.spread * i / steps;
        ok = browser().touch(Phase::kMove, {{1, cx - d, cy - d}, {2, cx + d, cy + d}});
      }
      return ok && browser().touch(Phase::kEnd, {});
    })) << browser().lastFailure();
    // The scale is read only after the zoom has been reported as ended, because it can still
    // change while the gesture runs.
    ASSERT_TRUE(loop_->runUntil([&] { return zoom->endedZooming > 0; }, kPatienceSeconds)) << c.name;
    EXPECT_GT(zoom->scroll->zoomScale(), c.expectedAbove);
    EXPECT_LE(zoom->scroll->zoomScale(), c.expectedAtMost);
    loop_->runUntil([] { return false; }, kQuietSeconds);  // a second end would come soon after
    EXPECT_EQ(zoom->endedZooming, 1);
  }
  keepScreenshot();
}

struct LinkLog : WebViewDelegate {
  // Links are noted and refused; the view's own loads go through.
  bool shouldStartLoad(WebView&, const Url& url, WebNavigationType type) override {
    // Loads that do not come from a link must be let through, or the HTML given by the test would
    // itself be refused.
    if (type != WebNavigationType::LinkClicked) return true;
    asked.push_back(url.text());
    return false;
  }
  std::vector<std::string> asked;
};

// The document carries its own evidence: its script would change the title if it ran, and its
// relative link can be reported in full only if it is resolved against the base URL given with the
// HTML.
TEST_F(MirrorBrowserTest, AWebViewIsFramedWithoutScriptsAndItsLinkClicksAskTheModel) {
  auto web = std::make_shared<WebView>(Rect(10, 360, 300, 110));
  auto links = std::make_shared<LinkLog>();
  web->setDelegate(links);
  screen_->view()->addSubview(web);
  web->loadHtml("<html><head><title>Help</title></head><body><script>document.title = 'ran';</script>"
                "<p id=\"go\"><a href=\"next.html\">Next page</a></p></body></html>",
                Url::parse("http://127.0.0.1/help/"));
  ASSERT_TRUE(pageCaughtUp());
  const std::string frame = "document.querySelector('[data-view=\"" + std::to_string(web->id()) + "\"] iframe')";
  ASSERT_TRUE(onBrowser([&] {
    // The frame, its document and the paragraph come into being one after the other. Each part of
    // the condition guards the next, so the wait sees a false value instead of an error while the
    // frame is still loading.
    return browser().waitUntil(frame + " && " + frame + ".contentDocument && " + frame +
                                   ".contentDocument.getElementById('go')",
                               milliseconds(int(kPatienceSeconds * 1000)));
  }));
  auto title = onBrowser([&] { return browser().evaluate(frame + ".contentDocument.title"); });
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->asString(), "Help");
  auto at = onBrowser([&] {
    // The link's rectangle is measured from the frame's own corner, so the frame's position is
    // added to get a page point. With the frame at 100, the link at 8 and 60 wide, x is 100 + 8 +
    // 30 = 138.
    return browser().evaluate("(() => { const f = " + frame +
                              ".getBoundingClientRect(); const r = " + frame +
                              ".contentDocument.querySelector('a').getBoundingClientRect();"
                              " return [f.left + r.left + r.width / 2, f.top + r.top + r.height / 2]; })()");
  });
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(onBrowser([&] { return browser().click((*at)[0].asDouble(), (*at)[1].asDouble()); }));
  ASSERT_TRUE(loop_->runUntil([&] { return !links->asked.empty(); }, kPatienceSeconds));
  // An exact comparison: one click asks once, and with the absolute address.
  EXPECT_EQ(links->asked, (std::vector<std::string>{"http://127.0.0.1/help/next.html"}));
  // Refused: the page stays.
  EXPECT_NE(web->html().find("Next page"), std::string::npos);
}

}  // namespace
}  // namespace mirror_browser_test
}  // namespace platform::renderer
